/*
 * Implements the portable socket calls of dnet::sys directly on POSIX, where a Sock is just the
 * descriptor and failures already leave their code in errno, so LastError and ErrorText pass errno
 * and strerror through. Sockets are made close-on-exec, and non-blocking when asked, in the same
 * call that creates them. Poll converts the portable kIn, kOut, kErr and kHup bits to and from
 * poll(2) flags around a single poll call. The wake-up channel is a non-blocking pipe: Wake writes
 * one byte, Poll sees rd readable, and Drain empties it.
 */
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "dnet/sys.hpp"
#include "utils/fmt/fmt.hpp"

namespace dnet::sys {

void Init() {}

int LastError() { return errno; }

std::string ErrorText(int err) { return std::strerror(err); }

// SOCK_CLOEXEC and SOCK_NONBLOCK take effect as the socket is made, leaving no moment in which a
// fork could inherit it; a failure returns -1, which equals kNoSock, with errno set.
Sock Open(int family, int type, int protocol, bool nonblocking) {
    return ::socket(family, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), protocol);
}

// Negative values, kNoSock among them, are skipped, so closing an end that was never opened does
// nothing.
void Close(Sock s) {
    if (s >= 0) ::close(static_cast<int>(s));
}

void ShutdownBoth(Sock s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

// Reads the current flags first so that setting O_NONBLOCK keeps the others.
bool SetNonBlocking(Sock s) {
    const int fd = static_cast<int>(s);
    const int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

void SetNoDelay(Sock s) {
    const int one = 1;
    ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetReuseAddr(Sock s) {
    const int one = 1;
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

void SetRecvTimeout(Sock s, long long ms) {
    timeval tv{};
    // For example, 2500 ms becomes 2 s and 500000 µs; 0 sets no limit.
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int Connect(Sock s, const sockaddr* addr, socklen_t len) {
    // A non-blocking socket's connect fails here with EINPROGRESS, which is returned as is;
    // PendingError later gives the outcome.
    return ::connect(static_cast<int>(s), addr, len) == 0 ? 0 : errno;
}

int PendingError(Sock s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

int BindListen(Sock s, const sockaddr* addr, socklen_t len, int backlog) {
    // listen runs only after bind succeeds, and errno then belongs to whichever call failed.
    if (::bind(static_cast<int>(s), addr, len) != 0 || ::listen(static_cast<int>(s), backlog) != 0)
        return errno;
    return 0;
}

// After binding to port 0, this reads back the port the system chose; the port is stored in
// network order, hence ntohs.
int LocalPort(Sock s) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
    }
    return 0;
}

Sock Accept(Sock listener, bool nonblocking) {
    // accept4 sets close-on-exec and non-blocking on the new socket itself; on failure it returns
    // -1, which is kNoSock.
    return ::accept4(static_cast<int>(listener), nullptr, nullptr,
                     SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
}

std::ptrdiff_t Send(Sock s, const void* data, size_t len) {
    return ::send(static_cast<int>(s), data, len, MSG_NOSIGNAL);
}

std::ptrdiff_t Recv(Sock s, void* data, size_t len) {
    return ::recv(static_cast<int>(s), data, len, 0);
}

namespace {

// Only reading and writing are requested; poll reports errors, hang-ups and invalid descriptors in
// revents without being asked, so kErr and kHup need no flag.
short toOs(short ev) {
    short o = 0;
    if (ev & kIn) o |= POLLIN;
    if (ev & kOut) o |= POLLOUT;
    return o;
}

short fromOs(short re) {
    short o = 0;
    // Urgent data (POLLPRI) counts as readable.
    if (re & (POLLIN | POLLPRI)) o |= kIn;
    if (re & POLLOUT) o |= kOut;
    if (re & (POLLERR | POLLNVAL)) o |= kErr;
    if (re & POLLHUP) o |= kHup;
    return o;
}

}  // namespace

int Poll(PollFd* fds, size_t n, int ms) {
    // Up to eight entries are converted on the stack, and more are allocated; a kNoSock entry
    // becomes descriptor -1, which poll skips.
    constexpr size_t kOnStack = 8;
    pollfd stack[kOnStack];
    std::unique_ptr<pollfd[]> heap;
    pollfd* p = stack;
    if (n > kOnStack) {
        heap = std::make_unique<pollfd[]>(n);
        p = heap.get();
    }
    for (size_t i = 0; i < n; ++i) p[i] = {static_cast<int>(fds[i].fd), toOs(fds[i].events), 0};
    const int r = ::poll(p, static_cast<nfds_t>(n), ms);
    // On time-out or error every revents is cleared, so no caller reads stale bits.
    for (size_t i = 0; i < n; ++i) fds[i].revents = r > 0 ? fromOs(p[i].revents) : short{0};
    return r;
}

std::string EndText(Sock s, bool peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    auto* a = reinterpret_cast<sockaddr*>(&ss);
    const int rc = peer ? getpeername(static_cast<int>(s), a, &len)
                        : getsockname(static_cast<int>(s), a, &len);
    return rc == 0 ? AddrText(a) : std::string();
}

bool MakeWakePair(WakePair* p) {
    int fds[2];
    // Both ends are non-blocking, so Wake never stalls on a full pipe and Drain stops once the
    // pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    p->rd = fds[0];
    p->wr = fds[1];
    return true;
}

void CloseWakePair(WakePair* p) {
    Close(p->rd);
    Close(p->wr);
    // Resetting to kNoSock makes a second CloseWakePair close nothing.
    p->rd = p->wr = kNoSock;
}

void Wake(const WakePair& p) {
    // A write that fails because the pipe is full is ignored: rd is then already readable, so the
    // wake-up is not lost.
    const char c = 1;
    (void)!::write(static_cast<int>(p.wr), &c, 1);
}

void Drain(const WakePair& p) {
    char buf[64];
    // Reads until read returns 0 or -1, the latter with EAGAIN once the non-blocking pipe is
    // empty.
    while (::read(static_cast<int>(p.rd), buf, sizeof buf) > 0) {
    }
}

Lookup Resolve(const char* host, const char* port, const addrinfo& hints) {
    Lookup l;
    const int gai = ::getaddrinfo(host, port, &hints, &l.list);
    if (gai == 0) return l;
    // list is reset so that on failure the caller has nothing to free; for EAI_SYSTEM the cause is
    // in errno.
    l.list = nullptr;
    l.why = gai == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(gai);
    switch (gai) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
        case EAI_FAIL:
            l.fail = LookupFail::kNotFound;
            break;
        case EAI_AGAIN:
            l.fail = LookupFail::kAgain;
            break;
        case EAI_SERVICE:
            l.fail = LookupFail::kService;
            break;
        default:
            l.fail = LookupFail::kOther;
    }
    return l;
}

}  // namespace dnet::sys
