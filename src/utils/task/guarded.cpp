/*
 * Catches fatal errors that escape tasks and records them. RunGuarded runs a task body and, while
 * CatchTaskFatal is set, hands any escaping exception to PanicHandler. PanicHandler turns it into
 * text, writes it with a stack trace to a numbered dump file under DumpDir and to standard output,
 * and falls back to standard error if that file cannot be opened. dump_counter is shared by all
 * threads and numbers the dumps.
 */
#include "utils/task/guarded.hpp"

#include "utils/fmt/error.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"
#include "utils/text/path.hpp"
#include "utils/text/time.hpp"

namespace utils {

namespace {

// Shared by every thread; fetch_add gives crashes that happen at the same time distinct numbers.
std::atomic<int32_t> dump_counter{0};

std::string ProgramBaseName() { return ExtractFileNameWithOutPathAndExt(platform::ProgramPath()); }

std::string DateDigits(const Time& t) {
    const Time::Fields f = t.Broken();
    // Zero-padded to four, two and two digits, so the dump names sort by date.
    return Sprintf("%.4d%.2d%.2d", f.year, f.month, f.day);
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
    // No trace was recorded at the throw, so the current stack is used instead.
    if (stack.empty()) stack = platform::StackTrace(1);
    try {
        const std::string errText = FatalErrorText(err);
        // Adding one to the old value makes the first dump number 1. The number is used up even if
        // the open below fails.
        const int32_t n = dump_counter.fetch_add(1) + 1;
        const Time now = Time::Now();
        const int pid = platform::ProcessId();
        ForceCreatePath(std::string(DumpDir));
        const std::string name =
            Sprintf("%s%s-%d-%d-%s-dump.log", DumpDir, ProgramBaseName(), pid, n, DateDigits(now));
        int fd = -1;
        const int oerr = platform::OpenAppend(name, false, 0660, &fd);
        // Without a file, all three parts still reach standard error.
        if (oerr != 0) {
            platform::WriteStderr("存储异常文件失败: " + PathErrorText("open", name, oerr) + "\n");
            platform::WriteStderr("捕捉到的异常: " + errText + "\n");
            platform::WriteStderr("异常堆栈信息: " + stack + "\n");
            return;
        }
        platform::WriteStdout("存储异常到文件:  " + name + "\n");
        platform::WriteAll(fd, errText + "\r\n");
        platform::WriteAll(fd, "========\r\n");
        platform::WriteStdout("has error\n" + errText + "\n" + "debug stack output:\n");
        platform::WriteAll(fd, stack);
        platform::WriteStdout(stack + "\n");
        platform::CloseFd(fd);
    } catch (...) {
        // Out of memory or the like while reporting: the task still ends quietly.
    }
}

bool RunGuarded(const std::function<void()>& fn) {
    // With capture off, exceptions propagate; on a thread started below, that ends the process
    // through std::terminate.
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
    // This name has no dump number, so every fatal-dump name this process makes on one day is the
    // same.
    return Sprintf("%s%s-%d-%s-fatal-dump.log", dir, ProgramBaseName(), platform::ProcessId(),
                   DateDigits(Time::Now()));
}

}  // namespace utils
