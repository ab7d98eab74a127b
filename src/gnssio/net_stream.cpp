#include "gnssio/net_stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include "dnet/sys.hpp"
#include "gnssio/tls_roots.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left(Clock::time_point until) {
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return d.count() > 0 ? d : std::chrono::milliseconds(0);
}

std::string sysErr(int err) {
    switch (err) {
        case ECONNREFUSED:
            return "connection refused";
        case ECONNRESET:
            return "connection reset by peer";
        case ETIMEDOUT:
            return "timed out";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "no route to host";
        case EPIPE:
            return "connection closed by peer";
        default:
            return dnet::sys::ErrorText(err);
    }
}

// The first queued OpenSSL error in words, or fallback.
std::string sslErr(const char* fallback) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return fallback;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    // "error:0A000086:SSL routines::certificate verify failed": the words after the last ':'.
    std::string s(buf);
    const size_t p = s.rfind(':');
    return p == std::string::npos ? s : s.substr(p + 1);
}

}  // namespace

StopSignal::StopSignal() {
    dnet::sys::WakePair p;
    if (dnet::sys::MakeWakePair(&p)) {
        rd_ = p.rd;
        wr_ = p.wr;
    }
}

StopSignal::~StopSignal() {
    dnet::sys::WakePair p{rd_, wr_};
    dnet::sys::CloseWakePair(&p);
}

void StopSignal::Stop() {
    if (wr_ < 0) return;
    // One byte is enough: nobody reads it, so the channel stays readable.
    if (!Stopped()) dnet::sys::Wake({rd_, wr_});
}

bool StopSignal::Stopped() const {
    dnet::sys::PollFd p{rd_, dnet::sys::kIn, 0};
    return dnet::sys::Poll(&p, 1, 0) > 0;
}

bool StopSignal::WaitFor(std::chrono::nanoseconds d) const {
    const auto until = Clock::now() + d;
    for (;;) {
        dnet::sys::PollFd p{rd_, dnet::sys::kIn, 0};
        const auto ms = left(until);
        const int n = dnet::sys::Poll(&p, 1, static_cast<int>(ms.count()));
        if (n > 0) return true;
        if (n == 0 && Clock::now() >= until) return false;
    }
}

bool SplitHostPort(std::string_view address, std::string* host, std::string* port) {
    size_t colon;
    if (!address.empty() && address.front() == '[') {
        const size_t close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() ||
            address[close + 1] != ':') {
            return false;
        }
        *host = std::string(address.substr(1, close - 1));
        colon = close + 1;
    } else {
        colon = address.rfind(':');
        if (colon == std::string_view::npos) return false;
        *host = std::string(address.substr(0, colon));
    }
    *port = std::string(address.substr(colon + 1));
    return !port->empty();
}

