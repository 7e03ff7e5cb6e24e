/*
 * Checks that one copy at a time holds a data folder, and that a later copy can ask the holder to
 * present itself. The first copy is a forked child, because only a separate process can be killed
 * without running its destructors. It reports over a pipe, and the test reads each line before
 * going on, which keeps the two processes in step. A last case covers a folder that cannot be
 * created.
 */
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "temp_dir.hpp"

namespace kassa {
namespace {

// A first copy in a real child process: takes the folder, says "held" on `out`, then answers
// requests to present, writing "presented" for each, until it is killed.
pid_t start_first_copy(const std::filesystem::path& dir, int out) {
    // The parent returns at once with the pid, or -1 on failure; the child stays in the loop below
    // and never gets back into the test runner.
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    const single_instance first(dir);
    if (first.current() != single_instance::state::first) {
        ::_exit(1);
    }
    (void)!::write(out, "held\n", 5);
    for (;;) {
        pollfd p{first.request_fd(), POLLIN, 0};
        if (::poll(&p, 1, -1) > 0 && first.take_request()) {
            (void)!::write(out, "presented\n", 10);
        }
    }
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    // Reads one byte at a time so that nothing after the newline is swallowed. The ten second
    // limit applies to each byte, and a timeout returns what was read so far.
    while (::poll(&p, 1, 10000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

TEST(SingleInstance, ASecondCopyAsksTheFirstAndAKilledCopyNeverBlocks) {
    testing::temp_dir tmp;
    const auto dir = tmp.path() / "data" / "kg.zelvora.pos";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t first = start_first_copy(dir, pipe_fds[1]);
    ASSERT_GT(first, 0);
    ASSERT_EQ(read_line(pipe_fds[0]), "held");

    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: 040700 becomes 0700, the owner
    // alone.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    {
        const single_instance second(dir);
        EXPECT_EQ(second.current(), single_instance::state::another_copy);
        EXPECT_EQ(second.request_fd(), -1);
        EXPECT_TRUE(second.ask_to_present());
        EXPECT_EQ(read_line(pipe_fds[0]), "presented");
    }

    // Killed without a chance to clean up: its lock dies with it, its socket file stays behind.
    ::kill(first, SIGKILL);
    // SIGKILL takes effect asynchronously; waiting for the child's end ensures its lock is gone
    // before the folder is taken again.
    int status = 0;
    ::waitpid(first, &status, 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ASSERT_TRUE(std::filesystem::exists(dir / ".kassa.sock"));

    const single_instance next(dir);
    EXPECT_EQ(next.current(), single_instance::state::first);
    EXPECT_GE(next.request_fd(), 0);
    const single_instance third(dir);
    EXPECT_EQ(third.current(), single_instance::state::another_copy) << "within one process too";
}

TEST(SingleInstance, AFolderThatCannotBeCreatedRunsUnguarded) {
    testing::temp_dir tmp;
    std::filesystem::create_directories(tmp.path());
    { std::ofstream(tmp.path() / "plain-file") << "x"; }
    // A regular file stands where a parent folder is needed, so creation fails even for root,
    // which mere permissions would not ensure.
    const single_instance copy(tmp.path() / "plain-file" / "kg.zelvora.pos");
    EXPECT_EQ(copy.current(), single_instance::state::unavailable);
    EXPECT_FALSE(copy.error().empty());
    EXPECT_FALSE(copy.ask_to_present());
}

}  // namespace
}  // namespace kassa
