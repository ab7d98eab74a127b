// "com://": a serial port through the Windows communications API, raw 8N1. One thread opens the
// port ("COM3", or a full "\\.\COM12" name), reads it and, when it goes away (a USB receiver
// unplugged), opens it again about every second.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gnssio/lines.hpp"
#include "gnssio/win32_text.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"

namespace gnssio {

namespace {

constexpr auto kReopenEvery = std::chrono::seconds(1);

// "COM3" names only the first nine ports reliably; the device namespace form names them all.
std::wstring devicePath(const std::string& dev) {
    std::string path = dev;
    // A bare name gets the device prefix: "COM12" becomes "\\.\COM12". A name that already has the
    // prefix, or that contains a backslash, slash or colon, is kept as given.
    if (path.rfind("\\\\.\\", 0) != 0 && path.find_first_of("\\/:") == std::string::npos) {
        path = "\\\\.\\" + path;
    }
    return detail::Wide(path);
}

// Owns a manual-reset event that starts unsignalled and is closed once on destruction. h is null
// when creation fails, and each user checks for that.
struct Event {
    HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() {
        if (h != nullptr) ::CloseHandle(h);
    }
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

}  // namespace

struct CommSerial::Impl {
    CommSerial* owner = nullptr;  // non-owning: the line that holds this

    std::mutex mu;
    std::condition_variable cv;
    bool started = false;                // guarded by mu
    HANDLE port = INVALID_HANDLE_VALUE;  // guarded by mu; the open device
    // A manual-reset event set by Stop. It stays signalled, so both waits in readLoop see it.
    HANDLE stopEvent = nullptr;
    std::thread loop;
    std::mutex writeMu;  // one writer at a time, so the bytes of two sends never interleave

    std::string who() const {
        return utils::Sprintf("[%s%s]", owner->Scheme(), owner->GetSettings().Device);
    }

    void say(const std::string& reason) { owner->sayOnce(who(), reason); }

    // The device opened and set up, or INVALID_HANDLE_VALUE with the failure said.
    HANDLE openDevice() {
        const std::string& dev = owner->GetSettings().Device;
        // Share mode 0 asks for exclusive access. Overlapped I/O lets a read be waited on together
        // with stopEvent and lets a timed-out write be cancelled.
        const HANDLE h = ::CreateFileW(devicePath(dev).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            say(utils::Sprintf("cannot open %s: %s; trying again every second", dev,
                               detail::WinErrText(::GetLastError())));
            return h;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // GetCommState fails for a handle that is not a communications port. The error code is
        // saved before CloseHandle.
        if (!::GetCommState(h, &dcb)) {
            const DWORD e = ::GetLastError();
            ::CloseHandle(h);
            say(utils::Sprintf("%s is not a serial device: %s", dev, detail::WinErrText(e)));
            return INVALID_HANDLE_VALUE;
        }
        // The rate goes to the driver unchecked. If the driver refuses it, SetCommState fails and
        // run tries again every second.
        dcb.BaudRate = static_cast<DWORD>(owner->GetSettings().BaudRate);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        // DTR and RTS are held asserted, with no hardware or software handshaking in either
        // direction.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // A read returns as soon as at least one byte is there; a write gives up after
        // kWriteTimeout.
        COMMTIMEOUTS to{};
        to.ReadIntervalTimeout = MAXDWORD;
        to.ReadTotalTimeoutMultiplier = MAXDWORD;
        to.ReadTotalTimeoutConstant = MAXDWORD - 1;
        // Only the constant part is set, so the write limit does not grow with the length of the
        // write.
        to.WriteTotalTimeoutConstant = static_cast<DWORD>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout).count());
        if (!::SetCommState(h, &dcb) || !::SetCommTimeouts(h, &to)) {
            const DWORD e = ::GetLastError();
            ::CloseHandle(h);
            say(utils::Sprintf("cannot set up %s: %s", dev, detail::WinErrText(e)));
            return INVALID_HANDLE_VALUE;
        }
        return h;
    }

    // Waits up to d; false when the line is being stopped.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lk(mu);
        return !cv.wait_for(lk, d, [this] { return !started; });
    }

    // Reads until the device fails ("" when stopped).
    std::string readLoop(HANDLE h) {
        // Only one read is outstanding at a time, and buf is reused for every read.
        std::vector<uint8_t> buf(4096);
        Event done;
        // Failing to create the event is returned as a device failure, so run closes the port and
        // tries again after a second.
        if (done.h == nullptr) return detail::WinErrText(::GetLastError());
        for (;;) {
            OVERLAPPED ov{};
            ov.hEvent = done.h;
            ::ResetEvent(done.h);
            DWORD n = 0;
            // A read that completes at once skips the wait and goes straight to
            // GetOverlappedResult.
            if (!::ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov)) {
                const DWORD e = ::GetLastError();
                if (e != ERROR_IO_PENDING) return detail::WinErrText(e);
                const HANDLE waits[2] = {done.h, stopEvent};
                const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                // Stop or a failed wait cancels the read. Waiting for the cancel to settle keeps
                // buf and ov valid while the driver may still use them, and bytes that arrived
                // before the cancel are still delivered.
                if (w != WAIT_OBJECT_0) {
                    ::CancelIoEx(h, &ov);
                    ::GetOverlappedResult(h, &ov, &n, TRUE);
                    if (n > 0) {
                        owner->fireReceive(std::span<const uint8_t>(buf.data(), n));
                    }
                    return "";
                }
            }
            if (!::GetOverlappedResult(h, &ov, &n, TRUE))
                return detail::WinErrText(::GetLastError());
            // n can be 0 when a read ends without data, and the loop simply issues another read.
            if (n > 0) owner->fireReceive(std::span<const uint8_t>(buf.data(), n));
            // Reads that complete at once never reach the two-handle wait, so stop is checked here
            // after every read.
            if (::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) return "";
        }
    }

    void run() {
        for (;;) {
            {
                std::lock_guard lk(mu);
                if (!started) return;
            }
            const HANDLE h = openDevice();
            if (h == INVALID_HANDLE_VALUE) {
                if (!pause(kReopenEvery)) return;
                continue;
            }
            {
                std::lock_guard lk(mu);
                port = h;
            }
            const bool again = owner->clearSaid();
            utils::GlobalLogger()->Infof("%s %s open at %d baud%s", who(),
                                         owner->GetSettings().Device, owner->GetSettings().BaudRate,
                                         again ? " again" : "");
            owner->fireConnect();
            const std::string gone = readLoop(h);
            {
                // Same lock order as Send. Waiting for writeMu lets a send in progress finish
                // before the handle is cleared and closed.
                std::lock_guard wl(writeMu);
                std::lock_guard lk(mu);
                port = INVALID_HANDLE_VALUE;
            }
            ::CloseHandle(h);
            owner->fireDisconnect();
            if (gone.empty()) return;  // stopped
            say(utils::Sprintf("%s went away (%s); opening it again every second",
                               owner->GetSettings().Device, gone));
            if (!pause(kReopenEvery)) return;
        }
    }
};

