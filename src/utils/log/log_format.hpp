// Rendering of log records into lines (and into file names) by %-codes.
//
//   FormatLogRecord("[%D %T] [%L] %M (%s)\r\n", rec)
//     -> "[2024-03-15 10:20:30 CST] [INFO] M (gnss.F:12)\r\n"
//
// Codes: D E d e (dates), T t (times), L (level tag), M (message), P (type string), S (source),
// s (source after its last "/"). There is no escape for a literal "%": "%%" writes nothing and
// takes the next character as a code; unknown codes write nothing and are dropped.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "utils/log/log.hpp"
#include "utils/text/time.hpp"

namespace utils {

// Date and time renderers, evaluated in the time's own zone.
std::string FmtLongDate(const Time& t);    // "%04d-%02d-%02d"
std::string FmtShortDate(const Time& t);   // "%02d-%02d-%02d", year mod 100
std::string FmtELongDate(const Time& t);   // "%04d%02d%02d"
std::string FmtEShortDate(const Time& t);  // "%02d%02d%02d", year mod 100
std::string FmtLongTime(const Time& t);    // "%02d:%02d:%02d %s" with the zone abbreviation
std::string FmtShortTime(const Time& t);   // "%02d:%02d"

// The rendered line; empty when rec is absent or format is empty. Pure: callable from any
// thread.
std::string FormatLogRecord(std::string_view format, const LogRecord* rec);
inline std::string FormatLogRecord(std::string_view format,
                                   const std::shared_ptr<const LogRecord>& rec) {
    return FormatLogRecord(format, rec.get());
}

// Appends the rendering of rec to out (the allocation-free form used by the writers).
void AppendLogRecord(std::string& out, std::string_view format, const LogRecord& rec);

// A file name from a template with the same codes, except that "/" and "\" in the message text
// (%M, which may carry outside data) become "_": only the template itself chooses directories.
std::string FormatLogFileName(std::string_view format, const LogRecord& rec);
void AppendLogFileName(std::string& out, std::string_view format, const LogRecord& rec);

}  // namespace utils
