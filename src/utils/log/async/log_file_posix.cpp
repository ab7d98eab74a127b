/*
 * Implements LogFile and the path helpers on POSIX file descriptors. OpenAppend sets fd_, which
 * WriteAll needs. Close resets fd_ to -1, so a later write reports a closed file and a second
 * Close does nothing. The existence and kind checks use lstat, so a symbolic link is reported as a
 * link. Errors read "op path: reason".
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "utils/log/async/log_file.hpp"
#include "utils/platform/platform.hpp"
#include "utils/text/path.hpp"

namespace utils {

namespace {

Error OpError(std::string_view op, std::string_view path, int err) {
    return Error(PathErrorText(op, path, err));
}

}  // namespace

Error LogFile::OpenAppend(const std::string& path, uint32_t mode) {
    // Closes any descriptor that is already open, so reopening does not leak one.
    Close();
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return OpError("open", path, errno);
    struct stat st {};
    // If fstat fails, regular_ stays false.
    regular_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    fd_ = fd;
    path_ = path;
    return {};
}

Error LogFile::WriteAll(std::string_view data) {
    if (fd_ < 0) return Errorf("write %s: file already closed", path_);
    while (!data.empty()) {
        // A write may take fewer bytes than asked, so the loop drops the written prefix and writes
        // the rest.
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return OpError("write", path_, errno);
        }
        // Zero bytes written on non-empty data would loop forever, so it ends the loop as an
        // error.
        if (n == 0) return Errorf("write %s: short write", path_);
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Error LogFile::Close() {
    if (fd_ < 0) return {};
    const int rc = ::close(fd_);
    // errno is saved at once, before any later call can change it.
    const int err = errno;
    fd_ = -1;
    // fd_ is already -1 here, so after any result, EINTR included, the descriptor counts as closed
    // and is never closed twice.
    if (rc != 0 && err != EINTR) return OpError("close", path_, err);
    return {};
}

bool LogPathEntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

LogPathKind LogPathEntryKind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return LogPathKind::None;
    if (S_ISREG(st.st_mode)) return LogPathKind::Regular;
    if (S_ISDIR(st.st_mode)) return LogPathKind::Directory;
    if (S_ISLNK(st.st_mode)) return LogPathKind::Symlink;
    return LogPathKind::Other;
}

Error LogRenameFile(const std::string& from, const std::string& to) {
    // On POSIX, std::rename replaces an existing target.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return Errorf("rename %s %s: %s", from, to, platform::ErrnoText(errno));
    }
    return {};
}

}  // namespace utils
