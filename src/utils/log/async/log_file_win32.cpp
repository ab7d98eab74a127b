#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "utils/log/async/log_file.hpp"
#include "utils/platform/platform.hpp"
#include "utils/platform/win32_internal.hpp"
#include "utils/text/path.hpp"

namespace utils {

namespace {

Error OpError(std::string_view op, std::string_view path, int err) {
    return Error(PathErrorText(op, path, err));
}

// INVALID_FILE_ATTRIBUTES when there is no entry (or it cannot be examined).
DWORD Attributes(const std::string& path) {
    return ::GetFileAttributesW(platform::Utf8ToWide(path).c_str());
}

}  // namespace

Error LogFile::OpenAppend(const std::string& path, uint32_t mode) {
    Close();
    // A link (or any reparse point) is not followed, as on the other platform: the file opened
    // must be the one the rotation examined.
    const DWORD attrs = Attributes(path);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return OpError("open", path, ELOOP);
    }
    const int pmode = (mode & 0222) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    const int fd = ::_wopen(platform::Utf8ToWide(path).c_str(),
                            _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, pmode);
    if (fd < 0) return OpError("open", path, errno);
    const intptr_t h = ::_get_osfhandle(fd);
    regular_ = h != -1 && ::GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_DISK;
    fd_ = fd;
    path_ = path;
    return {};
}

Error LogFile::WriteAll(std::string_view data) {
    if (fd_ < 0) return Errorf("write %s: file already closed", path_);
    const int err = platform::WriteAll(fd_, data);
    if (err != 0) return OpError("write", path_, err);
    return {};
}

Error LogFile::Close() {
    if (fd_ < 0) return {};
    const int rc = ::_close(fd_);
    const int err = errno;
    fd_ = -1;
    if (rc != 0) return OpError("close", path_, err);
    return {};
}

bool LogPathEntryExists(const std::string& path) {
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

LogPathKind LogPathEntryKind(const std::string& path) {
    const DWORD attrs = Attributes(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) return LogPathKind::None;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return LogPathKind::Symlink;
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return LogPathKind::Directory;
    if ((attrs & FILE_ATTRIBUTE_DEVICE) != 0) return LogPathKind::Other;
    return LogPathKind::Regular;
}

Error LogRenameFile(const std::string& from, const std::string& to) {
    // Replacing an existing target, as rename() does on the other platform (the C runtime's
    // rename refuses to).
    if (!::MoveFileExW(platform::Utf8ToWide(from).c_str(), platform::Utf8ToWide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
        return Errorf("rename %s %s: %s", from, to,
                      platform::ErrnoText(platform::ErrnoFromSystemError(::GetLastError())));
    }
    return {};
}

}  // namespace utils
