// "com://": a serial port through termios, raw 8N1. One thread opens the device, reads it and,
// when it goes away (a USB receiver unplugged, the far end of a pseudo-terminal closed), opens it
// again about every second.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "gnssio/lines.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"

namespace gnssio {

namespace {

constexpr auto kReopenEvery = std::chrono::seconds(1);

// Scans the table for an exact match and writes the constant only on a hit, so 115200 gives
// B115200, while a rate missing from the table, such as 14400, returns false and leaves out
// unchanged; Start then refuses to start.
bool baudConstant(int baud, speed_t* out) {
    static const struct {
        int baud;
        speed_t value;
    } kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& r : kRates) {
        if (r.baud == baud) {
            *out = r.value;
            return true;
        }
    }
    return false;
}

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

// Shared by the reading thread and by callers of Start, Stop and Send. mu guards started and fd,
// and writeMu keeps a send and the closing of the device apart.
struct CommSerial::Impl {
    CommSerial* owner = nullptr;  // non-owning: the line that holds this
    speed_t speed = B115200;

    std::mutex mu;
    std::condition_variable cv;
    bool started = false;  // guarded by mu
    int fd = -1;           // guarded by mu; the open device
    // The wake pipe: Stop writes one byte to wakeWr so that the poll in run, which has no timeout,
    // returns.
    int wakeRd = -1, wakeWr = -1;
    std::thread loop;
    std::mutex writeMu;  // one writer at a time, so the bytes of two sends never interleave

    std::string who() const {
        return utils::Sprintf("[%s%s]", owner->Scheme(), owner->GetSettings().Device);
    }

    void say(const std::string& reason) { owner->sayOnce(who(), reason); }

    // The device opened and set up, or -1 with the failure said.
    int openDevice() {
        const std::string& dev = owner->GetSettings().Device;
        // O_NONBLOCK lets reads and writes return EAGAIN instead of blocking, so run and Send can
        // wait in poll. O_NOCTTY keeps the port from becoming the process's controlling terminal.
        const int f = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (f < 0) {
            say(utils::Sprintf("cannot open %s: %s; trying again every second", dev,
                               errnoText(errno)));
            return -1;
        }
        termios tio{};
        if (::tcgetattr(f, &tio) != 0) {
            // errno is saved before close, which could overwrite it.
            const int e = errno;
            ::close(f);
            say(utils::Sprintf("%s is not a serial device: %s", dev, errnoText(e)));
            return -1;
        }
        ::cfmakeraw(&tio);
        // Clearing CSIZE, PARENB, CSTOPB and CRTSCTS and then setting CS8 gives 8 data bits, no
        // parity, one stop bit and no hardware flow control. CLOCAL ignores the modem lines, and
        // CREAD turns the receiver on.
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        // With software flow control off, XON and XOFF bytes arrive as ordinary data.
        tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        if (::tcsetattr(f, TCSANOW, &tio) != 0) {
            const int e = errno;
            ::close(f);
            say(utils::Sprintf("cannot set up %s: %s", dev, errnoText(e)));
            return -1;
        }
        return f;
    }

    // Waits up to d; false when the line is being stopped.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lk(mu);
        // The predicate is true once Stop clears started, and wait_for then returns true. The
        // negation makes a true result mean the full d passed while the line was still started.
        return !cv.wait_for(lk, d, [this] { return !started; });
    }

    void run() {
        std::vector<uint8_t> buf(4096);
        for (;;) {
            {
                std::lock_guard lk(mu);
                // The first check also waits for Start to release mu, because Start creates this
                // thread while it still holds mu.
                if (!started) return;
            }
            const int f = openDevice();
            if (f < 0) {
                if (!pause(kReopenEvery)) return;
                continue;
            }
            {
                std::lock_guard lk(mu);
                // fd is published under mu so that Send can pick it up.
                fd = f;
            }
            // The result of clearSaid chooses whether the log line ends in " again".
            const bool again = owner->clearSaid();
            utils::GlobalLogger()->Infof("%s %s open at %d baud%s", who(),
                                         owner->GetSettings().Device, owner->GetSettings().BaudRate,
                                         again ? " again" : "");
            owner->fireConnect();
            std::string gone;
            for (;;) {
                // Both the device and the wake pipe are polled with no timeout, so only data, a
                // failure or Stop's byte ends the wait.
                pollfd p[2] = {{f, POLLIN, 0}, {wakeRd, POLLIN, 0}};
                if (::poll(p, 2, -1) < 0 && errno != EINTR) {
                    gone = "poll failed: " + errnoText(errno);
                    break;
                }
                // The stop check comes first, so a pending stop wins even when data is waiting.
                if (p[1].revents & POLLIN) break;  // stopping
                // Hang-up and error events also lead to a read, so the failure shows up as a read
                // of 0 bytes or as an errno value for gone.
                if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = ::read(f, buf.data(), buf.size());
                    if (n > 0) {
                        owner->fireReceive(
                            std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
                        continue;
                    }
                    // EAGAIN can happen because the descriptor is non-blocking.
                    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    gone = n == 0 ? std::string("end of input") : errnoText(errno);
                    break;
                }
            }
            {
                // writeMu is taken before mu, the same order Send uses. Waiting for writeMu lets a
                // send that is in progress finish before fd is cleared and the descriptor is
                // closed.
                std::lock_guard wl(writeMu);
                std::lock_guard lk(mu);
                fd = -1;
            }
            ::close(f);
            owner->fireDisconnect();
            // gone stays empty only when the wake pipe broke the poll.
            if (gone.empty()) return;  // stopped
            say(utils::Sprintf("%s went away (%s); opening it again every second",
                               owner->GetSettings().Device, gone));
            if (!pause(kReopenEvery)) return;
        }
    }
};

