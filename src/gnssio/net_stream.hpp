// A client byte stream to host:port, plain TCP or TLS, whose every wait also ends when a stop is
// requested (from any thread). Errors are short texts for people ("connection refused",
// "certificate verify failed: self-signed certificate", "timed out").
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "utils/fmt/error.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace gnssio {

// Wakes every wait of the streams that share it; a stopped signal stays stopped.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    void Stop();
    bool Stopped() const;
    // Readable once stopped; for dnet::sys::Poll.
    std::intptr_t Fd() const { return rd_; }
    // Waits up to d; true when stopped.
    bool WaitFor(std::chrono::nanoseconds d) const;

private:
    std::intptr_t rd_ = -1;
    std::intptr_t wr_ = -1;
};

struct TlsOptions {
    bool enabled = false;
    bool insecure = false;  // no certificate or host-name check
};

class NetStream {
public:
    ~NetStream();
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    // Connects (and, with TLS, shakes hands and verifies the peer) within timeout.
    static utils::Result<std::unique_ptr<NetStream>> Dial(std::string_view address,
                                                          const TlsOptions& tls,
                                                          const StopSignal& stop,
                                                          std::chrono::milliseconds timeout);

    // Some bytes (at least one); 0 with no error when the peer closed the stream in order; the
    // error "stopped" after a stop request, "timed out" after idle (zero: wait for ever).
    utils::Result<size_t> Read(std::span<uint8_t> buf, std::chrono::milliseconds idle);
    // The whole buffer, or an error. May run beside Read on another thread.
    utils::Error Write(std::span<const uint8_t> buf);
    bool Tls() const { return ssl_ != nullptr; }

private:
    NetStream(std::intptr_t fd, const StopSignal& stop) : fd_(fd), stop_(stop) {}
    // Waits for the socket (dnet::sys::kIn / kOut) or the stop; an error text or "".
    std::string wait(short events, std::chrono::milliseconds timeout);

    std::intptr_t fd_;
    const StopSignal& stop_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    // One reader and one writer may use the stream at once; a TLS session takes one call at a
    // time.
    std::mutex sslMu_;
};

// "host:port" split; "[v6]:port" too. False when there is no port.
bool SplitHostPort(std::string_view address, std::string* host, std::string* port);

}  // namespace gnssio
