// A TCP server on 127.0.0.1 and a port the kernel picks, for tests that must see exactly what a
// client sends or control exactly what it receives. Every accepted connection gets a reader that
// records each received chunk with its arrival time; tests wait on conditions, never on sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dnet/sys.hpp"

namespace nwtest {

using Sock = dnet::sys::Sock;

class LoopbackServer {
public:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point at;
        std::string data;
    };

    // readData false: accepted connections are never read (a peer that does not drain).
    explicit LoopbackServer(bool readData = true) : readData_(readData) {
        lfd_ = dnet::sys::Open(AF_INET, SOCK_STREAM, 0, false);
        if (lfd_ == dnet::sys::kNoSock) throw std::runtime_error("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(lfd_, 16) != 0 ||
            ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            dnet::sys::Close(lfd_);
            throw std::runtime_error("bind/listen");
        }
        port_ = ntohs(a.sin_port);
        if (!dnet::sys::MakeWakePair(&wake_)) {
            dnet::sys::Close(lfd_);
            throw std::runtime_error("wake-up pair");
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer() {
        stop_ = true;
        dnet::sys::Wake(wake_);
        acceptor_.join();
        {
            std::lock_guard lk(mu_);
            for (auto& c : conns_) dnet::sys::ShutdownBoth(c->fd);
        }
        for (auto& c : conns_) {
            if (c->reader.joinable()) c->reader.join();
            dnet::sys::Close(c->fd);
        }
        dnet::sys::Close(lfd_);
        dnet::sys::CloseWakePair(&wake_);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

    // Called on the acceptor thread right after each accept, before the reader starts.
    void SetOnAccept(std::function<void(int index, Sock fd)> f) {
        std::lock_guard lk(mu_);
        onAccept_ = std::move(f);
    }

    size_t Accepted() {
        std::lock_guard lk(mu_);
        return conns_.size();
    }
    std::vector<Clock::time_point> AcceptTimes() {
        std::lock_guard lk(mu_);
        std::vector<Clock::time_point> t;
        for (auto& c : conns_) t.push_back(c->acceptedAt);
        return t;
    }

    // Waits until pred() holds (checked under the server's lock after every event).
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return pred(); });
    }
    bool WaitAccepted(size_t n, std::chrono::milliseconds timeout) {
        return WaitFor([&] { return conns_.size() >= n; }, timeout);
    }
    // Waits until connection i has received at least n bytes in total.
    bool WaitBytes(size_t i, size_t n, std::chrono::milliseconds timeout) {
        return WaitFor([&] { return i < conns_.size() && conns_[i]->total.size() >= n; }, timeout);
    }
    // Waits until the text received on connection i contains needle (count times).
    bool WaitContains(size_t i, std::string_view needle, std::chrono::milliseconds timeout,
                      size_t count = 1) {
        return WaitFor(
            [&] {
                if (i >= conns_.size()) return false;
                size_t found = 0;
                for (size_t p = conns_[i]->total.find(needle); p != std::string::npos;
                     p = conns_[i]->total.find(needle, p + 1)) {
                    ++found;
                }
                return found >= count;
            },
            timeout);
    }
    bool WaitPeerClosed(size_t i, std::chrono::milliseconds timeout) {
        return WaitFor([&] { return i < conns_.size() && conns_[i]->peerClosed; }, timeout);
    }

    std::string Received(size_t i) {
        std::lock_guard lk(mu_);
        return i < conns_.size() ? conns_[i]->total : std::string();
    }
    std::vector<Chunk> Chunks(size_t i) {
        std::lock_guard lk(mu_);
        return i < conns_.size() ? conns_[i]->chunks : std::vector<Chunk>();
    }
    bool PeerClosed(size_t i) {
        std::lock_guard lk(mu_);
        return i < conns_.size() && conns_[i]->peerClosed;
    }

    // Writes all bytes to connection i; false on failure.
    bool Send(size_t i, std::string_view data) {
        const Sock fd = fdOf(i);
        size_t done = 0;
        while (done < data.size()) {
            const auto n = dnet::sys::Send(fd, data.data() + done, data.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Closes connection i from the server side (the peer sees an orderly close).
    void CloseConn(size_t i) { dnet::sys::ShutdownBoth(fdOf(i)); }
    // Reads up to n bytes from connection i (for servers made with readData false).
    std::string ReadSome(size_t i, size_t n) {
        std::string b(n, '\0');
        const auto r = dnet::sys::Recv(fdOf(i), b.data(), n);
        b.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return b;
    }

private:
    struct Conn {
        Sock fd = dnet::sys::kNoSock;
        Clock::time_point acceptedAt;
        std::string total;
        std::vector<Chunk> chunks;
        bool peerClosed = false;
        std::thread reader;
    };

    Sock fdOf(size_t i) {
        std::lock_guard lk(mu_);
        return conns_.at(i)->fd;
    }

    void acceptLoop() {
        dnet::sys::PollFd p[2] = {{lfd_, dnet::sys::kIn, 0}, {wake_.rd, dnet::sys::kIn, 0}};
        while (!stop_) {
            if (dnet::sys::Poll(p, 2, -1) < 0) continue;
            if (p[1].revents != 0) break;
            const Sock fd = dnet::sys::Accept(lfd_, false);
            if (fd == dnet::sys::kNoSock) continue;
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->acceptedAt = Clock::now();
            Conn* raw = c.get();
            std::function<void(int, Sock)> onAccept;
            size_t index;
            {
                std::lock_guard lk(mu_);
                index = conns_.size();
                conns_.push_back(std::move(c));
                onAccept = onAccept_;
            }
            if (onAccept) onAccept(static_cast<int>(index), fd);
            if (readData_) {
                std::lock_guard lk(mu_);
                raw->reader = std::thread([this, raw] { readLoop(raw); });
            }
            cv_.notify_all();
        }
    }

    void readLoop(Conn* c) {
        char buf[4096];
        for (;;) {
            const auto n = dnet::sys::Recv(c->fd, buf, sizeof buf);
            std::lock_guard lk(mu_);
            if (n <= 0) {
                c->peerClosed = true;
                cv_.notify_all();
                return;
            }
            c->total.append(buf, static_cast<size_t>(n));
            c->chunks.push_back({Clock::now(), std::string(buf, static_cast<size_t>(n))});
            cv_.notify_all();
        }
    }

    const bool readData_;
    Sock lfd_ = dnet::sys::kNoSock;
    dnet::sys::WakePair wake_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Conn>> conns_;  // guarded by mu_
    std::function<void(int, Sock)> onAccept_;   // guarded by mu_
};

// A port on 127.0.0.1 where nothing listens: bound once, then released.
inline uint16_t UnusedLoopbackPort() {
    const Sock fd = dnet::sys::Open(AF_INET, SOCK_STREAM, 0, false);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    dnet::sys::Close(fd);
    return ntohs(a.sin_port);
}

}  // namespace nwtest
