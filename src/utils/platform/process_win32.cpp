#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "utils/platform/platform.hpp"
#include "utils/platform/win32_internal.hpp"

namespace utils::platform {

namespace {

std::mutex& Arg0Mutex() {
    static std::mutex mu;
    return mu;
}

std::string& Arg0() {
    static std::string arg0;  // guarded by Arg0Mutex()
    return arg0;
}

// The names of the Windows zones are long ("China Standard Time"); the C runtime gives the
// abbreviation only when TZ is set, so the zone's own name is reduced to its initials.
std::string Initials(const std::wstring& name) {
    std::string out;
    bool start = true;
    for (const wchar_t c : name) {
        if (c == L' ') {
            start = true;
        } else if (start) {
            if (c < 0x80) out.push_back(static_cast<char>(c));
            start = false;
        }
    }
    return out;
}

// The zone's name at an instant: "UTC" at offset 0 with no daylight time, else the initials of
// the zone's standard or daylight name.
std::string ZoneAbbreviation(bool daylight, long gmtoff) {
    TIME_ZONE_INFORMATION tzi{};
    if (::GetTimeZoneInformation(&tzi) == TIME_ZONE_ID_INVALID) return gmtoff == 0 ? "UTC" : "";
    if (gmtoff == 0 && !daylight && tzi.Bias == 0) return "UTC";
    std::string abbr = Initials(daylight ? tzi.DaylightName : tzi.StandardName);
    return abbr.empty() && gmtoff == 0 ? "UTC" : abbr;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                              n);
    }
    return out;
}

std::string WideToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    }
    return out;
}

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

void SetProgramArg0(std::string_view arg0) {
    std::lock_guard<std::mutex> lock(Arg0Mutex());
    Arg0().assign(arg0);
}

std::string ProgramArg0() {
    std::lock_guard<std::mutex> lock(Arg0Mutex());
    return Arg0();
}

int ExecutablePath(std::string* out) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return EIO;
        // A full buffer means the name was cut short.
        if (n < buf.size()) {
            *out = WideToUtf8({buf.data(), n});
            return 0;
        }
        if (buf.size() >= 32768) return ENAMETOOLONG;
        buf.resize(buf.size() * 2);
    }
}

std::string ProgramPath() {
    // A Windows program is often started by a bare name found through PATH ("ntripwatch"), so a
    // relative argv[0] says nothing of its folder: the module's own file name does. An absolute
    // argv[0] names the same file, in the form the user gave.
    std::string path = ProgramArg0();
    if (IsAbsolutePath(path)) return path;
    if (ExecutablePath(&path) == 0 && !path.empty()) return path;
    return ProgramArg0();
}

int CurrentDirectory(std::string* out) {
    const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return EIO;
    std::vector<wchar_t> buf(n);
    const DWORD m = ::GetCurrentDirectoryW(n, buf.data());
    if (m == 0 || m >= n) return EIO;
    *out = WideToUtf8({buf.data(), m});
    return 0;
}

int CurrentThreadId(uint64_t* out) {
    *out = static_cast<uint64_t>(::GetCurrentThreadId());
    return 0;
}

bool LocalCalendar(int64_t unix_sec, std::tm* out, long* gmtoff, std::string* zone) {
    const auto t = static_cast<__time64_t>(unix_sec);
    if (::_localtime64_s(out, &t) != 0) return false;
    // The offset is the local reading less the UTC one, both as plain calendar arithmetic.
    std::tm utc{};
    if (::_gmtime64_s(&utc, &t) != 0) return false;
    auto days = [](const std::tm& tm) {
        // Days from 1970-01-01 of a proleptic Gregorian date.
        int64_t y = tm.tm_year + 1900;
        const int m = tm.tm_mon + 1;
        y -= m <= 2;
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const int64_t yoe = y - era * 400;
        const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
        const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    auto secs = [&days](const std::tm& tm) {
        return days(tm) * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    };
    *gmtoff = static_cast<long>(secs(*out) - secs(utc));
    *zone = ZoneAbbreviation(out->tm_isdst > 0, *gmtoff);
    return true;
}

bool LocalFromCalendar(const std::tm& fields, int64_t* unix_sec) {
    std::tm tm = fields;
    tm.tm_isdst = -1;  // let the zone's rules decide
    const __time64_t t = ::_mktime64(&tm);
    if (t == static_cast<__time64_t>(-1)) {
        // -1 is also one second before the epoch; check that reading it back gives the fields.
        std::tm back{};
        const __time64_t minus_one = -1;
        if (::_localtime64_s(&back, &minus_one) != 0 || back.tm_sec != tm.tm_sec) return false;
    }
    *unix_sec = static_cast<int64_t>(t);
    return true;
}

std::string LocalZoneAbbreviation() {
    std::tm tm{};
    long off = 0;
    std::string zone;
    if (!LocalCalendar(static_cast<int64_t>(::_time64(nullptr)), &tm, &off, &zone)) return "UTC";
    return zone;
}

std::string ErrnoText(int err) {
    char buf[256];
    if (::strerror_s(buf, sizeof buf, err) != 0) return "errno " + std::to_string(err);
    return buf;
}

int ErrnoFromSystemError(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

char PathSeparator() { return '\\'; }

bool IsAbsolutePath(std::string_view path) {
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (!path.empty() && sep(path[0])) return true;  // "\x" and "\\server\share"
    return path.size() >= 3 && path[1] == ':' && sep(path[2]);
}

void PrepareConsole() {
    // Report lines carry Chinese texts, written as UTF-8 bytes.
    ::SetConsoleOutputCP(CP_UTF8);
    // The streams carry RTCM bytes and lines that must match the other platform's byte for byte.
    (void)::_setmode(0, _O_BINARY);
    (void)::_setmode(1, _O_BINARY);
    (void)::_setmode(2, _O_BINARY);
    // The progress line on standard error redraws itself with "\r\033[K".
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode)) {
        ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

void IgnoreBrokenPipe() {}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
    std::vector<std::string> out;
    int n = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (wide != nullptr && n == argc) {
        for (int i = 0; i < n; ++i) out.push_back(WideToUtf8(wide[i]));
    } else {
        // The two readings disagree (the runtime was handed a command line of its own): the
        // runtime's arguments are the ones the program was meant to see.
        for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    if (wide != nullptr) ::LocalFree(wide);
    if (out.empty()) out.emplace_back();
    return out;
}

}  // namespace utils::platform
