/*
 * Replaces and reads whole files through POSIX calls and streams, reporting failures as error
 * codes or a bool. A write creates the parent folders, fills a temporary file beside the target,
 * closes it and renames it over the target; once the temporary file exists, a failure up to and
 * including the rename goes through one cleanup path that removes it. The two readers collect the
 * content in a local buffer and assign the caller's string only at the end.
 */
#include "facilities/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kassa {

namespace {

class fd_guard {
  public:
    explicit fd_guard(int fd) noexcept : fd_(fd) {}
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    fd_guard(fd_guard&&) = delete;
    fd_guard& operator=(fd_guard&&) = delete;
    ~fd_guard() { close(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    // Closes now and reports whether the close succeeded.
    int close() noexcept {
        int rc = 0;
        // The descriptor is forgotten even when the close fails, so a later call, such as the
        // destructor's, does nothing and returns 0 instead of closing a number that may have been
        // reused.
        if (fd_ >= 0) {
            rc = ::close(fd_);
            fd_ = -1;
        }
        return rc;
    }

  private:
    int fd_;
};

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::error_code make_dirs(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) {
        return {};
    }
    // Create each missing folder from the top down.
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        struct stat st {};
        if (::stat(partial.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                return std::make_error_code(std::errc::not_a_directory);
            }
            continue;
        }
        if (errno != ENOENT) {
            return last_error();
        }
        // EEXIST is accepted because another process may create the folder between the stat and
        // this mkdir.
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return last_error();
        }
    }
    return {};
}

std::error_code write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        // A write may take only part of the data: if 4 of 10 bytes go out, the next round offers
        // the remaining 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view content,
                                      mode_t file_mode, mode_t dir_mode) {
    const std::filesystem::path dir = target.parent_path();
    if (auto ec = make_dirs(dir, dir_mode)) {
        return ec;
    }
    // The temporary file sits in the target's folder because rename cannot cross file systems;
    // mkostemp overwrites the X's in this buffer with the name it chose.
    std::string tmpl = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    fd_guard fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return last_error();
    }
    const std::filesystem::path tmp(tmpl);
    // Callers pass last_error() as the argument, so errno is read before close and unlink can
    // change it.
    auto fail = [&](std::error_code ec) {
        fd.close();
        ::unlink(tmp.c_str());
        return ec;
    };
    // mkostemp creates the file with mode 0600; fchmod then sets the requested mode unaffected by
    // the umask.
    if (::fchmod(fd.get(), file_mode) != 0) {
        return fail(last_error());
    }
    if (auto ec = write_all(fd.get(), content)) {
        return fail(ec);
    }
    if (::fsync(fd.get()) != 0) {
        return fail(last_error());
    }
    if (fd.close() != 0) {
        return fail(last_error());
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        return fail(last_error());
    }
    // Make the rename itself durable.
    fd_guard dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() >= 0) {
        ::fsync(dfd.get());
    }
    return {};
}

bool read_whole_file(const std::filesystem::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file still gives true and an empty string: inserting nothing sets the fail bit on
    // `ss`, not on `in`.
    if (in.bad()) {
        return false;
    }
    out = std::move(ss).str();
    return true;
}

std::error_code read_file_text(const std::filesystem::path& file, std::string& out) {
    const fd_guard fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return {errno, std::system_category()};
    }
    std::string text;
    std::array<char, 16384> buf{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {errno, std::system_category()};
        }
        if (n == 0) {
            break;
        }
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    out = std::move(text);
    return {};
}

}  // namespace kassa
