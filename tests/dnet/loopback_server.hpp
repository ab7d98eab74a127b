// A TCP server on 127.0.0.1 and a port the kernel picks, for tests that must see exactly what a
// client sends or control exactly what it receives. Every accepted connection gets a reader that
// records each received chunk with its arrival time; tests wait on conditions, never on sleeps.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

namespace nwtest {

class LoopbackServer {
public:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point at;
        std::string data;
    };

    // readData false: accepted connections are never read (a peer that does not drain).
    explicit LoopbackServer(bool readData = true) : readData_(readData) {
        lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (lfd_ < 0) throw std::runtime_error("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(lfd_, 16) != 0) {
            ::close(lfd_);
            throw std::runtime_error("bind/listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer() {
        stop_ = true;
        const char b = 1;
        (void)!::write(wake_[1], &b, 1);
        acceptor_.join();
        {
            std::lock_guard lk(mu_);
            for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
        }
        for (auto& c : conns_) {
            if (c->reader.joinable()) c->reader.join();
            ::close(c->fd);
        }
        ::close(lfd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

    // Called on the acceptor thread right after each accept, before the reader starts.
    void SetOnAccept(std::function<void(int index, int fd)> f) {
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
        const int fd = fdOf(i);
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Closes connection i from the server side (the peer sees an orderly close).
    void CloseConn(size_t i) { ::shutdown(fdOf(i), SHUT_RDWR); }
    // Reads up to n bytes from connection i (for servers made with readData false).
    std::string ReadSome(size_t i, size_t n) {
        std::string b(n, '\0');
        const ssize_t r = ::recv(fdOf(i), b.data(), n, 0);
        b.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return b;
    }

private:
    struct Conn {
        int fd = -1;
        Clock::time_point acceptedAt;
        std::string total;
        std::vector<Chunk> chunks;
        bool peerClosed = false;
        std::thread reader;
    };

    int fdOf(size_t i) {
        std::lock_guard lk(mu_);
        return conns_.at(i)->fd;
    }

    void acceptLoop() {
        pollfd p[2] = {{lfd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (!stop_) {
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents != 0) break;
            const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->acceptedAt = Clock::now();
            Conn* raw = c.get();
            std::function<void(int, int)> onAccept;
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
            const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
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
    int lfd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Conn>> conns_;  // guarded by mu_
    std::function<void(int, int)> onAccept_;    // guarded by mu_
};

// A port on 127.0.0.1 where nothing listens: bound once, then released.
inline uint16_t UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace nwtest
