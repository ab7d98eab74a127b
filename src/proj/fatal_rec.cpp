/*
 * Redirects the process's standard error into a fatal-dump file and back again. SetFatalRec saves
 * the earlier standard error once, picks the file name (a registered "dumpfile" value overrides
 * the argument, and an empty name becomes a generated file under DumpDir), opens it for appending
 * and hands the descriptor to RedirectStderr. CloseFatalRec closes the file and restores the saved
 * target. All shared state sits in one struct guarded by its mutex, and the lock is dropped before
 * redirecting, so RedirectStderr, which may write a line and end the process, never runs under it.
 */
#include "proj/fatal_rec.hpp"

#include <cstdlib>
#include <mutex>

#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"
#include "utils/task/guarded.hpp"
#include "utils/text/path.hpp"
#include "utils/text/time.hpp"

namespace utils {

namespace {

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

// The standard-error line logger: local date and time, one space, the text, a line feed.
void StderrLine(const std::string& text) {
    const Time::Fields f = Time::Now().Broken();
    std::string line = Sprintf("%.4d/%.2d/%.2d %.2d:%.2d:%.2d ", f.year, f.month, f.day, f.hour,
                               f.minute, f.second);
    line += text;
    // The date prefix keeps line non-empty, so back() is valid; text that already ends in a line
    // feed gets no second one.
    if (line.back() != '\n') line += '\n';
    platform::WriteStderr(line);
}

}  // namespace

void SetDumpFileOption(const std::string* value) {
    FatalRecState& s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    s.dumpfileOpt = value;
}

Error SetFatalRec(std::string name) {
    FatalRecState& s = State();
    std::unique_lock<std::mutex> lk(s.mu);
    if (s.fatalRecFile >= 0) return Error("已经开启！");
    // The earlier standard error is duplicated only while none is saved, so a reopen after
    // CloseFatalRec still restores the target from before the first redirection.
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
    if (err != 0) return Error(PathErrorText("open", name, err));
    s.fatalRecFile = fd;
    // Unlocked first because RedirectStderr may call StderrLine and std::exit.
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
