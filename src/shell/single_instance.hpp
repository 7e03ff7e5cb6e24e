#pragma once

#include <filesystem>
#include <string>

namespace kassa {

// One running copy per data folder. The first copy holds an exclusive lock (flock) on
// "<dir>/.kassa.lock" for its whole run; the kernel drops it when the process ends, however it
// ends, so a copy that was killed never blocks the next start. The holder also listens on
// "<dir>/.kassa.sock"; a second copy connects there to ask the first to bring its window to the
// front, then ends.
class single_instance {
  public:
    enum class state {
        first,         // this copy holds the folder
        another_copy,  // another running copy holds it
        unavailable,   // no lock could be taken (folder not writable, ...): run unguarded
    };

    // Creates the folder (0700) when missing and tries to take the lock.
    explicit single_instance(const std::filesystem::path& dir);
    ~single_instance();

    single_instance(const single_instance&) = delete;
    single_instance& operator=(const single_instance&) = delete;
    single_instance(single_instance&&) = delete;
    single_instance& operator=(single_instance&&) = delete;

    [[nodiscard]] state current() const noexcept { return state_; }
    // Why the lock is unavailable (an OS error text).
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // Second copy: asks the first to present its window; true when it confirmed.
    [[nodiscard]] bool ask_to_present() const;

    // First copy: the listening socket to watch for readability, -1 when there is none.
    [[nodiscard]] int request_fd() const noexcept { return listen_fd_; }
    // First copy, when request_fd() is readable: accepts one request and answers it; true when it
    // asked for the window. Never blocks for long (a silent peer is dropped after 200 ms).
    bool take_request() const;

  private:
    std::filesystem::path socket_path_;
    state state_ = state::unavailable;
    std::string error_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

// The exit status of a second copy that found the data folder held by a running one.
inline constexpr int another_copy_exit_status = 3;

}  // namespace kassa