NetStream::~NetStream() {
    if (ssl_ != nullptr) {
        // A close_notify is polite but must not block on a dead peer.
        (void)SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    dnet::sys::Close(fd_);
}

std::string NetStream::wait(short events, std::chrono::milliseconds timeout) {
    dnet::sys::PollFd p[2] = {{fd_, events, 0}, {stop_.Fd(), dnet::sys::kIn, 0}};
    const auto until = Clock::now() + timeout;
    for (;;) {
        const int ms = timeout.count() > 0 ? static_cast<int>(left(until).count()) : -1;
        const int n = dnet::sys::Poll(p, 2, ms);
        if (n < 0) {
            if (dnet::sys::LastError() == EINTR) continue;
            return sysErr(dnet::sys::LastError());
        }
        if (p[1].revents != 0) return "stopped";
        if (n == 0) {
            if (timeout.count() > 0 && Clock::now() >= until) return "timed out";
            continue;
        }
        return "";
    }
}

utils::Result<std::unique_ptr<NetStream>> NetStream::Dial(std::string_view address,
                                                          const TlsOptions& tls,
                                                          const StopSignal& stop,
                                                          std::chrono::milliseconds timeout) {
    using R = utils::Result<std::unique_ptr<NetStream>>;
    std::string host, port;
    if (!SplitHostPort(address, &host, &port) || host.empty()) {
        return R{nullptr, utils::Errorf("address %q is not host:port", address)};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const dnet::sys::Lookup found = dnet::sys::Resolve(host.c_str(), port.c_str(), hints);
    if (found.fail != dnet::sys::LookupFail::kNone) {
        return R{nullptr, utils::Errorf("host %s not found (%s)", host, found.why)};
    }
    addrinfo* res = found.list;
    const auto until = Clock::now() + timeout;
    std::string lastErr = "no address";
    std::unique_ptr<NetStream> s;
    for (addrinfo* ai = res; ai != nullptr && !s; ai = ai->ai_next) {
        const dnet::sys::Sock fd =
            dnet::sys::Open(ai->ai_family, ai->ai_socktype, ai->ai_protocol, true);
        if (fd == dnet::sys::kNoSock) {
            lastErr = sysErr(dnet::sys::LastError());
            continue;
        }
        std::unique_ptr<NetStream> c(new NetStream(fd, stop));
        const int cerr =
            dnet::sys::Connect(fd, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen));
        if (cerr != 0) {
            if (cerr != EINPROGRESS) {
                lastErr = sysErr(cerr);
                continue;
            }
            const std::string w =
                c->wait(dnet::sys::kOut, std::max(left(until), std::chrono::milliseconds(1)));
            if (!w.empty()) {
                lastErr = w;
                if (w == "stopped") break;
                continue;
            }
            const int err = dnet::sys::PendingError(fd);
            if (err != 0) {
                lastErr = sysErr(err);
                continue;
            }
        }
        dnet::sys::SetNoDelay(fd);
        s = std::move(c);
    }
    ::freeaddrinfo(res);
    if (!s) return R{nullptr, utils::Error(lastErr)};
    if (!tls.enabled) return R{std::move(s), {}};

    s->ctx_ = SSL_CTX_new(TLS_client_method());
    if (s->ctx_ == nullptr) return R{nullptr, utils::Error("TLS: " + sslErr("no context"))};
    SSL_CTX_set_min_proto_version(s->ctx_, TLS1_2_VERSION);
    if (!tls.insecure) {
        SSL_CTX_set_verify(s->ctx_, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_set_default_verify_paths(s->ctx_) != 1) {
            return R{nullptr, utils::Error("TLS: cannot read the system's certificate store")};
        }
        AddSystemRoots(SSL_CTX_get_cert_store(s->ctx_));
    }
    s->ssl_ = SSL_new(s->ctx_);
    if (s->ssl_ == nullptr) return R{nullptr, utils::Error("TLS: " + sslErr("no session"))};
    // OpenSSL takes the socket as an int on every platform; Windows socket handles fit.
    SSL_set_fd(s->ssl_, static_cast<int>(s->fd_));
    // The name goes out for virtual hosting (not for an address literal) and is checked against
    // the certificate.
    in6_addr a6;
    in_addr a4;
    const bool literal = ::inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
                         ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
    if (!literal) SSL_set_tlsext_host_name(s->ssl_, host.c_str());
    if (!tls.insecure) {
        X509_VERIFY_PARAM* p = SSL_get0_param(s->ssl_);
        X509_VERIFY_PARAM_set_hostflags(p, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(p, host.c_str())
                               : X509_VERIFY_PARAM_set1_host(p, host.c_str(), host.size());
        if (ok != 1) return R{nullptr, utils::Error("TLS: cannot set the name to check")};
    }
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(s->ssl_);
        if (r == 1) break;
        const int e = SSL_get_error(s->ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            const auto ms = left(until);
            if (ms.count() == 0) return R{nullptr, utils::Error("TLS handshake timed out")};
            const std::string w =
                s->wait(e == SSL_ERROR_WANT_READ ? dnet::sys::kIn : dnet::sys::kOut, ms);
            if (!w.empty()) return R{nullptr, utils::Error("TLS handshake: " + w)};
            continue;
        }
        const long v = SSL_get_verify_result(s->ssl_);
        if (v != X509_V_OK) {
            return R{nullptr, utils::Errorf("TLS: certificate of %s refused: %s", host,
                                            X509_verify_cert_error_string(v))};
        }
        return R{nullptr, utils::Error("TLS handshake failed: " + sslErr(e == SSL_ERROR_SYSCALL
                                                                             ? "connection closed"
                                                                             : "protocol error"))};
    }
    return R{std::move(s), {}};
}

utils::Result<size_t> NetStream::Read(std::span<uint8_t> buf, std::chrono::milliseconds idle) {
    for (;;) {
        if (ssl_ == nullptr) {
            const std::ptrdiff_t n = dnet::sys::Recv(fd_, buf.data(), buf.size());
            if (n >= 0) return {static_cast<size_t>(n), {}};
            const int err = dnet::sys::LastError();
            if (err == EINTR) continue;
            if (err != EAGAIN && err != EWOULDBLOCK) return {0, utils::Error(sysErr(err))};
            const std::string w = wait(dnet::sys::kIn, idle);
            if (!w.empty()) return {0, utils::Error(w)};
            continue;
        }
        int n, e;
        {
            std::lock_guard lk(sslMu_);
            ERR_clear_error();
            n = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
            e = SSL_get_error(ssl_, n);
        }
        if (n > 0) return {static_cast<size_t>(n), {}};
        if (e == SSL_ERROR_ZERO_RETURN) return {0, {}};
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            const std::string w =
                wait(e == SSL_ERROR_WANT_READ ? dnet::sys::kIn : dnet::sys::kOut, idle);
            if (!w.empty()) return {0, utils::Error(w)};
            continue;
        }
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            // Closed without close_notify: many casters do so; the bytes so far are whole.
            return {0, {}};
        }
        return {0, utils::Error("TLS: " + sslErr("read failed"))};
    }
}

utils::Error NetStream::Write(std::span<const uint8_t> buf) {
    size_t off = 0;
    while (off < buf.size()) {
        const auto rest = buf.subspan(off);
        if (ssl_ == nullptr) {
            const std::ptrdiff_t n = dnet::sys::Send(fd_, rest.data(), rest.size());
            if (n >= 0) {
                off += static_cast<size_t>(n);
                continue;
            }
            const int err = dnet::sys::LastError();
            if (err == EINTR) continue;
            if (err != EAGAIN && err != EWOULDBLOCK) return utils::Error(sysErr(err));
            const std::string w = wait(dnet::sys::kOut, std::chrono::seconds(30));
            if (!w.empty()) return utils::Error(w);
            continue;
        }
        int n, e;
        {
            std::lock_guard lk(sslMu_);
            ERR_clear_error();
            n = SSL_write(ssl_, rest.data(), static_cast<int>(rest.size()));
            e = SSL_get_error(ssl_, n);
        }
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            const std::string w = wait(e == SSL_ERROR_WANT_READ ? dnet::sys::kIn : dnet::sys::kOut,
                                       std::chrono::seconds(30));
            if (!w.empty()) return utils::Error(w);
            continue;
        }
        return utils::Error("TLS: " + sslErr("write failed"));
    }
    return {};
}

}  // namespace gnssio
