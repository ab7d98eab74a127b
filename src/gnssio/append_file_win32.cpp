#include <windows.h>

#include <algorithm>
#include <string>

#include "gnssio/append_file.hpp"
#include "gnssio/win32_text.hpp"

namespace gnssio::detail {

namespace {

FileId idOf(const BY_HANDLE_FILE_INFORMATION& fi) {
    return {fi.dwVolumeSerialNumber,
            (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow};
}

bool regular(DWORD attrs) {
    return (attrs &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Sharing everything keeps the file readable by others while it grows and lets them delete or
// rename it, as on Linux; the writer notices and starts a new one.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

AppendFile::OpenFail AppendFile::Open(const std::string& path, bool truncate, std::string* why) {
    Close();
    // A link is not followed: the reparse point itself opens, and is then refused below.
    // Emptying needs write access beyond appending; the emptied file then grows from its start
    // all the same.
    const DWORD access =
        FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (truncate ? FILE_WRITE_DATA : 0);
    const HANDLE h = ::CreateFileW(Wide(path).c_str(), access, kShareAll, nullptr, OPEN_ALWAYS,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_ACCESS_DENIED && KindOf(path, false) == PathKind::kFolder) {
            return OpenFail::kNotRegular;
        }
        *why = WinErrText(e);
        return OpenFail::kOther;
    }
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!::GetFileInformationByHandle(h, &fi) || !regular(fi.dwFileAttributes) ||
        ::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return OpenFail::kNotRegular;
    }
    if (truncate) {
        FILE_END_OF_FILE_INFO eof{};
        if (!::SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) {
            const DWORD e = ::GetLastError();
            ::CloseHandle(h);
            *why = WinErrText(e);
            return OpenFail::kOther;
        }
    }
    h_ = reinterpret_cast<std::intptr_t>(h);
    id_ = idOf(fi);
    return OpenFail::kNone;
}

bool AppendFile::PathStillNamesIt(const std::string& path) const {
    if (h_ == -1) return false;
    const HANDLE h =
        ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A file deleted while open stays until closed but cannot be opened by name.
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION fi{};
    const bool same =
        ::GetFileInformationByHandle(h, &fi) && regular(fi.dwFileAttributes) && idOf(fi) == id_;
    ::CloseHandle(h);
    return same;
}

bool AppendFile::WriteAll(const uint8_t* data, size_t len, size_t* written, std::string* why) {
    size_t off = 0;
    while (off < len) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(len - off, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(h_), data + off, want, &n, nullptr)) {
            *why = WinErrText(::GetLastError());
            *written = off;
            return false;
        }
        off += n;
    }
    *written = off;
    return true;
}

void AppendFile::Close() {
    if (h_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(h_));
    h_ = -1;
}

PathKind KindOf(const std::string& path, bool follow) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Present but not openable (a file being deleted, no rights): still something.
        const DWORD attrs = ::GetFileAttributesW(Wide(path).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) return PathKind::kNone;
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kOther;
        return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder : PathKind::kRegular;
    }
    BY_HANDLE_FILE_INFORMATION fi{};
    const bool ok = ::GetFileInformationByHandle(h, &fi) != 0;
    const DWORD type = ::GetFileType(h);
    ::CloseHandle(h);
    if (!ok || type != FILE_TYPE_DISK) return PathKind::kOther;
    if (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kOther;
    if (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
    return PathKind::kRegular;
}

}  // namespace gnssio::detail
