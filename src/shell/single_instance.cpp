/*
 * Lets one copy run per data folder and lets a later copy wake it. The constructor tries the lock
 * and opens the listening socket only when it wins, so the state it leaves decides which calls
 * make sense. A second copy calls ask_to_present, which sends a fixed line and waits for a fixed
 * answer; the first copy must call take_request for that answer to come. The helpers turn failures
 * into false, so socket trouble only costs the wake-up and leaves the lock alone.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace kassa {

namespace {

constexpr std::string_view present_request = "present\n";
constexpr std::string_view present_answer = "ok\n";

// Reads errno, so call it right after the failing call, before a close or other call can change
// the value.
std::string errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

// The address of `path`, or false when the path does not fit into sun_path.
bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating null needs a byte too, hence >=: with a 108-byte sun_path, 107 characters
    // fit and 108 do not.
    if (text.size() >= sizeof(addr.sun_path)) {
        return false;
    }
    std::memcpy(static_cast<char*>(addr.sun_path), text.c_str(), text.size() + 1);
    return true;
}

// Waits up to `ms` for `events` on `fd`.
bool wait_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & events) != 0;
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the process. A send may take only part of the text, so the loop
        // drops what went out and goes on.
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads until `expected` has arrived, a mismatch, the end or `ms` of silence.
bool receive(int fd, std::string_view expected, int ms) {
    std::string got;
    std::array<char, 64> buf{};
    // The limit applies to each wait, not to the whole message. Pieces add up: "pre" then "sent\n"
    // is accepted, while "x" fails at once.
    while (got.size() < expected.size()) {
        if (!wait_for(fd, POLLIN, ms)) {
            return false;
        }
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got.append(buf.data(), static_cast<size_t>(n));
        if (!expected.starts_with(std::string_view(got).substr(0, expected.size()))) {
            return false;
        }
    }
    // Extra bytes read along with the message also fail: "ok\nx" passes the prefix check above but
    // is not equal to "ok\n".
    return got == expected;
}

}  // namespace

single_instance::single_instance(const std::filesystem::path& dir)
    : socket_path_(dir / ".kassa.sock") {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error_ = ec.message();
        return;
    }
    (void)::chmod(dir.c_str(), 0700);
    const std::filesystem::path lock_path = dir / ".kassa.lock";
    // O_CLOEXEC keeps the lock from passing to a program started by this one, which could
    // otherwise hold it after this process ends. O_NOFOLLOW makes the open fail if the lock file's
    // name is a symbolic link.
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) {
        error_ = errno_text();
        return;
    }
    int rc = 0;
    do {
        rc = ::flock(lock_fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Only this error means another holder; other failures leave the state at unavailable with
        // a text in error_.
        if (errno == EWOULDBLOCK) {
            state_ = state::another_copy;
        } else {
            error_ = errno_text();
        }
        (void)::close(lock_fd_);
        lock_fd_ = -1;
        return;
    }
    state_ = state::first;

    // Holding the lock, any socket file left is a dead copy's: replace it.
    sockaddr_un addr{};
    if (!socket_address(socket_path_, addr)) {
        return;  // a folder path too long for a socket: no presenting, the lock still guards
    }
    (void)::unlink(socket_path_.c_str());
    // Non-blocking, so that accept4 in take_request returns at once when no peer is waiting.
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
        return;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0) {
        (void)::close(listen_fd_);
        // Back to -1, so request_fd reports no socket and the destructor neither closes nor
        // unlinks it.
        listen_fd_ = -1;
    }
}

// The socket file goes while the lock is still held. In the other order a new copy could take the
// lock and bind its own socket, and this unlink would delete it.
single_instance::~single_instance() {
    if (listen_fd_ >= 0) {
        (void)::close(listen_fd_);
        (void)::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) {
        (void)::close(lock_fd_);  // drops the lock
    }
}

bool single_instance::ask_to_present() const {
    sockaddr_un addr{};
    if (state_ != state::another_copy || !socket_address(socket_path_, addr)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                    send_all(fd, present_request) && receive(fd, present_answer, 5000);
    (void)::close(fd);
    return ok;
}

bool single_instance::take_request() const {
    if (listen_fd_ < 0) {
        return false;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool asked = receive(fd, present_request, 200);
    if (asked) {
        (void)send_all(fd, present_answer);
    }
    (void)::close(fd);
    // True once the request was read, even if sending the answer failed.
    return asked;
}

}  // namespace kassa
