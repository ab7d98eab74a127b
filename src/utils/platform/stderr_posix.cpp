// The process's standard-error descriptor and the plain file descriptors of the fatal-dump and
// crash-dump files.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "utils/platform/platform.hpp"

namespace utils::platform {

namespace {

// Makes fd (the null device when fd < 0) the process's descriptor target.
int SetStdDescriptor(int target, int fd) {
    int src = fd;
    int null_fd = -1;
    if (fd < 0) {
        // No file: the descriptor points at the null device rather than being closed, so the
        // next file the process opens cannot become its standard error by accident.
        null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0) return errno;
        src = null_fd;
    }
    int err = 0;
    while (::dup2(src, target) < 0) {
        if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    if (null_fd >= 0) ::close(null_fd);
    return err;
}

int DuplicateDescriptor(int target, int* out) {
    const int fd = ::fcntl(target, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    *out = fd;
    return 0;
}

}  // namespace

int SetStdErrorHandle(int fd) {
    // Whatever the program's own streams still buffer belongs to the old target.
    std::cerr.flush();
    std::fflush(stderr);
    return SetStdDescriptor(STDERR_FILENO, fd);
}

int DuplicateStdError(int* out) { return DuplicateDescriptor(STDERR_FILENO, out); }

int SetStdOutputHandle(int fd) {
    std::cout.flush();
    std::fflush(stdout);
    return SetStdDescriptor(STDOUT_FILENO, fd);
}

int DuplicateStdOutput(int* out) { return DuplicateDescriptor(STDOUT_FILENO, out); }

int OpenAppend(const std::string& path, bool read_write, unsigned perm, int* fd) {
    const int flags = (read_write ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_CLOEXEC;
    int f;
    do {
        f = ::open(path.c_str(), flags, static_cast<mode_t>(perm));
    } while (f < 0 && errno == EINTR);
    if (f < 0) return errno;
    *fd = f;
    return 0;
}

int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor left non-blocking by whoever shares it: wait for room rather than
                // lose the rest of the text.
                pollfd p{fd, POLLOUT, 0};
                (void)::poll(&p, 1, -1);
                continue;
            }
            return errno;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int CloseFd(int fd) { return ::close(fd) < 0 ? errno : 0; }

}  // namespace utils::platform
