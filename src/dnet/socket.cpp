/*
 * Wraps a blocking stream socket through the sys layer. DialTCP checks the network and address,
 * resolves the host, tries each resolved address until one connects and wraps that descriptor in a
 * TcpConn. TcpConn owns the descriptor until destruction and records Close in the atomic closed_,
 * which turns later read and write failures into the closed-connection text. Each dial failure
 * yields two texts: a detailed error and a short reason derived from the lookup failure or the
 * connect errno.
 */
#include "dnet/socket.hpp"

#include <cctype>
#include <cerrno>

#include "dnet/sys.hpp"
#include "utils/fmt/fmt.hpp"

namespace dnet {

namespace {

// Splits "host:port" or "[host]:port"; false when there is no port separator.
bool splitHostPort(std::string_view address, std::string* host, std::string* port) {
    // rfind takes the last colon, so "[::1]:2101" gives host "::1" and port "2101"; ":2101" gives
    // an empty host and "host:" an empty port.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view h = address.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    *host = std::string(h);
    *port = std::string(address.substr(colon + 1));
    return true;
}

// A blocking connect; 0 or the errno value. An interrupted connect goes on in the background,
// so it is awaited rather than restarted.
int connectFd(sys::Sock fd, const sockaddr* addr, socklen_t len) {
    // A connect that succeeds or fails at once returns here; only EINTR falls through to the wait
    // below.
    const int err = sys::Connect(fd, addr, len);
    if (err != EINTR) return err;
    sys::PollFd p{fd, sys::kOut, 0};
    // A timeout of -1 waits without limit; the wait is retried on EINTR and any other poll error
    // becomes the result.
    while (sys::Poll(&p, 1, -1) < 0) {
        if (sys::LastError() != EINTR) return sys::LastError();
    }
    return sys::PendingError(fd);
}

// Unknown failure kinds keep the resolver's own text after a fixed prefix.
std::string lookupReason(sys::LookupFail fail, const std::string& why) {
    switch (fail) {
        case sys::LookupFail::kNotFound:
            return "host not found";
        case sys::LookupFail::kAgain:
            return "host name lookup failed for now (no answer from the name server)";
        case sys::LookupFail::kService:
            return "unknown port";
        default:
            return "host name lookup failed: " + why;
    }
}

std::string connectReason(int err) {
    switch (err) {
        case ECONNREFUSED:
            return "connection refused";
        case ETIMEDOUT:
            return "connection timed out";
        case ENETUNREACH:
            return "network unreachable";
        case EHOSTUNREACH:
            return "host unreachable";
        // Any other errno uses the system text with its first letter lowered, e.g. "Permission
        // denied" becomes "permission denied", in line with the fixed phrases above.
        default: {
            std::string why = sys::ErrorText(err);
            if (!why.empty())
                why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
            return why;
        }
    }
}

}  // namespace

TcpConn::TcpConn(std::intptr_t fd)
    : fd_(fd), local_(sys::EndText(fd, false)), remote_(sys::EndText(fd, true)) {}

TcpConn::~TcpConn() { sys::Close(fd_); }

// After Close every error reads "use of closed network connection" whatever errno was, as in "read
// tcp <local>-><remote>: use of closed network connection".
std::string TcpConn::opError(const char* op, int err) const {
    const std::string reason =
        closed_.load() ? std::string("use of closed network connection") : sys::ErrorText(err);
    return utils::Sprintf("%s tcp %s->%s: %s", op, local_, remote_, reason);
}

// Recv gives bytes, 0 for a peer close (or after Close, since a shutdown also makes it return 0),
// or a failure with errno; EAGAIN or EWOULDBLOCK come from the receive time-out and map to 0 bytes
// without error unless the socket was closed.
utils::Result<size_t> TcpConn::Read(std::span<uint8_t> buf) {
    for (;;) {
        const std::ptrdiff_t n = sys::Recv(fd_, buf.data(), buf.size());
        if (n > 0) return {static_cast<size_t>(n), {}};
        if (n == 0) {
            if (closed_.load()) return {0, utils::Error(opError("read", 0))};
            return {0, utils::Error("EOF")};
        }
        const int err = sys::LastError();
        if (err == EINTR) continue;
        if ((err == EAGAIN || err == EWOULDBLOCK) && !closed_.load()) return {0, {}};
        return {0, utils::Error(opError("read", err))};
    }
}

void TcpConn::SetReadTimeout(std::chrono::milliseconds timeout) {
    sys::SetRecvTimeout(fd_, timeout.count());
}

// Loops because Send may take only part of the buffer; closed_ is checked before each Send, so a
// write after Close stops with the bytes done so far.
utils::Result<size_t> TcpConn::Write(std::span<const uint8_t> buf) {
    size_t done = 0;
    while (done < buf.size()) {
        if (closed_.load()) return {done, utils::Error(opError("write", 0))};
        const std::ptrdiff_t n = sys::Send(fd_, buf.data() + done, buf.size() - done);
        if (n < 0) {
            const int err = sys::LastError();
            if (err == EINTR) continue;
            return {done, utils::Error(opError("write", err))};
        }
        done += static_cast<size_t>(n);
    }
    return {done, {}};
}

// exchange lets only the first call shut down; the descriptor is closed in the destructor, so a
// concurrent Read or Write never uses a reused number.
void TcpConn::Close() {
    if (!closed_.exchange(true)) sys::ShutdownBoth(fd_);
}

utils::Result<std::shared_ptr<TcpConn>> DialTCP(std::string_view network, std::string_view address,
                                                std::string* reason) {
    std::string ignored;
    // Pointed at a local when null, so every path below can assign it.
    if (reason == nullptr) reason = &ignored;
    if (network != "tcp") {
        *reason = "unknown network " + std::string(network);
        return {nullptr,
                utils::Errorf("dial %s %s: unknown network %s", network, address, network)};
    }
    std::string host, port;
    if (!splitHostPort(address, &host, &port)) {
        *reason = address.empty() ? "no caster address" : "no port in the caster address";
        return {nullptr, utils::Errorf("dial tcp: address %s: missing port in address", address)};
    }
    // getaddrinfo would take 70000 as 70000 - 65536.
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos &&
        (port.size() > 5 || std::stoi(port) > 65535)) {
        *reason = "port " + port + " is not in 1-65535";
        // Reached for "70000" (five digits but above 65535) and for "123456" (length alone, before
        // stoi can overflow); named ports go on to the resolver.
        return {nullptr, utils::Errorf("dial tcp: address %s: invalid port", address)};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // An empty host is passed as null.
    const sys::Lookup found =
        sys::Resolve(host.empty() ? nullptr : host.c_str(), port.c_str(), hints);
    if (found.fail != sys::LookupFail::kNone) {
        *reason = lookupReason(found.fail, found.why);
        return {nullptr, utils::Errorf("dial tcp: lookup %s: %s", address, found.why)};
    }
    // Stays ECONNREFUSED only when the resolved list is empty.
    int lastErr = ECONNREFUSED;
    std::shared_ptr<TcpConn> conn;
    // Stops at the first address that connects; each failed socket is closed and its errno kept,
    // so the reason reports the last address tried.
    for (addrinfo* ai = found.list; ai != nullptr && !conn; ai = ai->ai_next) {
        const sys::Sock fd = sys::Open(ai->ai_family, ai->ai_socktype, ai->ai_protocol, false);
        if (fd == sys::kNoSock) {
            lastErr = sys::LastError();
            continue;
        }
        const int err = connectFd(fd, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen));
        if (err != 0) {
            lastErr = err;
            sys::Close(fd);
            continue;
        }
        // Small writes such as the position report should leave at once.
        sys::SetNoDelay(fd);
        conn = std::make_shared<TcpConn>(fd);
    }
    ::freeaddrinfo(found.list);
    // With no connection the last errno decides both the short reason and the error text.
    if (!conn) {
        *reason = connectReason(lastErr);
        return {nullptr,
                utils::Errorf("dial tcp %s: connect: %s", address, sys::ErrorText(lastErr))};
    }
    return {std::move(conn), {}};
}

}  // namespace dnet
