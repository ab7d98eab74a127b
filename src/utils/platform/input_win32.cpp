// Reading the programs' input files and standard input.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "utils/platform/platform.hpp"
#include "utils/platform/win32_internal.hpp"

namespace utils::platform {

int StdinFd() {
    // RTCM is binary: the text mode would end the input at the first 0x1a byte and drop CRs.
    (void)::_setmode(0, _O_BINARY);
    return 0;
}

int OpenRead(const std::string& path, int* fd) {
    const int f = ::_wopen(Utf8ToWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (f < 0) return errno;
    *fd = f;
    return 0;
}

int ReadSome(int fd, void* buf, size_t size, size_t* got) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    for (;;) {
        const int n = ::_read(fd, buf, chunk);
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        // A pipe whose writer has gone reads as its end, as on the other platform.
        if (::GetLastError() == ERROR_BROKEN_PIPE) {
            *got = 0;
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

uint64_t RegularFileSize(int fd) {
    struct _stat64 sb {};
    if (::_fstat64(fd, &sb) != 0 || (sb.st_mode & _S_IFMT) != _S_IFREG) return 0;
    return static_cast<uint64_t>(sb.st_size);
}

bool IsTerminal(int fd) { return ::_isatty(fd) != 0; }

bool WaitInputOrStop(int fd) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const HANDLE stop = static_cast<HANDLE>(StopEvent());
    for (;;) {
        if (StopSignalReceived() != 0) return false;
        if (h == INVALID_HANDLE_VALUE) return true;  // the read tells the error
        switch (::GetFileType(h)) {
            case FILE_TYPE_PIPE: {
                // An anonymous pipe cannot be waited on; it is looked at every few milliseconds
                // while the stop event is waited for in between.
                DWORD avail = 0;
                if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail > 0) {
                    return StopSignalReceived() == 0;  // data, or the end / an error to read
                }
                if (stop == nullptr) {
                    ::Sleep(10);
                } else if (::WaitForSingleObject(stop, 10) == WAIT_OBJECT_0) {
                    return false;
                }
                break;
            }
            case FILE_TYPE_CHAR: {
                // A console is signalled while input events wait.
                const HANDLE hs[2] = {stop, h};
                const DWORD r = stop == nullptr ? ::WaitForSingleObject(h, INFINITE)
                                                : ::WaitForMultipleObjects(2, hs, FALSE, INFINITE);
                if (stop != nullptr && r == WAIT_OBJECT_0) return false;
                return StopSignalReceived() == 0;
            }
            default:
                return true;  // a file on disk is always ready
        }
    }
}

}  // namespace utils::platform
