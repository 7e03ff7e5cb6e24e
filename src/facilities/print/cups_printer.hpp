#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kassa::cups_print {

using clock = std::chrono::steady_clock;

// The CUPS default destination as the printing facility uses it.
struct destination {
    std::string name;
    bool raw = false;  // a raw queue: the document goes to the printer as it is (ESC/POS)
    int columns = 48;
};

// The slip width for a destination: its `kassa-columns` option when that is 32 or 48, else the
// roll width its media names (58 mm: 32, 80 mm: 48), else 48.
int columns_for(std::string_view kassa_columns, std::string_view media);

// What one attempt came to. `printed`: the job completed. `reason`: why it did not, in words for
// the cashier.
struct result {
    bool printed = false;
    bool no_destination = false;  // no default destination (or no CUPS at all): nothing to do
    std::string reason;
};

struct made_document {
    std::string bytes;
    std::string format;  // MIME type
};

// Set once, at exit: every wait on the scheduler ends soon after, the connect's included.
class stop_signal {
  public:
    void set() noexcept { std::atomic_ref<int>(flag_).store(1); }
    [[nodiscard]] bool is_set() const noexcept { return std::atomic_ref<int>(flag_).load() != 0; }
    // The flag libcups's connect looks at between its polls.
    [[nodiscard]] int* connect_cancel() const noexcept { return &flag_; }

  private:
    alignas(std::atomic_ref<int>::required_alignment) mutable int flag_ = 0;
};

// What the printing of one program run keeps from job to job.
struct session {
    stop_signal stop;
    // Once a scheduler has answered, one that does not answer is a failure to print; before, it
    // means there is no printer set up on this machine.
    std::atomic<bool> scheduler_answered{false};
};

// Looks up the default destination and prints on it what `make` writes for it (ESC/POS bytes for
// a raw queue, PDF for one with a driver). Waits for the job to complete, at most until
// `deadline`; every wait on the scheduler also ends as soon as the session's stop is set. A job
// given up on (late, stopped, or sent only in part) is withdrawn from the scheduler on a
// connection and within a short deadline of its own, stop or not: left queued, it would print
// (and open the drawer) whenever the printer came back.
result print(std::string_view title, const std::function<made_document(const destination&)>& make,
             clock::time_point deadline, session& run);

}  // namespace kassa::cups_print
