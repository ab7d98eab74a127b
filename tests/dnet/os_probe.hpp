// Looks at the process's own handles, for tests that check nothing leaks and nothing is
// inherited by child processes.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace nwtest {

// Descriptors (handles on Windows) the process holds now; for before/after comparisons.
inline int OpenDescriptors() {
#ifdef _WIN32
    DWORD n = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &n);
    return static_cast<int>(n);
#else
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
#endif
}

// Whether the newest socket connected to 127.0.0.1:port stays out of child processes (close-on-
// exec; not inheritable on Windows): 1 or 0, and -1 when no such socket was found.
inline int NewestSocketToPortClosesOnExec(uint16_t port) {
#ifdef _WIN32
    SOCKET found = INVALID_SOCKET;
    for (uintptr_t h = 4; h < 65536; h += 4) {
        sockaddr_in peer{};
        int len = sizeof peer;
        if (::getpeername(static_cast<SOCKET>(h), reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            found = static_cast<SOCKET>(h);
        }
    }
    if (found == INVALID_SOCKET) return -1;
    DWORD flags = 0;
    if (!::GetHandleInformation(reinterpret_cast<HANDLE>(found), &flags)) return -1;
    return (flags & HANDLE_FLAG_INHERIT) == 0 ? 1 : 0;
#else
    int fd = -1;
    for (int i = 0; i < 4096; ++i) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(i, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            ntohs(peer.sin_port) == port) {
            fd = i;
        }
    }
    if (fd < 0) return -1;
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 ? 1 : 0;
#endif
}

}  // namespace nwtest
