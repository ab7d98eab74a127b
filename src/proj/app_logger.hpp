// The application logger: where the program's log output goes.
//
// Option mode (after CmdFlagPrepareAppLogger registered "logfile" and "logfmt"): a console
// writer, plus a per-type file writer when "logfile" is given. File mode (before that): the
// writers that "log.xml" beside the program, else in the working directory, describes; without
// such a file a console writer alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "utils/fmt/error.hpp"
#include "utils/log/log.hpp"

namespace utils {
class FlagSet;
class SafeLogger;
}  // namespace utils

namespace proj {

inline constexpr int kAppLoggerCacheNum = 1024;
inline constexpr std::string_view kAppConsoleFormat = "[%D %T] [%L] %M (%s)\r\n";
inline constexpr std::string_view kAppLogFileFormat = "[%D %T] [%L] %M (%s)";
inline constexpr int64_t kAppLogFileMaxSize = 50 * 1024 * 1024;

// Registers the text options "logfile" and "logfmt" (empty defaults and usage) in the
// process-wide option set and switches CreateAppLogger to option mode.
void CmdFlagPrepareAppLogger();
// Replaces every occurrence of key in the "logfile" value; nothing before registration.
void CmdFlagLogFileRepl(std::string_view key, std::string_view text);
// The error of a "logfile" value whose file is a directory or a symbolic link (never written,
// moved or replaced); none when the option is not registered or empty.
utils::Error CheckLogFileOption();

// Builds a new application logger, makes it AppSafeLogger() and GlobalLogger, and returns it.
// Cannot fail: a log.xml that cannot be read or parsed leaves the logger without writers.
std::shared_ptr<utils::ILogger> CreateAppLogger();

// The logger made by the latest CreateAppLogger; empty before the first call.
std::shared_ptr<utils::SafeLogger> AppSafeLogger();

// Absolute directory of the program file, taken from the program path on first use unless set.
std::string AppDir();
void SetAppDir(std::string dir);

}  // namespace proj
