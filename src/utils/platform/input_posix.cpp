// Reading the programs' input files and standard input.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "utils/platform/platform.hpp"

namespace utils::platform {

int StdinFd() { return STDIN_FILENO; }

int OpenRead(const std::string& path, int* fd) {
    int f;
    do {
        // O_CLOEXEC keeps the descriptor from children started by exec.
        f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (f < 0 && errno == EINTR);
    if (f < 0) return errno;
    *fd = f;
    return 0;
}

int ReadSome(int fd, void* buf, size_t size, size_t* got) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        // A read of 0 bytes is the end of input, reported as success.
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

uint64_t RegularFileSize(int fd) {
    struct stat sb {};
    // A failing fstat gives 0 too.
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return 0;
    return static_cast<uint64_t>(sb.st_size);
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool WaitInputOrStop(int fd) {
    // Before InstallStopSignals the stop descriptor is -1, which poll skips.
    pollfd p[2] = {{fd, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    for (;;) {
        if (StopSignalReceived() != 0) return false;
        const int n = ::poll(p, 2, -1);
        // A failing poll returns true, so the following read reports the error.
        if (n < 0 && errno != EINTR) return true;
        // A stop that arrives together with input still wins.
        if (n > 0) return StopSignalReceived() == 0;
    }
}

}  // namespace utils::platform
