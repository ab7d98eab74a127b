/*
 * Implements AppendFile and KindOf with POSIX calls: a file is opened for appending and remembered
 * by device and inode, so PathStillNamesIt can later tell whether the path still leads to that
 * same regular file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gnssio/append_file.hpp"

namespace gnssio::detail {

AppendFile::OpenFail AppendFile::Open(const std::string& path, bool truncate, std::string* why) {
    Close();
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (truncate) flags |= O_TRUNC;
    const int f = ::open(path.c_str(), flags, 0666);
    if (f < 0) {
        const int e = errno;
        // O_NOFOLLOW makes a final symbolic link fail with ELOOP, which is reported as not regular
        // rather than with an error text.
        if (e == ELOOP) return OpenFail::kNotRegular;
        *why = std::strerror(e);
        return OpenFail::kOther;
    }
    struct stat st {};
    // A FIFO or device that opened is closed and refused.
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        return OpenFail::kNotRegular;
    }
    h_ = f;
    id_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return OpenFail::kNone;
}

bool AppendFile::PathStillNamesIt(const std::string& path) const {
    struct stat st {};
    // lstat, not stat, so a link now standing at the path does not count as the open file.
    return h_ != -1 && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == id_;
}

bool AppendFile::WriteAll(const uint8_t* data, size_t len, size_t* written, std::string* why) {
    size_t off = 0;
    while (off < len) {
        const ssize_t n = ::write(static_cast<int>(h_), data + off, len - off);
        if (n < 0) {
            // A write interrupted by a signal is retried, and short writes loop until all bytes
            // are out.
            if (errno == EINTR) continue;
            *why = std::strerror(errno);
            *written = off;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    *written = off;
    return true;
}

void AppendFile::Close() {
    if (h_ != -1) ::close(static_cast<int>(h_));
    h_ = -1;
}

PathKind KindOf(const std::string& path, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        return PathKind::kNone;
    }
    if (S_ISREG(st.st_mode)) return PathKind::kRegular;
    if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
    return PathKind::kOther;
}

}  // namespace gnssio::detail
