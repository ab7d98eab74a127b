// The process's standard-error handle and the plain file descriptors of the fatal-dump and
// crash-dump files.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "utils/platform/platform.hpp"
#include "utils/platform/win32_internal.hpp"

namespace utils::platform {

int SetStdErrorHandle(int fd) {
    // Whatever the program's own streams still buffer belongs to the old target.
    std::cerr.flush();
    std::fflush(stderr);
    int src = fd;
    int null_fd = -1;
    if (fd < 0) {
        // No file: standard error points at the null device rather than at nothing, so the
        // next file the process opens cannot become it by accident.
        HANDLE h = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return EIO;
        null_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (null_fd < 0) {
            ::CloseHandle(h);
            return EMFILE;
        }
        src = null_fd;
    }
    // The C runtime's descriptor 2 (and with it stderr and std::cerr) first, then the process's
    // handle, which is what the runtime's own fatal-error reports and child processes use.
    int err = 0;
    if (::_dup2(src, 2) != 0) {
        err = errno != 0 ? errno : EBADF;
    } else {
        const intptr_t h = ::_get_osfhandle(2);
        if (h == -1 || !::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(h))) err = EIO;
    }
    if (null_fd >= 0) ::_close(null_fd);
    return err;
}

int DuplicateStdError(int* out) {
    const int fd = ::_dup(2);
    if (fd < 0) return errno;
    // Not inherited by child processes, as the other platform's close-on-exec copy.
    const intptr_t h = ::_get_osfhandle(fd);
    if (h != -1) ::SetHandleInformation(reinterpret_cast<HANDLE>(h), HANDLE_FLAG_INHERIT, 0);
    *out = fd;
    return 0;
}

int OpenAppend(const std::string& path, bool read_write, unsigned perm, int* fd) {
    const int flags =
        (read_write ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT;
    // Windows knows only "read-only" of the permission bits: a file nobody may write is one.
    const int mode = (perm & 0222) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    const int f = ::_wopen(Utf8ToWide(path).c_str(), flags, mode);
    if (f < 0) return errno;
    *fd = f;
    return 0;
}

int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // The runtime's write takes an unsigned count.
        const unsigned chunk =
            text.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(text.size());
        const int n = ::_write(fd, text.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int CloseFd(int fd) { return ::_close(fd) < 0 ? errno : 0; }

}  // namespace utils::platform
