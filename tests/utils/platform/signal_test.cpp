// Stop signals: the first SIGINT/SIGTERM is recorded and wakes the waiting thread; a second one
// ends the process with the signal's default action.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "utils/platform/platform.hpp"

namespace utils::platform {
namespace {

// In a child process, since a stop signal stays recorded for the life of the process.
// Returns the child's wait status.
template <class Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int st = 0;
    ::waitpid(pid, &st, 0);
    return st;
}

TEST(StopSignalTest, FirstSignalIsRecordedAndWakesTheWaiter) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(SignalName(sig));
        const int st = InChild([sig] {
            if (InstallStopSignals() != 0 || StopSignalReceived() != 0) return 10;
            pollfd p{StopSignalFd(), POLLIN, 0};
            if (::poll(&p, 1, 0) != 0) return 11;  // not readable before the signal
            // A thread waits; the signal arrives while it does.
            int got = 0;
            std::thread waiter([&got] { got = WaitStopSignal(); });
            ::kill(::getpid(), sig);
            waiter.join();
            if (got != sig || StopSignalReceived() != sig) return 12;
            if (::poll(&p, 1, 0) != 1) return 13;    // readable from then on
            if (WaitStopSignal() != sig) return 14;  // returns at once now
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
}

TEST(StopSignalTest, SecondSignalEndsTheProcess) {
    const int st = InChild([] {
        if (InstallStopSignals() != 0) return 10;
        ::kill(::getpid(), SIGINT);
        if (WaitStopSignal() != SIGINT) return 11;
        ::kill(::getpid(), SIGTERM);  // the default action ends the process here
        return 12;
    });
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
}

TEST(StopSignalTest, Names) {
    EXPECT_EQ(SignalName(SIGINT), "SIGINT");
    EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
    EXPECT_EQ(SignalName(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

}  // namespace
}  // namespace utils::platform