CommSerial::CommSerial(std::string scheme, Settings s)
    : CommLine(std::move(scheme)), s_(std::move(s)), impl_(std::make_unique<Impl>()) {
    // Impl reaches the settings and the fire and say calls through this back pointer.
    impl_->owner = this;
}

// Stopping joins the thread before impl_ and its mutexes are destroyed.
CommSerial::~CommSerial() { Stop(); }

utils::Error CommSerial::Start() {
    auto& m = *impl_;
    std::lock_guard lk(m.mu);
    // Calling Start again while started does nothing and succeeds.
    if (m.started) return {};
    auto fail = [this](utils::Error err) {
        setLastErr(err);
        return err;
    };
    if (!baudConstant(s_.BaudRate, &m.speed)) {
        return fail(utils::Errorf("%s cannot start: %d is not a baud rate this system knows",
                                  m.who(), s_.BaudRate));
    }
    if (s_.Device.empty()) return fail(utils::Errorf("%s cannot start: no device given", m.who()));
    int p[2];
    // The pipe is non-blocking so that Stop's write can never block.
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) {
        return fail(utils::Errorf("%s cannot start: %s", m.who(), errnoText(errno)));
    }
    m.wakeRd = p[0];
    m.wakeWr = p[1];
    m.started = true;
    clearSaid();
    m.loop = std::thread([&m] { m.run(); });
    return {};
}

void CommSerial::Stop() {
    auto& m = *impl_;
    {
        std::lock_guard lk(m.mu);
        // A second Stop returns at once.
        if (!m.started) return;
        // Clearing started first lets both run's checks and pause see the stop.
        m.started = false;
    }
    m.cv.notify_all();
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(m.wakeWr, &c, 1);
    // The pipe ends are closed only after the join, so the thread never polls a closed descriptor.
    if (m.loop.joinable()) m.loop.join();
    ::close(m.wakeRd);
    ::close(m.wakeWr);
    m.wakeRd = m.wakeWr = -1;
}

// Returns the number of bytes written, or -1 when none were written. writeMu is held for the whole
// send, so a reconnect cannot close the descriptor in the middle of it.
int CommSerial::Send(std::span<const uint8_t> data) {
    auto& m = *impl_;
    std::lock_guard wl(m.writeMu);
    int f = -1;
    bool started = false;
    {
        std::lock_guard lk(m.mu);
        f = m.fd;
        started = m.started;
    }
    if (!started) return refuseSend(utils::Errorf("%s not started: nothing is sent", m.who()));
    if (f < 0) {
        m.say("the device is not open: bytes given meanwhile are not sent");
        return -1;
    }
    size_t off = 0;
    // A single deadline covers the whole buffer. For example, if 100 bytes are given, 60 are
    // accepted, and the port then takes nothing until the deadline, the call returns 60.
    const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    while (off < data.size()) {
        const ssize_t n = ::write(f, data.data() + off, data.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            m.say(utils::Sprintf("cannot write to %s: %s", s_.Device, errnoText(errno)));
            return off > 0 ? static_cast<int>(off) : -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{f, POLLOUT, 0};
        // EAGAIN means the output buffer is full. The call then waits for POLLOUT only for the
        // time left until the deadline.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            m.say(utils::Sprintf("%s took nothing for %s; bytes dropped", s_.Device,
                                 std::chrono::nanoseconds(kWriteTimeout)));
            return off > 0 ? static_cast<int>(off) : -1;
        }
    }
    return static_cast<int>(off);
}

}  // namespace gnssio