CommSerial::CommSerial(std::string scheme, Settings s)
    : CommLine(std::move(scheme)), s_(std::move(s)), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

CommSerial::~CommSerial() { Stop(); }

utils::Error CommSerial::Start() {
    auto& m = *impl_;
    std::lock_guard lk(m.mu);
    if (m.started) return {};
    auto fail = [this](utils::Error err) {
        setLastErr(err);
        return err;
    };
    // The driver decides which rates it takes; SetCommState says so when the port opens.
    if (s_.BaudRate <= 0) {
        return fail(utils::Errorf("%s cannot start: %d is not a baud rate this system knows",
                                  m.who(), s_.BaudRate));
    }
    if (s_.Device.empty()) return fail(utils::Errorf("%s cannot start: no device given", m.who()));
    // Created before the thread starts, because both readLoop and Stop use it.
    m.stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m.stopEvent == nullptr) {
        return fail(
            utils::Errorf("%s cannot start: %s", m.who(), detail::WinErrText(::GetLastError())));
    }
    m.started = true;
    clearSaid();
    // mu is still held here, so the thread's first check in run waits until Start returns.
    m.loop = std::thread([&m] { m.run(); });
    return {};
}

void CommSerial::Stop() {
    auto& m = *impl_;
    {
        std::lock_guard lk(m.mu);
        if (!m.started) return;
        m.started = false;
    }
    m.cv.notify_all();
    ::SetEvent(m.stopEvent);
    if (m.loop.joinable()) m.loop.join();
    ::CloseHandle(m.stopEvent);
    m.stopEvent = nullptr;
}

// Returns the bytes written, or -1 when none were written. writeMu keeps sends apart from each
// other and from the reconnect in run, which closes the handle.
int CommSerial::Send(std::span<const uint8_t> data) {
    auto& m = *impl_;
    std::lock_guard wl(m.writeMu);
    HANDLE h = INVALID_HANDLE_VALUE;
    bool started = false;
    {
        std::lock_guard lk(m.mu);
        h = m.port;
        started = m.started;
    }
    if (!started) return refuseSend(utils::Errorf("%s not started: nothing is sent", m.who()));
    if (h == INVALID_HANDLE_VALUE) {
        m.say("the device is not open: bytes given meanwhile are not sent");
        return -1;
    }
    Event done;
    if (done.h == nullptr) {
        m.say(utils::Sprintf("cannot write to %s: %s", s_.Device,
                             detail::WinErrText(::GetLastError())));
        return -1;
    }
    size_t off = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    while (off < data.size()) {
        OVERLAPPED ov{};
        ov.hEvent = done.h;
        ::ResetEvent(done.h);
        // Each write is capped at 1 << 20 bytes, which keeps the length within a DWORD.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 20));
        DWORD n = 0;
        if (!::WriteFile(h, data.data() + off, want, nullptr, &ov)) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_IO_PENDING) {
                m.say(utils::Sprintf("cannot write to %s: %s", s_.Device, detail::WinErrText(e)));
                return off > 0 ? static_cast<int>(off) : -1;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const DWORD ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
            // When the deadline passes or the wait fails, the write is cancelled.
            // GetOverlappedResult below then waits for the cancel and reports how many bytes got
            // through.
            if (::WaitForSingleObject(done.h, ms) != WAIT_OBJECT_0) ::CancelIoEx(h, &ov);
        }
        const BOOL ok = ::GetOverlappedResult(h, &ov, &n, TRUE);
        const DWORD e = ok ? 0 : ::GetLastError();
        off += n;
        // A cancelled write is not counted as a failure, and its partial count has already been
        // added to off.
        if (!ok && e != ERROR_OPERATION_ABORTED) {
            m.say(utils::Sprintf("cannot write to %s: %s", s_.Device, detail::WinErrText(e)));
            return off > 0 ? static_cast<int>(off) : -1;
        }
        if (n == 0 || std::chrono::steady_clock::now() >= deadline) {
            // A buffer that finished exactly at the deadline still counts as a full send.
            // Otherwise, for example, if 4 of 10 bytes went out before the cancel, the call
            // returns 4.
            if (off == data.size()) break;
            m.say(utils::Sprintf("%s took nothing for %s; bytes dropped", s_.Device,
                                 std::chrono::nanoseconds(kWriteTimeout)));
            return off > 0 ? static_cast<int>(off) : -1;
        }
    }
    return static_cast<int>(off);
}

}  // namespace gnssio
