/*
 * Holds the level helpers shared by the writers, the rendering of message text and source
 * location, and the DefaultLogger that writes straight to standard error. It also holds the
 * process-wide logger slot that GlobalLogger reads and SetGlobalLogger replaces.
 */
#include "utils/log/log.hpp"

#include <ctime>
#include <mutex>

#include "utils/platform/platform.hpp"
#include "utils/text/time.hpp"

namespace utils {

std::string_view LogLevelTag(LogLevel lv) {
    static constexpr std::string_view kTags[] = {"LV0",  "LV1",  "DEBG", "TRAC",
                                                 "INFO", "WARN", "EROR", "LogLV7"};
    // The bounds check keeps the index inside the eight tags; level 8 or -1 gives an empty tag.
    if (lv < 0 || lv > 7) return {};
    return kTags[lv];
}

bool LogOpPass(LogOp op, LogLevel record, LogLevel threshold) {
    switch (op) {
        case LogOpEQ:
            return record == threshold;
        case LogOpGE:
            return record >= threshold;
        case LogOpLT:
            // Equal levels pass as well: threshold 4 lets levels 0 to 4 through.
            return record <= threshold;
        default:  // 0, and any operator a writer does not know: no test
            return true;
    }
}

LogLevel LogCallLevel(LogCall c) {
    switch (c) {
        case LogCall::Debug:
        case LogCall::DebugTypef:
        case LogCall::Debugf:
            return LevelDebug;
        case LogCall::Err:
        case LogCall::ErrTypef:
        case LogCall::Errf:
            return LevelError;
        case LogCall::Info:
        case LogCall::InfoTypef:
        case LogCall::Infof:
        case LogCall::InfoText:
            return LevelInfo;
        case LogCall::Warn:
        case LogCall::WarnTypef:
        case LogCall::Warnf:
            return LevelWarning;
    }
    // Reached only for a value outside the enumerators, which is then treated as info level.
    return LevelInfo;
}

bool LogCallHasFormat(LogCall c) {
    return !(c == LogCall::Debug || c == LogCall::Err || c == LogCall::Info || c == LogCall::Warn ||
             c == LogCall::InfoText);
}

std::string LogMessageText(LogCall call, std::string_view format, std::span<const FmtArg> args) {
    std::string msg;
    // InfoText is copied verbatim, so a "%" in it is never read as a directive. Format calls
    // always go through VFormat, even with no arguments.
    if (call == LogCall::InfoText) {
        msg.assign(format);
    } else if (LogCallHasFormat(call)) {
        VFormat(msg, format, args);
    } else {
        VSprint(msg, args);
    }
    return msg;
}

std::string LogSrcShort(const SourceLocation& loc) {
    std::string_view file = loc.file_name() ? loc.file_name() : "";
    // With no file and no line there is no location, so the prefix is left out.
    if (file.empty() && loc.line() == 0) return {};
    while (file.size() > 1 && file.back() == '/') file.remove_suffix(1);
    if (auto p = file.rfind('/'); p != std::string_view::npos && file.size() > 1) {
        file.remove_prefix(p + 1);
    }
    if (file.empty()) file = ".";
    return Sprintf("[%s:%.4d]", file, loc.line());
}

namespace {

std::string_view defaultTag(LogCall c) {
    switch (c) {
        case LogCall::Err:
        case LogCall::Errf:
        case LogCall::ErrTypef:
            return "[err]";
        case LogCall::Warn:
            return "[Warn]";
        case LogCall::Warnf:
        case LogCall::WarnTypef:
            return "[warn]";
        case LogCall::Debug:
        case LogCall::Debugf:
        case LogCall::DebugTypef:
            return "[debug]";
        case LogCall::Info:
        case LogCall::Infof:
        case LogCall::InfoTypef:
        case LogCall::InfoText:
            return "[info]";
    }
    return "[info]";
}

}  // namespace

// The type string takes no part in the line, and the time is read here at the call.
void DefaultLogger::Log(LogCall call, std::string_view /*typestr*/, std::string_view format,
                        std::span<const FmtArg> args, const SourceLocation& loc) {
    std::string line;
    line.reserve(64 + format.size());

    const Time::Fields f = Time::Now().Broken();
    AppendSprintf(line, "%.4d/%.2d/%.2d %.2d:%.2d:%.2d ", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    line += LogSrcShort(loc);
    line += defaultTag(call);
    line += LogMessageText(call, format, args);
    // A message that already ends in a newline gets no second one.
    if (line.empty() || line.back() != '\n') line += '\n';

    // One locked write per line keeps lines whole when several threads log before the
    // application logger exists.
    platform::WriteStderr(line);
}

namespace {

std::atomic<std::shared_ptr<ILogger>>& globalSlot() {
    // Initialized once, on first use, with a DefaultLogger, so GlobalLogger has a logger before
    // any is set.
    static std::atomic<std::shared_ptr<ILogger>> slot{std::make_shared<DefaultLogger>()};
    return slot;
}

}  // namespace

std::shared_ptr<ILogger> GlobalLogger() { return globalSlot().load(std::memory_order_acquire); }

void SetGlobalLogger(std::shared_ptr<ILogger> logger) {
    // A null logger is replaced by a fresh DefaultLogger, so the slot never holds null.
    if (!logger) logger = std::make_shared<DefaultLogger>();
    globalSlot().store(std::move(logger), std::memory_order_release);
}

}  // namespace utils
