// Internal to gnssio: the connection of an NTRIP source ("ntripsvr://", "ntrip2svr://") to a
// caster. It connects, sends the login request, waits for the caster's acceptance, and then
// writes what it is given, in order, on the TCP client's own worker group; it reconnects after
// any failure, and says each failure once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dnet/async_tcp_client_ex.hpp"
#include "utils/fmt/error.hpp"

namespace gnssio::detail {

// The product token of the lines' requests ("ntripwatch/0.1.0").
std::string NtripAgent();

class NtripSourceConn {
public:
    struct Proto {
        std::string request;  // sent after every connect
        // The reply up to here is the caster's answer: "\r\n" (one line) or "\r\n\r\n".
        std::string replyEnd;
        // True when the answer accepts the source.
        std::function<bool(std::string_view reply)> accepted;
        // Turns the bytes of one Send into what goes on the wire (chunked transfer); empty: as
        // they are.
        std::function<std::vector<uint8_t>(std::span<const uint8_t>)> frame;
    };
    struct Events {
        std::function<void()> connected;     // the caster accepted the source
        std::function<void()> disconnected;  // a connection that had been accepted ended
        std::function<void(std::span<const uint8_t>)> received;
        // Says a failure once (the line's sayOnce) and, after a success, forgets it, telling
        // whether one had been said (the line's clearSaid).
        std::function<void(const std::string& who, const std::string& reason)> say;
        std::function<bool()> clearSaid;
    };

    // Bytes given while this many are still waiting for the socket are dropped (and counted).
    static constexpr int64_t kMaxInFlight = 4 * 1024 * 1024;
    // After a refusal the caster is asked again only this much later.
    static constexpr std::chrono::seconds kRefusedPause{5};

    // who: the line as it may be shown (no secrets). recvTimeoutSecs > 0: a connection that
    // received nothing for more whole seconds than that is broken and made again.
    NtripSourceConn(std::string who, std::string address, Proto proto, Events events,
                    int recvTimeoutSecs);
    ~NtripSourceConn();
    NtripSourceConn(const NtripSourceConn&) = delete;
    NtripSourceConn& operator=(const NtripSourceConn&) = delete;

    utils::Error Start();
    void Stop();
    // The count accepted (also when dropped because the caster is not there: the failure is
    // said once and counted); -1 when not started.
    int Send(std::span<const uint8_t> data);
    bool Ready() const { return ready_.load(); }
    const std::string& Who() const { return who_; }

private:
    void onConnected();
    void onRecv(std::span<const uint8_t> block);
    void onLost();
    void say(const std::string& reason);
    void sayDropped();

    const std::string who_;
    const std::string address_;
    const Proto proto_;
    const Events ev_;
    const int recvTimeoutSecs_;
    std::shared_ptr<dnet::ASyncTcpClientEx> tcp_;

    std::atomic<bool> started_{false};
    std::atomic<bool> ready_{false};
    std::atomic<int64_t> posted_{0};    // bytes handed to the TCP client since the connect
    std::atomic<int64_t> baseSent_{0};  // its sendBytes at the connect
    std::atomic<uint64_t> dropped_{0};  // bytes not relayed since the last report
    std::mutex mu_;
    std::string reply_;                                  // guarded by mu_; the answer so far
    std::chrono::steady_clock::time_point refusedAt_{};  // guarded by mu_
    bool refused_ = false;                               // guarded by mu_
};

}  // namespace gnssio::detail
