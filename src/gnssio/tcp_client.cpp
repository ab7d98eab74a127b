// "tcp://": a reconnecting TCP client on dnet's receive loop. The loop itself pauses a second
// between attempts; the line's reconnect interval is kept by declining attempts until it has
// passed since the connection was lost or the last attempt failed.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dnet/async_tcp_client_ex.hpp"
#include "gnssio/lines.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"

namespace gnssio {

struct CommTcpClient::Impl {
    CommTcpClient* owner = nullptr;  // non-owning: the line that holds this
    std::shared_ptr<dnet::ASyncTcpClientEx> tcp;

    std::mutex mu;
    std::condition_variable cv;
    bool started = false;                            // guarded by mu
    bool connected = false;                          // guarded by mu
    std::chrono::steady_clock::time_point downAt{};  // guarded by mu; last loss or failed attempt
    bool everDown = false;                           // guarded by mu
    std::thread gga;                                 // the GGA timer, while started

    std::string who() const {
        return utils::Sprintf("[%s%s]", owner->Scheme(), owner->GetSettings().Address);
    }

    void say(const std::string& reason) { owner->sayOnce(who(), reason); }

    void markDown() {
        std::lock_guard lk(mu);
        connected = false;
        downAt = std::chrono::steady_clock::now();
        everDown = true;
    }

    void sendGGA() {
        gis::NMEA n = owner->GetSettings().GGA;
        n.UpdateUTCTime();
        const std::string text = n.Encode() + "\r\n";
        tcp->PostSendBuffer(std::vector<uint8_t>(text.begin(), text.end()));
    }

    // Sends the sentence at every connect and then every kGGAEvery while connected.
    void ggaLoop() {
        std::unique_lock lk(mu);
        while (started) {
            const bool due = connected;
            lk.unlock();
            if (due) sendGGA();
            lk.lock();
            cv.wait_for(lk, kGGAEvery, [this, due] { return !started || (!due && connected); });
        }
    }
};

CommTcpClient::CommTcpClient(std::string scheme, Settings s)
    : CommLine(std::move(scheme)), s_(std::move(s)), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

CommTcpClient::~CommTcpClient() { Stop(); }

utils::Error CommTcpClient::Start() {
    auto& m = *impl_;
    {
        std::lock_guard lk(m.mu);
        if (m.started) return {};
        m.started = true;
        m.connected = false;
        m.everDown = false;
    }
    clearSaid();
    auto tcp = dnet::NewASyncTcpClientEx();
    tcp->object_id = s_.ObjectId;
    tcp->RemoteAddress = s_.Address;
    tcp->RecvBlockSize = static_cast<uint16_t>(s_.RecvBlockSize);
    tcp->UseQueueSend = s_.QueueSend;
    tcp->reconnectInterval = s_.ReconnectInterval;
    tcp->BeforeConnectCb = [&m, this](dnet::ASyncTcpClientEx*) {
        std::lock_guard lk(m.mu);
        return !m.everDown || std::chrono::steady_clock::now() - m.downAt >= s_.ReconnectInterval;
    };
    tcp->OnConnected = [&m, this](dnet::ASyncTcpClientEx* c) {
        {
            std::lock_guard lk(m.mu);
            m.connected = true;
        }
        const bool wasSaid = clearSaid();
        m.cv.notify_all();
        utils::GlobalLogger()->Infof("%s connected to %s%s", m.who(), c->GetRemoteAddress(),
                                     wasSaid ? " again" : "");
        fireConnect();
    };
    tcp->OnConnectFail = [&m](dnet::ASyncTcpClientEx* c) {
        m.markDown();
        m.say(utils::Sprintf("cannot connect: %s; trying again every %s", c->LastConnectReason(),
                             m.owner->GetSettings().ReconnectInterval));
    };
    tcp->OnDisconnected = [&m, this](dnet::ASyncTcpClientEx*) {
        m.markDown();
        bool stopping = false;
        {
            std::lock_guard lk(m.mu);
            stopping = !m.started;
        }
        if (!stopping) {
            m.say(utils::Sprintf("connection lost; reconnecting in %s", s_.ReconnectInterval));
        }
        fireDisconnect();
    };
    tcp->OnRecvBuffer = [this](dnet::ASyncTcpClientEx*, std::span<const uint8_t> b) {
        fireReceive(b);
    };
    m.tcp = tcp;
    tcp->Start();
    if (s_.GGAParsed) m.gga = std::thread([&m] { m.ggaLoop(); });
    return {};
}

void CommTcpClient::Stop() {
    auto& m = *impl_;
    {
        std::lock_guard lk(m.mu);
        if (!m.started) return;
        m.started = false;
    }
    m.cv.notify_all();
    if (m.gga.joinable()) m.gga.join();
    m.tcp->innerCheckClose();
    bool wasConnected = false;
    {
        std::lock_guard lk(m.mu);
        wasConnected = m.connected;
        m.connected = false;
    }
    // The loop raises OnDisconnected only for a read failure; a stop while connected ends the
    // connection too.
    if (wasConnected) fireDisconnect();
}

int CommTcpClient::Send(std::span<const uint8_t> data) {
    auto& m = *impl_;
    bool started = false, connected = false;
    {
        std::lock_guard lk(m.mu);
        started = m.started;
        connected = m.connected;
    }
    if (!started) return refuseSend(utils::Errorf("%s not started: nothing is sent", m.who()));
    if (!connected) {
        m.say("not connected: bytes given meanwhile are not sent");
        return -1;
    }
    return m.tcp->PostSendBuffer(std::vector<uint8_t>(data.begin(), data.end()));
}

}  // namespace gnssio
