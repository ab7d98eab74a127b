// The logging interface every subsystem reports through, and the process-wide GlobalLogger.
//
//   utils::GlobalLogger()->Infof("[%s]raw:%s", id, hex);
//   utils::GlobalLogger()->WarnTypef("TEST", "connect %s failed", addr);
//   utils::GlobalLogger()->Err("value ", 1, 2);
//
// The caller's file, function and line are captured by SourceLocation at the call site
// (through the implicit conversion to FormatLoc / ValueLoc), so no macros are needed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/fmt/fmt.hpp"
#include "utils/text/time.hpp"

namespace utils {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 (the fuzzing compiler) cannot build libstdc++'s SourceLocation; the builtins
// behind it exist there, so this stand-in gives the same interface.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* func = __builtin_FUNCTION(),
                                            unsigned line = __builtin_LINE()) noexcept {
        SourceLocation l;
        l.file_ = file;
        l.func_ = func;
        l.line_ = line;
        return l;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return func_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return 0; }

private:
    const char* file_ = "";
    const char* func_ = "";
    unsigned line_ = 0;
};
#endif

using LogLevel = int32_t;
inline constexpr LogLevel LevelFinest = 0;
inline constexpr LogLevel LevelFine = 1;
inline constexpr LogLevel LevelDebug = 2;
inline constexpr LogLevel LevelTrace = 3;
inline constexpr LogLevel LevelInfo = 4;
inline constexpr LogLevel LevelWarning = 5;
inline constexpr LogLevel LevelError = 6;
inline constexpr LogLevel LevelLV7 = 7;

// The %L tag of a level: "LV0", "LV1", "DEBG", "TRAC", "INFO", "WARN", "EROR", "LogLV7"; empty
// outside 0..7.
std::string_view LogLevelTag(LogLevel lv);

// How a writer compares a record's level with its own threshold.
using LogOp = uint8_t;
inline constexpr LogOp LogOpAll = 0;  // always passes
inline constexpr LogOp LogOpEQ = 1;   // level == threshold
inline constexpr LogOp LogOpGE = 2;   // level >= threshold
inline constexpr LogOp LogOpLT = 3;   // level <= threshold (equal passes too)
bool LogOpPass(LogOp op, LogLevel record, LogLevel threshold);

struct LogRecord {
    LogLevel Level = 0;
    Time Created;         // local zone
    std::string Source;   // "module/path.Type.Func:line", empty when unknown
    std::string Typestr;  // type string of DebugTypef/WarnTypef, else empty
    std::string Msg;
    std::vector<uint8_t> Buf;  // declared; not filled by this system
};

class ILogWriter {
public:
    virtual ~ILogWriter() = default;
    virtual void Close() = 0;
    virtual void LogWrite(const std::shared_ptr<const LogRecord>& rec) = 0;
};

// Which ILogger operation a call came through; the implementation derives level, tag and the
// message rule (joined values or format) from it.
enum class LogCall : uint8_t {
    Debug,
    DebugTypef,
    Debugf,
    Err,
    ErrTypef,
    Errf,
    Info,
    InfoTypef,
    Infof,
    Warn,
    WarnTypef,
    Warnf,
    InfoText,  // a finished text, logged as it is
};
LogLevel LogCallLevel(LogCall c);
bool LogCallHasFormat(LogCall c);  // false for Debug, Err, Info, Warn (joined values) and InfoText

// A format text and the place it was written at.
struct FormatLoc {
    std::string_view fmt;
    SourceLocation loc;

    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    FormatLoc(const S& s, SourceLocation l = SourceLocation::current())
        : fmt(s), loc(l) {}
};

// The first value of a values-only call and the place it was written at.
struct ValueLoc {
    FmtArg arg;
    SourceLocation loc;

    template <class T>
    ValueLoc(const T& v, SourceLocation l = SourceLocation::current())
        : arg(MakeFmtArg(v)), loc(l) {}
};

class ILogger {
public:
    virtual ~ILogger() = default;

