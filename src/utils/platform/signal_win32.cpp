// Ctrl-C, Ctrl-Break and the closing of the console window as a request to stop. The console
// runs the handler on a thread of its own; it records the request and sets an event, and the
// shutdown itself runs on the program's threads as on the other platform.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include "utils/platform/platform.hpp"
#include "utils/platform/win32_internal.hpp"

namespace utils::platform {

namespace {

std::atomic<int> g_stop_signal{0};
std::atomic<HANDLE> g_stop_event{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
    int sig = 0;
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            sig = SIGINT;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            sig = SIGTERM;
            break;
        default:
            return FALSE;
    }
    int expected = 0;
    if (!g_stop_signal.compare_exchange_strong(expected, sig)) {
        // The second request: the user wants out now, whatever the shutdown is waiting for.
        // FALSE hands it to the default handler, which ends the process.
        return FALSE;
    }
    if (HANDLE ev = g_stop_event.load(); ev != nullptr) ::SetEvent(ev);
    if (sig == SIGTERM) {
        // Windows ends the process as soon as this handler returns from a close, logoff or
        // shutdown: holding it gives the program's shutdown the time the system allows.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

int InstallOnce() {
    HANDLE ev = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ev == nullptr) return ENOMEM;
    g_stop_event.store(ev);
    if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) return EINVAL;
    return 0;
}

}  // namespace

void* StopEvent() { return g_stop_event.load(); }

int InstallStopSignals() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] { result = InstallOnce(); });
    return result;
}

int StopSignalReceived() { return g_stop_signal.load(); }

int StopSignalFd() { return -1; }

int WaitStopSignal() {
    for (;;) {
        const int sig = g_stop_signal.load();
        if (sig != 0) return sig;
        HANDLE ev = g_stop_event.load();
        if (ev == nullptr) {
            ::Sleep(INFINITE);
        } else {
            (void)::WaitForSingleObject(ev, INFINITE);
        }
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

struct StopSignalWatch::Impl {
    HANDLE quit = nullptr;
    std::thread thread;
};

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
    Impl& im = *impl_;
    im.quit = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop = g_stop_event.load();
    // Without either event there is nothing to wait with: the owner still sees
    // StopSignalReceived when it looks.
    if (im.quit == nullptr || stop == nullptr) return;
    im.thread = std::thread([quit = im.quit, stop, f = std::move(on_stop)] {
        const HANDLE hs[2] = {quit, stop};
        if (::WaitForMultipleObjects(2, hs, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 && f) f();
    });
}

StopSignalWatch::~StopSignalWatch() {
    Impl& im = *impl_;
    if (im.quit != nullptr) ::SetEvent(im.quit);
    if (im.thread.joinable()) im.thread.join();
    if (im.quit != nullptr) ::CloseHandle(im.quit);
}

}  // namespace utils::platform
