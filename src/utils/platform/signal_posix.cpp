// SIGINT and SIGTERM as a request to stop: the handler only records the signal and wakes the
// thread that waits for it (through a pipe), so the shutdown itself runs on an ordinary thread
// with locks, allocation and I/O allowed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "utils/platform/platform.hpp"

namespace utils::platform {

namespace {

// Read by the handler, so lock-free (async-signal-safe) and set up before it is installed.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_wake_write{-1};
int g_wake_read = -1;  // written once, before the handlers exist

extern "C" void OnStopSignal(int sig) {
    const int saved_errno = errno;
    int expected = 0;
    if (!g_stop_signal.compare_exchange_strong(expected, sig)) {
        // The second request: the user wants out now, whatever the shutdown is waiting for.
        // The signal is blocked while its handler runs, so the raised one takes effect (with
        // the default action: the process ends) as soon as the handler returns.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
        errno = saved_errno;
        return;
    }
    const int fd = g_wake_write.load();
    if (fd >= 0) {
        const char b = 1;
        // Non-blocking, and one byte into an empty pipe: never waits, a failure is harmless
        // (the flag is already set).
        (void)!::write(fd, &b, 1);
    }
    errno = saved_errno;
}

int InstallOnce() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    g_wake_read = p[0];
    g_wake_write.store(p[1]);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    // Restarted system calls: a signal must not turn a write of a report line into a short or
    // failed one in some other thread.
    sa.sa_flags = SA_RESTART;
    ::sigemptyset(&sa.sa_mask);
    // Either signal's handler blocks the other, so the first and second request never overlap.
    ::sigaddset(&sa.sa_mask, SIGINT);
    ::sigaddset(&sa.sa_mask, SIGTERM);
    if (::sigaction(SIGINT, &sa, nullptr) != 0 || ::sigaction(SIGTERM, &sa, nullptr) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

int InstallStopSignals() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] { result = InstallOnce(); });
    return result;
}

int StopSignalReceived() { return g_stop_signal.load(); }

int StopSignalFd() { return g_wake_read; }

int WaitStopSignal() {
    for (;;) {
        const int sig = g_stop_signal.load();
        if (sig != 0) return sig;
        pollfd p{g_wake_read, POLLIN, 0};
        // The byte stays in the pipe, so every waiter (and StopSignalFd) sees it.
        if (g_wake_read < 0) {
            ::pause();
        } else {
            (void)::poll(&p, 1, -1);
        }
    }
}

struct StopSignalWatch::Impl {
    int quit[2] = {-1, -1};
    std::thread thread;
};

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
    Impl& im = *impl_;
    if (::pipe2(im.quit, O_CLOEXEC) != 0) {
        im.quit[0] = im.quit[1] = -1;
        return;  // nothing to wait with: the owner still sees StopSignalReceived when it looks
    }
    im.thread = std::thread([&im, f = std::move(on_stop)] {
        pollfd p[2] = {{im.quit[0], POLLIN, 0}, {g_wake_read, POLLIN, 0}};
        const nfds_t n = g_wake_read >= 0 ? 2 : 1;
        for (;;) {
            if (::poll(p, n, -1) < 0) continue;  // interrupted
            if (p[0].revents != 0) return;
            if (n == 2 && p[1].revents != 0) {
                if (f) f();
                return;
            }
        }
    });
}

StopSignalWatch::~StopSignalWatch() {
    Impl& im = *impl_;
    if (im.quit[1] >= 0) {
        const char c = 1;
        (void)!::write(im.quit[1], &c, 1);
    }
    if (im.thread.joinable()) im.thread.join();
    for (const int fd : im.quit) {
        if (fd >= 0) ::close(fd);
    }
}

std::string SignalName(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(sig);
    }
}

}  // namespace utils::platform
