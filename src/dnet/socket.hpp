// The TCP stream socket behind ASyncTcpClientEx: connect, read, write a whole buffer, and a close
// that another thread may request while a read is blocked.
//
// Closing from another thread is a shutdown: it wakes the blocked read, which then fails, and the
// descriptor itself is released only when the last holder drops the connection. A writer that
// holds the connection therefore never writes to a descriptor number that has been reused.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "utils/fmt/error.hpp"

namespace dnet {

class TcpConn {
public:
    // Takes ownership of a connected stream socket.
    explicit TcpConn(std::intptr_t fd);
    ~TcpConn();
    TcpConn(const TcpConn&) = delete;
    TcpConn& operator=(const TcpConn&) = delete;

    // Blocks until at least one byte arrives. An orderly close by the peer is the error "EOF";
    // a read after Close() fails with "... use of closed network connection". With a read
    // time-out set, a read that waited that long without a byte returns 0 bytes and no error.
    utils::Result<size_t> Read(std::span<uint8_t> buf);
    // Time-out of every later Read; zero waits for ever.
    void SetReadTimeout(std::chrono::milliseconds timeout);
    // Writes the whole buffer unless an error stops it; the count says how much went out.
    // Never raises SIGPIPE.
    utils::Result<size_t> Write(std::span<const uint8_t> buf);
    // Shuts the socket down in both directions; safe from any thread, idempotent.
    void Close();

    // "address:port" of the peer and of the local end, as seen at connect time.
    const std::string& RemoteAddr() const { return remote_; }
    const std::string& LocalAddr() const { return local_; }

private:
    std::string opError(const char* op, int err) const;

    const std::intptr_t fd_;
    std::atomic<bool> closed_{false};
    std::string local_;
    std::string remote_;
};

// Connects to "host:port" ("[v6addr]:port" for IPv6 literals) without a time-out of its own,
// trying every address the name resolves to. Only network "tcp" is known. On failure, *reason
// (when given) receives the cause in a few words for people: "connection refused", "host not
// found", "no caster address", ...
utils::Result<std::shared_ptr<TcpConn>> DialTCP(std::string_view network, std::string_view address,
                                                std::string* reason = nullptr);

}  // namespace dnet
