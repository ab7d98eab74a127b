// "tasksender://": a payload sent to the inner line every interval while it is connected (a
// receiver that must be polled, a caster that wants a keep-alive).
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gnssio/forward_listener.hpp"
#include "gnssio/lines.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio {

struct CommTaskSender::Impl {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;  // guarded by mu
    int connected = 0;     // guarded by mu; connects less disconnects of the inner line
    std::thread timer;
    std::shared_ptr<detail::ForwardListener> forward;
};

CommTaskSender::CommTaskSender(std::string scheme, Settings s, std::shared_ptr<I_Comm> inner)
    : CommLayer(std::move(scheme), std::move(inner)),
      s_(std::move(s)),
      impl_(std::make_unique<Impl>()) {}

CommTaskSender::~CommTaskSender() { Stop(); }

utils::Error CommTaskSender::Start() {
    auto& m = *impl_;
    {
        std::lock_guard lk(m.mu);
        if (m.started) return {};
    }
    // Checked before the inner line is touched, so a bad interval leaves it unstarted and without
    // the listener.
    if (s_.IntervalMs <= 0) {
        auto err = utils::Errorf(
            "[tasksender://] cannot start: the interval must be above 0 ms, "
            "not %d",
            s_.IntervalMs);
        setLastErr(err);
        return err;
    }
    m.forward = std::make_shared<detail::ForwardListener>();
    // Each connect raises the count and wakes the timer, which then sends at once.
    m.forward->connect = [this, &m](I_Comm*) {
        {
            std::lock_guard lk(m.mu);
            ++m.connected;
        }
        m.cv.notify_all();
        fireConnect();
    };
    m.forward->disconnect = [this, &m](I_Comm*) {
        {
            std::lock_guard lk(m.mu);
            // Kept from going below zero when a disconnect arrives without a matching connect.
            if (m.connected > 0) --m.connected;
        }
        fireDisconnect();
    };
    m.forward->receive = [this](I_Comm*, std::span<const uint8_t> d) { fireReceive(d); };
    // Registered before Inner()->Start so a connect raised during start is counted; removed again
    // if starting fails.
    Inner()->AddListener(m.forward);
    if (auto err = Inner()->Start()) {
        Inner()->RemoveListener(m.forward);
        setLastErr(err);
        return err;
    }
    {
        std::lock_guard lk(m.mu);
        m.started = true;
    }
    m.timer = std::thread([this, &m] {
        const auto every = std::chrono::milliseconds(s_.IntervalMs);
        std::unique_lock lk(m.mu);
        while (m.started) {
            // Sleeps while the inner line has no connection; the payload goes out as soon as one
            // connects and then every IntervalMs while it stays connected.
            m.cv.wait(lk, [&m] { return !m.started || m.connected > 0; });
            if (!m.started) break;
            // Unlocked around Send so the forwarded connect and disconnect callbacks, which take
            // mu, are not held up by it.
            lk.unlock();
            Inner()->Send(s_.Payload);
            lk.lock();
            // A disconnect does not end this wait; the next round then blocks at the first wait
            // until a connect.
            m.cv.wait_for(lk, every, [&m] { return !m.started; });
        }
    });
    return {};
}

void CommTaskSender::Stop() {
    auto& m = *impl_;
    {
        std::lock_guard lk(m.mu);
        if (!m.started) return;
        m.started = false;
    }
    m.cv.notify_all();
    // Joined before the inner line stops, so the timer sends nothing to it after Stop.
    if (m.timer.joinable()) m.timer.join();
    Inner()->Stop();
    Inner()->RemoveListener(m.forward);
    std::lock_guard lk(m.mu);
    // Reset so a later Start begins from zero connections.
    m.connected = 0;
}

int CommTaskSender::Send(std::span<const uint8_t> data) { return Inner()->Send(data); }

}  // namespace gnssio
