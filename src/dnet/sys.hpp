// The operating system's socket calls in one portable form, so that the socket code above them
// reads the same on every platform. Errors are errno values (<cerrno> names such as
// ECONNREFUSED) on every platform, and ErrorText gives them the same words everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dnet/sys_includes.hpp"

namespace dnet::sys {

// A socket handle; wide enough for a Windows SOCKET.
using Sock = std::intptr_t;
inline constexpr Sock kNoSock = -1;

// Readiness bits for Poll.
inline constexpr short kIn = 1;
inline constexpr short kOut = 2;
inline constexpr short kErr = 4;
inline constexpr short kHup = 8;

struct PollFd {
    Sock fd;
    short events;
    short revents;
};

// Starts the socket library once per process (a no-op where there is nothing to start). Every
// call below that makes a socket does it on its own; name lookups need it first.
void Init();

// The errno value of the last failed socket call on this thread.
int LastError();
// The error in a few words, lower-case after the first letter as strerror has it.
std::string ErrorText(int err);

// A socket that is not inherited by child processes; non-blocking when asked.
Sock Open(int family, int type, int protocol, bool nonblocking);
void Close(Sock s);
// Both directions; wakes a thread blocked in Recv on the same socket.
void ShutdownBoth(Sock s);
bool SetNonBlocking(Sock s);
void SetNoDelay(Sock s);
void SetReuseAddr(Sock s);
// Time-out of blocking receives; zero waits for ever.
void SetRecvTimeout(Sock s, long long ms);
// 0, or the error; a non-blocking connect still under way is EINPROGRESS.
int Connect(Sock s, const sockaddr* addr, socklen_t len);
// The pending error of a socket (the outcome of a non-blocking connect); 0 when none.
int PendingError(Sock s);
// bind then listen; 0 or the error.
int BindListen(Sock s, const sockaddr* addr, socklen_t len, int backlog);
// The local port of a bound socket; 0 when unknown.
int LocalPort(Sock s);
// A new connection, not inherited, non-blocking when asked; kNoSock with LastError() set.
Sock Accept(Sock listener, bool nonblocking);
// Byte counts or -1 with LastError() set. Sending never raises SIGPIPE; a would-block is
// EWOULDBLOCK (also reported as EAGAIN where they differ).
std::ptrdiff_t Send(Sock s, const void* data, size_t len);
std::ptrdiff_t Recv(Sock s, void* data, size_t len);
// Like poll(2): the number of ready entries, 0 on time-out (ms < 0: none), -1 on error.
int Poll(PollFd* fds, size_t n, int ms);

// "address:port" ("[v6]:port") of the local or the remote end; "" when unknown.
std::string EndText(Sock s, bool peer);
std::string AddrText(const sockaddr* addr);

// A one-way wake-up channel that Poll can watch beside sockets: Wake makes rd readable, and it
// stays readable until Drain. Both ends are non-blocking.
struct WakePair {
    Sock rd = kNoSock;
    Sock wr = kNoSock;
};
bool MakeWakePair(WakePair* p);
void CloseWakePair(WakePair* p);
void Wake(const WakePair& p);
void Drain(const WakePair& p);

// Kinds of name-lookup failures, so that callers choose their words without knowing the
// platform's codes.
enum class LookupFail { kNone, kNotFound, kAgain, kService, kOther };
struct Lookup {
    addrinfo* list = nullptr;
    LookupFail fail = LookupFail::kNone;
    std::string why;  // the resolver's own words when it failed
};
// getaddrinfo with the socket library started; the caller frees list with freeaddrinfo.
Lookup Resolve(const char* host, const char* port, const addrinfo& hints);

}  // namespace dnet::sys