    virtual void Close() = 0;

    // The single type-erased entry every operation below funnels into. For joined-value calls
    // `format` is empty and `args` holds all values.
    virtual void Log(LogCall call, std::string_view typestr, std::string_view format,
                     std::span<const FmtArg> args, const SourceLocation& loc) = 0;

    template <class... A>
    void Debug(ValueLoc first, const A&... rest) { joined(LogCall::Debug, first, rest...); }
    template <class... A>
    void Err(ValueLoc first, const A&... rest) { joined(LogCall::Err, first, rest...); }
    template <class... A>
    void Info(ValueLoc first, const A&... rest) { joined(LogCall::Info, first, rest...); }
    template <class... A>
    void Warn(ValueLoc first, const A&... rest) { joined(LogCall::Warn, first, rest...); }

    // Logs `text` at info level exactly as it is: nothing in it is read as a directive, whatever
    // it holds. For lines that are finished before they reach the logger (the stream reports).
    void InfoText(std::string_view text, SourceLocation loc = SourceLocation::current()) {
        Log(LogCall::InfoText, {}, text, {}, loc);
    }

    template <class... A>
    void Debugf(FormatLoc f, const A&... a) { formatted(LogCall::Debugf, {}, f, a...); }
    template <class... A>
    void Errf(FormatLoc f, const A&... a) { formatted(LogCall::Errf, {}, f, a...); }
    template <class... A>
    void Infof(FormatLoc f, const A&... a) { formatted(LogCall::Infof, {}, f, a...); }
    template <class... A>
    void Warnf(FormatLoc f, const A&... a) { formatted(LogCall::Warnf, {}, f, a...); }

    template <class... A>
    void DebugTypef(std::string_view type, FormatLoc f, const A&... a) {
        formatted(LogCall::DebugTypef, type, f, a...);
    }
    template <class... A>
    void ErrTypef(std::string_view type, FormatLoc f, const A&... a) {
        formatted(LogCall::ErrTypef, type, f, a...);
    }
    template <class... A>
    void InfoTypef(std::string_view type, FormatLoc f, const A&... a) {
        formatted(LogCall::InfoTypef, type, f, a...);
    }
    template <class... A>
    void WarnTypef(std::string_view type, FormatLoc f, const A&... a) {
        formatted(LogCall::WarnTypef, type, f, a...);
    }

private:
    template <class... A>
    void joined(LogCall c, const ValueLoc& first, const A&... rest) {
        const FmtArg packed[] = {first.arg, MakeFmtArg(rest)...};
        Log(c, {}, {}, packed, first.loc);
    }
    template <class... A>
    void formatted(LogCall c, std::string_view type, const FormatLoc& f, const A&... a) {
        if constexpr (sizeof...(A) == 0) {
            Log(c, type, f.fmt, {}, f.loc);
        } else {
            const FmtArg packed[] = {MakeFmtArg(a)...};
            Log(c, type, f.fmt, packed, f.loc);
        }
    }
};

// Writes every report at once as one line on standard error:
// "2024/03/15 10:20:30 [file.cpp:0042][info]message\n".
class DefaultLogger final : public ILogger {
public:
    void Close() override {}
    void Log(LogCall call, std::string_view typestr, std::string_view format,
             std::span<const FmtArg> args, const SourceLocation& loc) override;
};

// The message text of a call: joined values for Debug/Err/Info/Warn, the text itself for
// InfoText, else the format with the values substituted (always substituted, also with no
// values).
std::string LogMessageText(LogCall call, std::string_view format, std::span<const FmtArg> args);

// "[%s:%.4d]" of the source file's base name and line (getSrc).
std::string LogSrcShort(const SourceLocation& loc);

// The process-wide logger: a DefaultLogger until the application logger replaces it. Read and
// replaced atomically, so a thread logging during the swap uses either the old or the new one.
std::shared_ptr<ILogger> GlobalLogger();
void SetGlobalLogger(std::shared_ptr<ILogger> logger);

}  // namespace utils
