/*
 * POSIX side of the process functions. argv[0] is kept under a mutex. The executable and
 * working-directory paths are read into buffers that double until the answer fits. It also
 * supplies the kernel thread id, local time through localtime_r and mktime, errno texts, and the
 * POSIX path and console rules. ProgramPath prefers the recorded argv[0] and falls back to the
 * kernel's executable link.
 */
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "utils/platform/platform.hpp"

namespace utils::platform {

namespace {

// Function-local statics are built at first use, so SetProgramArg0 works even from another file's
// static initialisation.
std::mutex& Arg0Mutex() {
    static std::mutex mu;
    return mu;
}

std::string& Arg0() {
    static std::string arg0;  // guarded by Arg0Mutex()
    return arg0;
}

}  // namespace

int ProcessId() { return static_cast<int>(::getpid()); }

void SetProgramArg0(std::string_view arg0) {
    std::lock_guard<std::mutex> lock(Arg0Mutex());
    Arg0().assign(arg0);
}

std::string ProgramArg0() {
    std::lock_guard<std::mutex> lock(Arg0Mutex());
    return Arg0();
}

int ExecutablePath(std::string* out) {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return errno;
        // Only a result shorter than the buffer is known complete: a 300-byte path fills 256
        // bytes, the buffer grows to 512, and the next read gives 300.
        if (static_cast<size_t>(n) < buf.size()) {
            out->assign(buf.data(), static_cast<size_t>(n));
            return 0;
        }
        // readlink truncates silently, so a full buffer may hold only part of the path.
        buf.resize(buf.size() * 2);
    }
}

std::string ProgramPath() {
    std::string path = ProgramArg0();
    if (!path.empty()) return path;
    // A failing lookup leaves an empty path.
    if (ExecutablePath(&path) != 0) path.clear();
    return path;
}

int CurrentDirectory(std::string* out) {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            out->assign(buf.data());
            return 0;
        }
        // ERANGE means the buffer was too small; any other error is returned.
        if (errno != ERANGE) return errno;
        buf.resize(buf.size() * 2);
    }
}

int CurrentThreadId(uint64_t* out) {
    // The kernel's own thread id, as shown in process listings, unlike a pthread handle.
    long tid = ::syscall(SYS_gettid);
    if (tid < 0) return errno;
    *out = static_cast<uint64_t>(tid);
    return 0;
}

bool LocalCalendar(int64_t unix_sec, std::tm* out, long* gmtoff, std::string* zone) {
    auto t = static_cast<time_t>(unix_sec);
    if (::localtime_r(&t, out) == nullptr) return false;
    *gmtoff = out->tm_gmtoff;
    zone->assign(out->tm_zone != nullptr ? out->tm_zone : "");
    return true;
}

bool LocalFromCalendar(const std::tm& fields, int64_t* unix_sec) {
    std::tm tm = fields;
    tm.tm_isdst = -1;  // let the zone's rules decide
    errno = 0;
    time_t t = ::mktime(&tm);
    // -1 is also a valid instant (one second before the epoch); errno tells them apart.
    if (t == static_cast<time_t>(-1) && errno != 0) return false;
    *unix_sec = static_cast<int64_t>(t);
    return true;
}

std::string LocalZoneAbbreviation() {
    std::tm tm{};
    time_t now = ::time(nullptr);
    // With no conversion or no zone name, "UTC" is assumed.
    if (::localtime_r(&now, &tm) == nullptr || tm.tm_zone == nullptr) return "UTC";
    return tm.tm_zone;
}

std::string ErrnoText(int err) {
    char buf[256];
    // The GNU strerror_r may return a static text instead of filling buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string("errno ") + std::to_string(err);
}

char PathSeparator() { return '/'; }

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

void PrepareConsole() {}

// Writes to a closed pipe then return EPIPE instead of ending the process.
void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
    // argc 0 still yields one empty program name.
    if (out.empty()) out.emplace_back();
    return out;
}

}  // namespace utils::platform
