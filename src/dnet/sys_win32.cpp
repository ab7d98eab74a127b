/*
 * Implements the portable socket calls of dnet::sys on Winsock so that callers see the same errno
 * values and texts as on Linux. Each failing call passes its WSAGetLastError code through fromWsa
 * and stores the result in errno, which is what LastError returns, and ErrorText prints the Linux
 * wording for the mapped codes. Open and Resolve start Winsock on first use through Init. Where
 * Winsock behaves differently, as with a pending connect, receive time-outs, a shutdown that
 * leaves a receive blocked, or negative handles in poll, the functions adjust results to the POSIX
 * behaviour. The wake-up channel is a loopback TCP pair.
 */
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "dnet/sys.hpp"
#include "utils/fmt/fmt.hpp"

namespace dnet::sys {

namespace {

// Sock is wide enough to hold a SOCKET, so casting in either direction keeps the value.
SOCKET os(Sock s) { return static_cast<SOCKET>(s); }

// Winsock codes as the errno values the portable code tests for. Codes without a counterpart
// stay as they are and read as "Winsock error N".
int fromWsa(int e) {
    // WSAESHUTDOWN becomes EPIPE, so a send after shutdown reads as "Broken pipe", and
    // WSA_OPERATION_ABORTED, the code of cancelled I/O, becomes ECANCELED.
    switch (e) {
        case 0:
            return 0;
        case WSAEWOULDBLOCK:
            return EWOULDBLOCK;
        case WSAEINPROGRESS:
            return EINPROGRESS;
        case WSAEALREADY:
            return EALREADY;
        case WSAECONNREFUSED:
            return ECONNREFUSED;
        case WSAECONNRESET:
            return ECONNRESET;
        case WSAECONNABORTED:
            return ECONNABORTED;
        case WSAETIMEDOUT:
            return ETIMEDOUT;
        case WSAENETUNREACH:
            return ENETUNREACH;
        case WSAEHOSTUNREACH:
            return EHOSTUNREACH;
        case WSAEADDRINUSE:
            return EADDRINUSE;
        case WSAEADDRNOTAVAIL:
            return EADDRNOTAVAIL;
        case WSAEINTR:
            return EINTR;
        case WSAENOTCONN:
            return ENOTCONN;
        case WSAESHUTDOWN:
            return EPIPE;
        case WSAENOTSOCK:
            return ENOTSOCK;
        case WSAEACCES:
            return EACCES;
        case WSAEAFNOSUPPORT:
            return EAFNOSUPPORT;
        case WSAEMFILE:
            return EMFILE;
        case WSAENOBUFS:
            return ENOBUFS;
        case WSAENETDOWN:
            return ENETDOWN;
        case WSAENETRESET:
            return ENETRESET;
        case WSAEINVAL:
            return EINVAL;
        case WSAEMSGSIZE:
            return EMSGSIZE;
        case WSAEBADF:
            return EBADF;
        case WSA_OPERATION_ABORTED:
            return ECANCELED;
        default:
            return e;
    }
}

int lastWsa() { return fromWsa(::WSAGetLastError()); }

// Socket calls on Windows report through WSAGetLastError; LastError reads errno, so each
// failing call copies its code there.
template <typename T>
T failed(T value) {
    // The value passes through unchanged, so a return statement can record the error and give the
    // failure value in one step, as failed(kNoSock) does.
    errno = lastWsa();
    return value;
}

}  // namespace

void Init() {
    static std::once_flag once;
    // call_once lets concurrent first callers start Winsock exactly once.
    std::call_once(once, [] {
        WSADATA d;
        // Without Winsock every later call fails with its own error, which says why.
        (void)::WSAStartup(MAKEWORD(2, 2), &d);
    });
}

int LastError() { return errno; }

std::string ErrorText(int err) {
    // The words a Linux build prints for the same failures.
    switch (err) {
        case ECONNREFUSED:
            return "Connection refused";
        case ECONNRESET:
            return "Connection reset by peer";
        case ECONNABORTED:
            return "Software caused connection abort";
        case ETIMEDOUT:
            return "Connection timed out";
        case ENETUNREACH:
            return "Network is unreachable";
        case EHOSTUNREACH:
            return "No route to host";
        case EADDRINUSE:
            return "Address already in use";
        case EADDRNOTAVAIL:
            return "Cannot assign requested address";
        case EPIPE:
            return "Broken pipe";
        case ENOTCONN:
            return "Transport endpoint is not connected";
        case EWOULDBLOCK:
            return "Resource temporarily unavailable";
        case EINPROGRESS:
            return "Operation now in progress";
        case EALREADY:
            return "Operation already in progress";
        case EINTR:
            return "Interrupted system call";
        case EACCES:
            return "Permission denied";
        case EAFNOSUPPORT:
            return "Address family not supported by protocol";
        case EMFILE:
            return "Too many open files";
        case ENOBUFS:
            return "No buffer space available";
        case ENETDOWN:
            return "Network is down";
        case ENETRESET:
            return "Network dropped connection on reset";
        case ENOTSOCK:
            return "Socket operation on non-socket";
        case EMSGSIZE:
            return "Message too long";
        case EINVAL:
            return "Invalid argument";
        case EBADF:
            return "Bad file descriptor";
        case ECANCELED:
            return "Operation canceled";
        default:
            // Codes at or above WSABASEERR are Winsock codes that fromWsa left as they were; lower
            // ones are C runtime errno values.
            return err >= WSABASEERR ? utils::Sprintf("Winsock error %d", err)
                                     : std::string(std::strerror(err));
    }
}

Sock Open(int family, int type, int protocol, bool nonblocking) {
    Init();
    // WSA_FLAG_NO_HANDLE_INHERIT plays the part of SOCK_CLOEXEC.
    const SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return failed(kNoSock);
    const Sock r = static_cast<Sock>(s);
    if (nonblocking && !SetNonBlocking(r)) {
        // The errno from SetNonBlocking is saved around closesocket so the caller sees why the
        // mode change failed.
        const int e = errno;
        ::closesocket(s);
        errno = e;
        return kNoSock;
    }
    return r;
}

void Close(Sock s) {
    // SOCKET is unsigned, so only kNoSock is tested, not negative values.
    if (s != kNoSock) ::closesocket(os(s));
}

void ShutdownBoth(Sock s) {
    ::shutdown(os(s), SD_BOTH);
    // Unlike Linux, a shutdown does not end a receive or a poll that another thread is blocked
    // in; cancelling the socket's pending I/O does.
    ::CancelIoEx(reinterpret_cast<HANDLE>(os(s)), nullptr);
}

bool SetNonBlocking(Sock s) {
    u_long on = 1;
    // On failure, failed(false) records the error in errno and makes the whole expression false.
    return ::ioctlsocket(os(s), FIONBIO, &on) == 0 || failed(false);
}

void SetNoDelay(Sock s) {
    const BOOL one = TRUE;
    ::setsockopt(os(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void SetReuseAddr(Sock) {
    // SO_REUSEADDR on Windows lets a second program bind the same port while the first still
    // listens; a listener that comes back after a restart binds without it.
}

void SetRecvTimeout(Sock s, long long ms) {
    // Winsock takes the time-out as a DWORD of milliseconds, so 1500 stays 1500; zero or negative
    // values become 0, no limit, as the header's rule says.
    const DWORD v = ms > 0 ? static_cast<DWORD>(ms) : 0;
    ::setsockopt(os(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
}

int Connect(Sock s, const sockaddr* addr, socklen_t len) {
    if (::connect(os(s), addr, len) == 0) return 0;
    const int e = lastWsa();
    // A non-blocking connect under way says "would block" on Windows.
    return e == EWOULDBLOCK ? EINPROGRESS : e;
}

int PendingError(Sock s) {
    // SO_ERROR holds a Winsock code, so it is mapped like every other error.
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(os(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
        return lastWsa();
    }
    return fromWsa(err);
}

int BindListen(Sock s, const sockaddr* addr, socklen_t len, int backlog) {
    if (::bind(os(s), addr, len) != 0 || ::listen(os(s), backlog) != 0) return lastWsa();
    return 0;
}

// As on POSIX, the port comes back in network order; the result is 0 when getsockname fails or the
// family is neither IPv4 nor IPv6.
int LocalPort(Sock s) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getsockname(os(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
    }
    return 0;
}

Sock Accept(Sock listener, bool nonblocking) {
    // accept takes no flags on Windows, so the mode and the inheritance flag are set after the
    // socket exists.
    const SOCKET s = ::accept(os(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return failed(kNoSock);
    // Accepted sockets take the listener's mode on Windows; set both ways to be sure.
    u_long on = nonblocking ? 1 : 0;
    ::ioctlsocket(s, FIONBIO, &on);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Sock>(s);
}

std::ptrdiff_t Send(Sock s, const void* data, size_t len) {
    // Winsock's send takes an int length, so at most 0x40000000 bytes go per call and the caller
    // sends the rest; Windows raises no SIGPIPE, so no flag is needed.
    const int n = len > 0x40000000 ? 0x40000000 : static_cast<int>(len);
    const int r = ::send(os(s), static_cast<const char*>(data), n, 0);
    return r == SOCKET_ERROR ? failed(std::ptrdiff_t{-1}) : r;
}

std::ptrdiff_t Recv(Sock s, void* data, size_t len) {
    // Not every Windows socket layer honours SO_RCVTIMEO on a blocking receive (Wine does
    // not), so the time-out is awaited here.
    DWORD timeout = 0;
    int tlen = sizeof timeout;
    // The time-out set by SetRecvTimeout is read back. With 500 ms, for example, WSAPoll waits up
    // to 500 ms, and an expiry is reported as EWOULDBLOCK, as Linux reports a receive time-out;
    // only after readiness does recv run.
    if (::getsockopt(os(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout), &tlen) ==
            0 &&
        timeout > 0) {
        WSAPOLLFD p{os(s), POLLRDNORM, 0};
        const int r = ::WSAPoll(&p, 1, static_cast<INT>(timeout));
        if (r == 0) {
            errno = EWOULDBLOCK;
            return -1;
        }
        if (r == SOCKET_ERROR) return failed(std::ptrdiff_t{-1});
    }
    // Clamped like Send so the length fits the int that recv takes.
    const int n = len > 0x40000000 ? 0x40000000 : static_cast<int>(len);
    const int r = ::recv(os(s), static_cast<char*>(data), n, 0);
    if (r != SOCKET_ERROR) return r;
    const int e = lastWsa();
    // A receive time-out (SO_RCVTIMEO) fails with WSAETIMEDOUT here where Linux says EAGAIN.
    errno = e == ETIMEDOUT ? EWOULDBLOCK : e;
    return -1;
}

int Poll(PollFd* fds, size_t n, int ms) {
    // poll(2) skips negative descriptors; WSAPoll would fail on them, so they are left out.
    constexpr size_t kOnStack = 8;
    WSAPOLLFD stack[kOnStack];
    size_t idx[kOnStack];
    std::unique_ptr<WSAPOLLFD[]> heapP;
    std::unique_ptr<size_t[]> heapI;
    WSAPOLLFD* p = stack;
    size_t* ix = idx;
    if (n > kOnStack) {
        heapP = std::make_unique<WSAPOLLFD[]>(n);
        heapI = std::make_unique<size_t[]>(n);
        p = heapP.get();
        ix = heapI.get();
    }
    // m counts the entries handed to WSAPoll, and ix maps each one back to its index in fds, so
    // skipped entries keep revents 0.
    ULONG m = 0;
    for (size_t i = 0; i < n; ++i) {
        fds[i].revents = 0;
        if (fds[i].fd == kNoSock) continue;
        SHORT ev = 0;
        if (fds[i].events & kIn) ev |= POLLRDNORM;
        if (fds[i].events & kOut) ev |= POLLWRNORM;
        p[m] = {os(fds[i].fd), ev, 0};
        ix[m++] = i;
    }
    // With nothing left to watch, a non-negative time-out is slept out and reported as 0, while a
    // negative one returns -1 instead of waiting for ever.
    if (m == 0) {
        if (ms >= 0) ::Sleep(static_cast<DWORD>(ms));
        return ms >= 0 ? 0 : -1;
    }
    const int r = ::WSAPoll(p, m, ms);
    if (r == SOCKET_ERROR) return failed(-1);
    for (ULONG k = 0; k < m; ++k) {
        const SHORT re = p[k].revents;
        short o = 0;
        // Normal and priority data both count as readable, like POLLIN and POLLPRI in the POSIX
        // build.
        if (re & (POLLRDNORM | POLLRDBAND)) o |= kIn;
        if (re & POLLWRNORM) o |= kOut;
        if (re & (POLLERR | POLLNVAL)) o |= kErr;
        if (re & POLLHUP) o |= kHup;
        fds[ix[k]].revents = o;
    }
    return r;
}

std::string EndText(Sock s, bool peer) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    auto* a = reinterpret_cast<sockaddr*>(&ss);
    const int rc = peer ? ::getpeername(os(s), a, &len) : ::getsockname(os(s), a, &len);
    return rc == 0 ? AddrText(a) : std::string();
}

// Windows has no pipe that WSAPoll can watch, so the wake-up channel is a connected pair of
// loopback sockets.
bool MakeWakePair(WakePair* p) {
    const Sock l = Open(AF_INET, SOCK_STREAM, IPPROTO_TCP, false);
    if (l == kNoSock) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    Sock wr = kNoSock, rd = kNoSock;
    // sin_port is 0, so the system picks a free loopback port, and getsockname writes it back into
    // a for the connect.
    if (::bind(os(l), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(os(l), 1) == 0 &&
        ::getsockname(os(l), reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        wr = Open(AF_INET, SOCK_STREAM, IPPROTO_TCP, false);
        // The blocking connect completes against the listen backlog before accept is called, so a
        // single thread can build the pair.
        if (wr != kNoSock && Connect(wr, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            rd = Accept(l, true);
        }
    }
    Close(l);
    // wr becomes non-blocking only after its blocking connect; on any failure, whatever was opened
    // is closed.
    if (rd == kNoSock || !SetNonBlocking(wr)) {
        Close(wr);
        Close(rd);
        return false;
    }
    // No delay, so each one-byte wake-up is sent at once.
    SetNoDelay(wr);
    p->rd = rd;
    p->wr = wr;
    return true;
}

void CloseWakePair(WakePair* p) {
    Close(p->rd);
    Close(p->wr);
    p->rd = p->wr = kNoSock;
}

void Wake(const WakePair& p) {
    // A failed send is ignored; if the buffer is full, rd is already readable and the wake-up
    // stands.
    const char c = 1;
    ::send(os(p.wr), &c, 1, 0);
}

void Drain(const WakePair& p) {
    char buf[64];
    // rd was accepted non-blocking, so recv fails once it is empty and the loop ends.
    while (::recv(os(p.rd), buf, sizeof buf, 0) > 0) {
    }
}

Lookup Resolve(const char* host, const char* port, const addrinfo& hints) {
    // getaddrinfo needs Winsock started, and the socket calls start it only through Open.
    Init();
    Lookup l;
    const int gai = ::getaddrinfo(host, port, &hints, &l.list);
    if (gai == 0) return l;
    l.list = nullptr;
    // The resolver's words as Linux prints them, not the localized system texts.
    switch (gai) {
        case EAI_NONAME:
            l.fail = LookupFail::kNotFound;
            l.why = "Name or service not known";
            break;
        case EAI_NODATA:
            l.fail = LookupFail::kNotFound;
            l.why = "No address associated with hostname";
            break;
        case EAI_FAIL:
            l.fail = LookupFail::kNotFound;
            l.why = "Non-recoverable failure in name resolution";
            break;
        case EAI_AGAIN:
            l.fail = LookupFail::kAgain;
            l.why = "Temporary failure in name resolution";
            break;
        case EAI_SERVICE:
            l.fail = LookupFail::kService;
            l.why = "Servname not supported for ai_socktype";
            break;
        default:
            l.fail = LookupFail::kOther;
            // On Windows getaddrinfo's codes are Winsock codes, so the remaining ones go through
            // fromWsa and ErrorText.
            l.why = ErrorText(fromWsa(gai));
    }
    return l;
}

}  // namespace dnet::sys
