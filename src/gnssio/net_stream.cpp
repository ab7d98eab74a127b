#include "gnssio/net_stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
            return std::strerror(err);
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
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

StopSignal::~StopSignal() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
}

void StopSignal::Stop() {
    if (fds_[1] < 0) return;
    const char c = 1;
    // One byte is enough: nobody reads it, so the pipe stays readable.
    if (!Stopped()) (void)!::write(fds_[1], &c, 1);
}

bool StopSignal::Stopped() const {
    pollfd p{fds_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

bool StopSignal::WaitFor(std::chrono::nanoseconds d) const {
    const auto until = Clock::now() + d;
    for (;;) {
        pollfd p{fds_[0], POLLIN, 0};
        const auto ms = left(until);
        const int n = ::poll(&p, 1, static_cast<int>(ms.count()));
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
    if (fd_ >= 0) ::close(fd_);
}

std::string NetStream::wait(short events, std::chrono::milliseconds timeout) {
    pollfd p[2] = {{fd_, events, 0}, {stop_.Fd(), POLLIN, 0}};
    const auto until = Clock::now() + timeout;
    for (;;) {
        const int ms = timeout.count() > 0 ? static_cast<int>(left(until).count()) : -1;
        const int n = ::poll(p, 2, ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysErr(errno);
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
    addrinfo* res = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (gai != 0) {
        return R{nullptr, utils::Errorf("host %s not found (%s)", host, ::gai_strerror(gai))};
    }
    const auto until = Clock::now() + timeout;
    std::string lastErr = "no address";
    std::unique_ptr<NetStream> s;
    for (addrinfo* ai = res; ai != nullptr && !s; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                ai->ai_protocol);
        if (fd < 0) {
            lastErr = sysErr(errno);
            continue;
        }
        std::unique_ptr<NetStream> c(new NetStream(fd, stop));
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastErr = sysErr(errno);
                continue;
            }
            const std::string w =
                c->wait(POLLOUT, std::max(left(until), std::chrono::milliseconds(1)));
            if (!w.empty()) {
                lastErr = w;
                if (w == "stopped") break;
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                lastErr = sysErr(err);
                continue;
            }
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
    }
    s->ssl_ = SSL_new(s->ctx_);
    if (s->ssl_ == nullptr) return R{nullptr, utils::Error("TLS: " + sslErr("no session"))};
    SSL_set_fd(s->ssl_, s->fd_);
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
            const std::string w = s->wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, ms);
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
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n >= 0) return {static_cast<size_t>(n), {}};
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, utils::Error(sysErr(errno))};
            const std::string w = wait(POLLIN, idle);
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
            const std::string w = wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, idle);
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
            const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n >= 0) {
                off += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return utils::Error(sysErr(errno));
            const std::string w = wait(POLLOUT, std::chrono::seconds(30));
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
            const std::string w =
                wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, std::chrono::seconds(30));
            if (!w.empty()) return utils::Error(w);
            continue;
        }
        return utils::Error("TLS: " + sslErr("write failed"));
    }
    return {};
}

}  // namespace gnssio
