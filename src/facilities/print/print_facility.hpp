#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ui_thread.hpp"
#include "facilities/facility.hpp"
#include "records/records.hpp"

namespace kassa {

// The printing facility "print": sales slips and reports on the CUPS default destination, in
// ESC/POS (code page 866) on a raw queue and as a PDF one slip wide on a queue with a driver.
//   receipt {saleUuid} -> true (printed) or false (no printer)
//        the sale as it was stored, header included. A cash sale on a raw queue opens the cash
//        drawer. A refund's slip is headed "ВОЗВРАТ" with the number of the receipt it refunds; a
//        cash refund opens the drawer too.
//   reprint {saleUuid?} -> true or false   the sale named, or without a name the last sale
//        recorded, marked as a copy, never opening the drawer; fails when there is none
//   report {title, header: [text], rows: [[label, value]], footer: [text]} -> true or false
// A failure answers with the reason in words for the cashier. Jobs run one at a time on one
// worker, each within a deadline counted from the call; a few wait at most, later calls fail at
// once. The facility stores nothing: it reads the sales it prints through the loader it is
// handed.
class print_facility final : public facility {
  public:
    // What to print for the sale named, or with no name for the last sale recorded; none when
    // there is no such sale. Called on the worker thread; what it throws fails the job with the
    // exception's text.
    using receipt_loader =
        std::function<std::optional<stored_receipt>(const std::optional<std::string>& sale_uuid)>;

    struct options {
        std::chrono::milliseconds deadline{10000};
        std::size_t max_waiting = 4;
        // Told of every failure (what was printed and why not), on the worker thread.
        std::function<void(const std::string&)> report_failure;
    };

    print_facility(ui_thread& ui, receipt_loader load);
    print_facility(ui_thread& ui, receipt_loader load, options opts);
    ~print_facility() override;

    print_facility(const print_facility&) = delete;
    print_facility& operator=(const print_facility&) = delete;
    print_facility(print_facility&&) = delete;
    print_facility& operator=(print_facility&&) = delete;

    static constexpr std::array<std::string_view, 3> operations{"print|receipt", "print|reprint",
                                                                "print|report"};

    [[nodiscard]] std::string_view name() const noexcept override { return "print"; }
    bool invoke(std::string_view operation, const json& args, const call_context& ctx,
                reply_fn reply) override;
    // Stops the worker: the job in hand gives up its waits, the waiting ones are answered as
    // failed, and the thread is joined.
    void shutdown() noexcept override;

  private:
    struct core;
    std::shared_ptr<core> core_;
};

}  // namespace kassa
