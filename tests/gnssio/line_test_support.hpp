// Helpers of the working-line tests: a temporary folder, a listener that records a line's events
// and lets a test wait on them, and loopback sockets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "dnet/sys.hpp"
#include "gnssio/comm.hpp"
#include "gnssio/registry.hpp"
#include "support/temp_dir.hpp"

namespace gnssio::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end;
// dir / "a/b" is a path inside it.
class TempDir {
public:
    TempDir() : path_(testsupport::MakeTempDir("nw-lines-")) {
        if (path_.empty()) ADD_FAILURE() << "no temporary folder";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

private:
    std::filesystem::path path_;
};

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Every byte value, then a pseudo-random tail: a stream that text handling would damage.
inline std::vector<uint8_t> BinaryPattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> out(n);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) {
        out[i] = i < 256 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(rng());
    }
    return out;
}

// Records a line's events; tests wait on them with a generous bound.
class RecordingListener final : public I_CommListener {
public:
    void OnConnect(I_Comm*) override {
        bump([this] { ++connects_; });
    }
    void OnDisconnect(I_Comm*) override {
        bump([this] { ++disconnects_; });
    }
    void OnReceive(I_Comm*, std::span<const uint8_t> data) override {
        bump([&] {
            data_.insert(data_.end(), data.begin(), data.end());
            ++blocks_;
        });
    }

    // Waits until pred (called under the lock with this listener) holds.
    bool WaitFor(const std::function<bool(const RecordingListener&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [&] { return pred(*this); });
    }
    bool WaitBytes(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitFor([n](const RecordingListener& l) { return l.data_.size() >= n; }, limit);
    }
    bool WaitConnects(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitFor([n](const RecordingListener& l) { return l.connects_ >= n; }, limit);
    }
    bool WaitDisconnects(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitFor([n](const RecordingListener& l) { return l.disconnects_ >= n; }, limit);
    }
    std::vector<uint8_t> Data() const {
        std::lock_guard lk(mu_);
        return data_;
    }
    int Connects() const {
        std::lock_guard lk(mu_);
        return connects_;
    }
    int Disconnects() const {
        std::lock_guard lk(mu_);
        return disconnects_;
    }
    int Blocks() const {
        std::lock_guard lk(mu_);
        return blocks_;
    }

    // Read under the lock inside WaitFor predicates.
    std::vector<uint8_t> data_;
    int connects_ = 0, disconnects_ = 0, blocks_ = 0;

private:
    template <class F>
    void bump(F&& f) {
        {
            std::lock_guard lk(mu_);
            f();
        }
        cv_.notify_all();
    }
    mutable std::mutex mu_;
    std::condition_variable cv_;
};

// The line a command creates, as its kind; the test fails when it is not.
template <class Line>
std::shared_ptr<Line> MakeLine(const std::string& cmd) {
    auto r = CreateCommFromCmdLine(cmd);
    EXPECT_FALSE(r.err) << cmd << ": " << r.err.Message();
    auto line = std::dynamic_pointer_cast<Line>(r.value);
    EXPECT_NE(line, nullptr) << cmd;
    return line;
}

}  // namespace gnssio::testing

namespace gnssio::testing {

using Sock = dnet::sys::Sock;

// A blocking client socket on 127.0.0.1:port; kNoSock when the connect fails. rcvbuf > 0 sets a
// small receive buffer, for a client that is meant to fall behind.
inline Sock ConnectLoopback(int port, int rcvbuf = 0) {
    const Sock fd = dnet::sys::Open(AF_INET, SOCK_STREAM, 0, false);
    if (fd == dnet::sys::kNoSock) return dnet::sys::kNoSock;
    if (rcvbuf > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf),
                     sizeof rcvbuf);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (dnet::sys::Connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        dnet::sys::Close(fd);
        return dnet::sys::kNoSock;
    }
    return fd;
}

inline void CloseSock(Sock fd) { dnet::sys::Close(fd); }

// Ends the sending direction only: the peer reads to the end while this side can still read.
inline void ShutdownWrite(Sock fd) {
#ifdef _WIN32
    ::shutdown(fd, SD_SEND);
#else
    ::shutdown(static_cast<int>(fd), SHUT_WR);
#endif
}

// Windows has no FIFOs, and symbolic links there need a privilege a test cannot count on.
// On Windows a folder cannot be removed while a file in it is open.
#ifdef _WIN32
inline constexpr bool kFifosAndSymlinks = false;
inline constexpr bool kOpenFilesPinTheirFolder = true;
inline bool MakeFifo(const std::string&) { return false; }
#else
inline constexpr bool kFifosAndSymlinks = true;
inline constexpr bool kOpenFilesPinTheirFolder = false;
inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }
#endif

// Sets (or, with nullptr, removes) an environment variable of this process.
inline void SetEnvVar(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value ? value : "");
#else
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

// Reads until n bytes came, the peer closed, or nothing arrived for `quiet`.
inline std::vector<uint8_t> ReadBytes(Sock fd, size_t n,
                                      std::chrono::milliseconds quiet = std::chrono::seconds(20)) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(64 * 1024);
    while (out.size() < n) {
        dnet::sys::PollFd p{fd, dnet::sys::kIn, 0};
        if (dnet::sys::Poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
        const auto got = dnet::sys::Recv(fd, buf.data(), std::min(buf.size(), n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

// True when the peer closes the connection (reading and discarding what comes before). A reset
// counts as a close too: Windows resets a connection that is closed with data unread.
inline bool WaitPeerClose(Sock fd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::vector<uint8_t> buf(64 * 1024);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        dnet::sys::PollFd p{fd, dnet::sys::kIn, 0};
        if (dnet::sys::Poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        const auto got = dnet::sys::Recv(fd, buf.data(), buf.size());
        if (got <= 0) return true;
    }
}

inline void WriteAll(Sock fd, std::span<const uint8_t> data) {
    size_t off = 0;
    while (off < data.size()) {
        const auto n = dnet::sys::Send(fd, data.data() + off, data.size() - off);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

}  // namespace gnssio::testing
