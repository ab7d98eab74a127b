#include "utils/task/fatal_dump.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "utils/fmt/fmt.hpp"
#include "utils/log/log_output.hpp"
#include "utils/platform/platform.hpp"
#include "utils/text/path.hpp"
#include "utils/text/time.hpp"

namespace utils {

namespace {

std::atomic<int32_t> dump_counter{0};

struct FatalRecState {
    std::mutex mu;
    int fatalRecFile = -1;                     // guarded by mu; the open fatal-dump file
    int savedStderr = -1;                      // guarded by mu; standard error before SetFatalRec
    const std::string* dumpfileOpt = nullptr;  // guarded by mu; the "dumpfile" option's value
};

FatalRecState& State() {
    static FatalRecState* s = new FatalRecState;  // used until the process ends
    return *s;
}

std::string ProgramBaseName() { return ExtractFileNameWithOutPathAndExt(platform::ProgramPath()); }

std::string DateDigits(const Time& t) {
    const Time::Fields f = t.Broken();
    return Sprintf("%.4d%.2d%.2d", f.year, f.month, f.day);
}

// Go's *PathError text for a failed open.
std::string OpenErrorText(const std::string& name, int err) {
    return "open " + name + ": " + platform::ErrnoText(err);
}

// The standard-error line logger: local date and time, one space, the text, a line feed.
void StderrLine(const std::string& text) {
    const Time::Fields f = Time::Now().Broken();
    std::string line = Sprintf("%.4d/%.2d/%.2d %.2d:%.2d:%.2d ", f.year, f.month, f.day, f.hour,
                               f.minute, f.second);
    line += text;
    if (line.back() != '\n') line += '\n';
    WriteStderr(line);
}

}  // namespace

int32_t DumpCount() { return dump_counter.load(); }

std::string FatalErrorText(std::exception_ptr err) {
    if (!err) return {};
    try {
        std::rethrow_exception(err);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const Error& e) {
        return e.String();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s != nullptr ? std::string(s) : std::string("<nil>");
    } catch (...) {
        return "unknown exception of type " + platform::CurrentExceptionTypeName();
    }
}

void PanicHandler(std::exception_ptr err) {
    if (!err) return;
    // First, before anything else can throw on this thread and replace the record.
    std::string stack = platform::ThrownStackTrace();
    if (stack.empty()) stack = platform::StackTrace(1);
    try {
        const std::string errText = FatalErrorText(err);
        const int32_t n = dump_counter.fetch_add(1) + 1;
        const Time now = Time::Now();
        const int pid = platform::ProcessId();
        ForceCreatePath(std::string(DumpDir));
        const std::string name =
            Sprintf("%s%s-%d-%d-%s-dump.log", DumpDir, ProgramBaseName(), pid, n, DateDigits(now));
        int fd = -1;
        const int oerr = platform::OpenAppend(name, false, 0660, &fd);
        if (oerr != 0) {
            WriteStderr("存储异常文件失败: " + OpenErrorText(name, oerr) + "\n");
            WriteStderr("捕捉到的异常: " + errText + "\n");
            WriteStderr("异常堆栈信息: " + stack + "\n");
            return;
        }
        WriteStdout("存储异常到文件:  " + name + "\n");
        platform::WriteAll(fd, errText + "\r\n");
        platform::WriteAll(fd, "========\r\n");
        WriteStdout("has error\n" + errText + "\n" + "debug stack output:\n");
        platform::WriteAll(fd, stack);
        WriteStdout(stack + "\n");
        platform::CloseFd(fd);
    } catch (...) {
        // Out of memory or the like while reporting: the task still ends quietly.
    }
}

bool RunGuarded(const std::function<void()>& fn) {
    if (!CatchTaskFatal.load()) {
        if (fn) fn();
        return true;
    }
    try {
        if (fn) fn();
        return true;
    } catch (...) {
        PanicHandler(std::current_exception());
        return false;
    }
}

void StartGuardedTask(std::function<void()> fn) {
    std::thread([f = std::move(fn)] { RunGuarded(f); }).detach();
}

std::thread StartGuardedThread(std::function<void()> fn) {
    return std::thread([f = std::move(fn)] { RunGuarded(f); });
}

std::string GetRecFatalFile(std::string_view dir) {
    return Sprintf("%s%s-%d-%s-fatal-dump.log", dir, ProgramBaseName(), platform::ProcessId(),
                   DateDigits(Time::Now()));
}

void SetDumpFileOption(const std::string* value) {
    FatalRecState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    s.dumpfileOpt = value;
}

Error SetFatalRec(std::string name) {
    FatalRecState& s = State();
    std::unique_lock<std::mutex> lk(s.mu);
    if (s.fatalRecFile >= 0) return Error("已经开启！");
    if (s.savedStderr < 0) {
        int saved = -1;
        if (platform::DuplicateStdError(&saved) == 0) s.savedStderr = saved;
    }
    if (s.dumpfileOpt != nullptr) {
        name = *s.dumpfileOpt;
        if (name.empty()) return Error("未配置dumpfile");
    }
    if (name.empty()) {
        ForceCreatePath(std::string(DumpDir));
        name = GetRecFatalFile(DumpDir);
    }
    int fd = -1;
    const int err = platform::OpenAppend(name, true, 0660, &fd);
    if (err != 0) return Error(OpenErrorText(name, err));
    s.fatalRecFile = fd;
    lk.unlock();
    RedirectStderr(fd);
    return Error();
}

void RedirectStderr(int fd) {
    const int err = platform::SetStdErrorHandle(fd);
    if (err != 0) {
        StderrLine("Failed to redirect stderr to file: " + platform::ErrnoText(err));
        std::exit(1);
    }
}

void CloseFatalRec() {
    FatalRecState& s = State();
    std::unique_lock<std::mutex> lk(s.mu);
    if (s.fatalRecFile < 0) return;
    const int saved = s.savedStderr;
    platform::CloseFd(s.fatalRecFile);
    s.fatalRecFile = -1;
    lk.unlock();
    RedirectStderr(saved);
}

}  // namespace utils
