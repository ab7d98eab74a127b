/*
 * Opens blocking TCP connections and wraps each connected descriptor in a TcpConn that reads,
 * writes and closes it. DialTCP checks the network name and the host:port text, resolves it with
 * getaddrinfo, and tries each returned address in turn. It hands the first connected descriptor to
 * TcpConn, which records both ends' address text once so that later error messages can name them.
 * Close only shuts the socket down and sets closed_, and the descriptor stays open until the
 * destructor. A thread still blocked in Read therefore wakes up and reports a closed connection
 * instead of touching a descriptor number that may already be reused.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "dnet/socket.hpp"
#include "utils/fmt/fmt.hpp"

namespace dnet {

namespace {

// Formats an IPv4 end as "a.b.c.d:port" and an IPv6 end as "[addr]:port", where the brackets keep
// the port's colon apart from the address's colons; any other family yields "". INET6_ADDRSTRLEN
// holds the longer of the two texts.
std::string sockaddrText(const sockaddr_storage& ss) {
    char host[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        return utils::Sprintf("%s:%d", host, ntohs(a->sin_port));
    }
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        return utils::Sprintf("[%s]:%d", host, ntohs(a->sin6_port));
    }
    return {};
}

// Names the local end with getsockname or, when peer is set, the remote end with getpeername; a
// failing call, such as getpeername on a socket that is not connected, gives "".
std::string endText(int fd, bool peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                        : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return rc == 0 ? sockaddrText(ss) : std::string();
}

// Splits "host:port" or "[host]:port"; false when there is no port separator.
bool splitHostPort(std::string_view address, std::string* host, std::string* port) {
    // The last colon is the separator, so "[::1]:2101" gives host "::1" and port "2101"; the
    // brackets are stripped only when both are present, and an empty host or port is still
    // returned.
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
int connectFd(int fd, const sockaddr* addr, socklen_t len) {
    if (::connect(fd, addr, len) == 0) return 0;
    if (errno != EINTR) return errno;
    // POLLOUT is reported once the connection attempt has finished, whether it succeeded or not;
    // SO_ERROR then holds its outcome, 0 on success.
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    int soErr = 0;
    socklen_t soLen = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &soLen) != 0) return errno;
    return soErr;
}

// Turns a getaddrinfo code into the short reason shown to people; why is the resolver's own text
// and is used only for codes without a fixed wording. EAI_NODATA is guarded because not every
// system defines it.
std::string lookupReason(int gai, const std::string& why) {
    switch (gai) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
        case EAI_FAIL:
            return "host not found";
        case EAI_AGAIN:
            return "host name lookup failed for now (no answer from the name server)";
        case EAI_SERVICE:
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
        default: {
            // Lowers the first letter of strerror's text, so a text such as "Connection reset by
            // peer" reads "connection reset by peer", like the fixed cases above.
            std::string why = std::strerror(err);
            if (!why.empty())
                why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
            return why;
        }
    }
}

}  // namespace

// Both end texts are taken once here, while the socket is connected, so errors after Close or a
// reset can still name the ends.
TcpConn::TcpConn(int fd) : fd_(fd), local_(endText(fd, false)), remote_(endText(fd, true)) {}

// This is the only place the descriptor is closed; Close only shuts it down, so a thread still
// inside recv or send keeps a valid descriptor until the owner goes away.
TcpConn::~TcpConn() { ::close(fd_); }

// Builds "op tcp local->remote: reason". Once Close has run, the reason is always the
// closed-connection text whatever err is, which is why Read and Write can pass 0.
std::string TcpConn::opError(const char* op, int err) const {
    const std::string reason = closed_.load() ? std::string("use of closed network connection")
                                              : std::string(std::strerror(err));
    return utils::Sprintf("%s tcp %s->%s: %s", op, local_, remote_, reason);
}

utils::Result<size_t> TcpConn::Read(std::span<uint8_t> buf) {
    for (;;) {
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n > 0) return {static_cast<size_t>(n), {}};
        // recv returns 0 both at the peer's end of stream and after Close's shutdown wakes a
        // blocked receive; closed_ tells the two apart.
        if (n == 0) {
            if (closed_.load()) return {0, utils::Error(opError("read", 0))};
            return {0, utils::Error("EOF")};
        }
        if (errno == EINTR) continue;
        // With a read time-out set by SetReadTimeout, an expired wait fails with EAGAIN or
        // EWOULDBLOCK. It is returned as zero bytes with no error, so callers must treat 0 without
        // an error as a time-out, not as end of stream.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !closed_.load()) return {0, {}};
        return {0, utils::Error(opError("read", errno))};
    }
}

void TcpConn::SetReadTimeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    // For example, 1500 ms becomes tv_sec 1 and tv_usec 500000; zero leaves both fields 0, which
    // makes receives wait without limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

utils::Result<size_t> TcpConn::Write(std::span<const uint8_t> buf) {
    // Loops until every byte is sent, because send may take fewer; on failure the count already
    // sent is returned with the error. closed_ is checked before each send, so a write after Close
    // fails at once with the closed-connection text.
    size_t done = 0;
    while (done < buf.size()) {
        if (closed_.load()) return {done, utils::Error(opError("write", 0))};
        // MSG_NOSIGNAL makes a send to a peer that has gone away fail with EPIPE instead of
        // raising SIGPIPE.
        const ssize_t n = ::send(fd_, buf.data() + done, buf.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {done, utils::Error(opError("write", errno))};
        }
        done += static_cast<size_t>(n);
    }
    return {done, {}};
}

void TcpConn::Close() {
    // exchange makes only the first call shut the socket down; SHUT_RDWR wakes a thread blocked in
    // Read, whose recv then returns 0.
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

// reason receives a short text for people, while the returned error carries the detailed message;
// a null reason is pointed at a local string so every path can assign it.
utils::Result<std::shared_ptr<TcpConn>> DialTCP(std::string_view network, std::string_view address,
                                                std::string* reason) {
    std::string ignored;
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
        // Only all-digit ports are range-checked; a name such as "http" goes on to getaddrinfo as
        // a service name. Testing the length before stoi keeps a long digit string from
        // overflowing int, which would make stoi throw.
        return {nullptr, utils::Errorf("dial tcp: address %s: invalid port", address)};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    // An empty host is passed as null, and with no AI_PASSIVE in hints getaddrinfo then gives the
    // loopback addresses, so ":2101" dials this machine.
    const int gai =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (gai != 0) {
        // For EAI_SYSTEM the cause is in errno rather than in the gai code.
        const std::string why = gai == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(gai);
        *reason = lookupReason(gai, why);
        return {nullptr, utils::Errorf("dial tcp: lookup %s: %s", address, why)};
    }
    // lastErr keeps the error of the last address tried, so the reported reason is that of the
    // final failure; ECONNREFUSED stands only if no address was tried.
    int lastErr = ECONNREFUSED;
    std::shared_ptr<TcpConn> conn;
    // Addresses are tried in the resolver's order; the loop stops at the first that connects, and
    // each failed descriptor is closed before the next try.
    for (addrinfo* ai = list; ai != nullptr && !conn; ai = ai->ai_next) {
        // SOCK_CLOEXEC keeps the descriptor out of child processes from the moment it exists.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        const int err = connectFd(fd, ai->ai_addr, ai->ai_addrlen);
        if (err != 0) {
            lastErr = err;
            ::close(fd);
            continue;
        }
        // Small writes such as the position report should leave at once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conn = std::make_shared<TcpConn>(fd);
    }
    ::freeaddrinfo(list);
    if (!conn) {
        *reason = connectReason(lastErr);
        return {nullptr,
                utils::Errorf("dial tcp %s: connect: %s", address, std::strerror(lastErr))};
    }
    return {std::move(conn), {}};
}

}  // namespace dnet
