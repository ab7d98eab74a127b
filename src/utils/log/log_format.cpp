/*
 * Expands the %-codes of a format against a LogRecord, either into a log line or, with "/" and "\"
 * in the message turned into "_", into a file name. Each code's text is appended to one output
 * string. Dates and times come from a per-thread cache of the last broken-down second. Two- and
 * four-digit fields are written by hand, with an AppendSprintf fallback for values out of range.
 */
#include "utils/log/log_format.hpp"

#include <cstdint>

#include "utils/fmt/fmt.hpp"
#include "utils/platform/per_thread.hpp"

namespace utils {

namespace {

// Breaking a local time down goes through the zone database; a writer renders many records of
// the same second, so each thread keeps the fields of the last second it rendered.
struct CalendarCache {
    // False until the first call on this thread, so the initial zero sec is never taken as a
    // cached second.
    bool valid = false;
    bool utc = false;
    int64_t sec = 0;
    Time::Fields fields;
};

// The returned reference points into the calling thread's cache. It stays valid only until that
// thread's next call with a different second or UTC flag.
const Time::Fields& CalendarOf(const Time& t) {
    CalendarCache& cache = platform::PerThread<CalendarCache>();
    const int64_t sec = t.Unix();
    // Recomputes only when the Unix second or the UTC flag changes, so records within one second
    // reuse the same fields.
    if (!cache.valid || cache.sec != sec || cache.utc != t.IsUTC()) {
        cache.fields = t.Broken();
        cache.sec = sec;
        cache.utc = t.IsUTC();
        cache.valid = true;
    }
    return cache.fields;
}

// Expects v in 0..99, which callers check with Is2 first; 7 writes "07".
void Put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

bool Is2(int v) { return v >= 0 && v < 100; }

void Append2(std::string& out, int v) {
    if (Is2(v)) {
        char b[2];
        Put2(b, v);
        out.append(b, 2);
    } else {
        // Out-of-range values, such as a negative short year, go through AppendSprintf, whose %02d
        // keeps the sign.
        AppendSprintf(out, "%02d", v);
    }
}

void Append4(std::string& out, int v) {
    // 2024 is written as Put2(20) followed by Put2(24).
    if (v >= 0 && v < 10000) {
        char b[4];
        Put2(b, v / 100);
        Put2(b + 2, v % 100);
        out.append(b, 4);
    } else {
        AppendSprintf(out, "%04d", v);
    }
}

// a sep b sep c, each two digits, in one append.
void Append3x2(std::string& out, int a, char sep, int b, int c) {
    // The fast path builds "hh:mm:ss" in one 8-byte append. If any field is out of range, each
    // field is appended separately.
    if (Is2(a) && Is2(b) && Is2(c)) {
        char buf[8];
        Put2(buf, a);
        buf[2] = sep;
        Put2(buf + 3, b);
        buf[5] = sep;
        Put2(buf + 6, c);
        out.append(buf, 8);
    } else {
        Append2(out, a);
        out.push_back(sep);
        Append2(out, b);
        out.push_back(sep);
        Append2(out, c);
    }
}

// Go's year % 100 keeps the sign of the year.
int ShortYear(int year) { return year % 100; }

void AppendLongDate(std::string& out, const Time::Fields& f) {
    Append4(out, f.year);
    out.push_back('-');
    Append2(out, f.month);
    out.push_back('-');
    Append2(out, f.day);
}

void AppendShortDate(std::string& out, const Time::Fields& f) {
    Append3x2(out, ShortYear(f.year), '-', f.month, f.day);
}

void AppendELongDate(std::string& out, const Time::Fields& f) {
    Append4(out, f.year);
    Append2(out, f.month);
    Append2(out, f.day);
}

void AppendEShortDate(std::string& out, const Time::Fields& f) {
    Append2(out, ShortYear(f.year));
    Append2(out, f.month);
    Append2(out, f.day);
}

void AppendLongTime(std::string& out, const Time::Fields& f) {
    Append3x2(out, f.hour, ':', f.minute, f.second);
    out.push_back(' ');
    out.append(f.zone);
}

void AppendShortTime(std::string& out, const Time::Fields& f) {
    Append2(out, f.hour);
    out.push_back(':');
    Append2(out, f.minute);
}

// "gnss/a.F:12" becomes "a.F:12"; a source with no "/" is returned whole.
std::string_view ShortSource(std::string_view src) {
    const size_t slash = src.rfind('/');
    return slash == std::string_view::npos ? src : src.substr(slash + 1);
}

void AppendPathSafe(std::string& out, std::string_view text) {
    for (char c : text) out.push_back(c == '/' || c == '\\' ? '_' : c);
}

void AppendCode(std::string& out, char code, const LogRecord& rec, bool file_name) {
    switch (code) {
        case 'D':
            AppendLongDate(out, CalendarOf(rec.Created));
            break;
        case 'E':
            AppendELongDate(out, CalendarOf(rec.Created));
            break;
        case 'd':
            AppendShortDate(out, CalendarOf(rec.Created));
            break;
        case 'e':
            AppendEShortDate(out, CalendarOf(rec.Created));
            break;
        case 'T':
            AppendLongTime(out, CalendarOf(rec.Created));
            break;
        case 't':
            AppendShortTime(out, CalendarOf(rec.Created));
            break;
        case 'L':
            out.append(LogLevelTag(rec.Level));
            break;
        case 'M':
            if (file_name) {
                AppendPathSafe(out, rec.Msg);
            } else {
                out.append(rec.Msg);
            }
            break;
        case 'P':
            out.append(rec.Typestr);
            break;
        case 'S':
            out.append(rec.Source);
            break;
        case 's':
            out.append(ShortSource(rec.Source));
            break;
        default:
            break;  // unknown codes are dropped
    }
}

// Runs one date or time appender on the cached fields of t and returns the result as a fresh
// string.
template <void (*F)(std::string&, const Time::Fields&)>
std::string Render(const Time& t) {
    std::string out;
    F(out, CalendarOf(t));
    return out;
}

}  // namespace

std::string FmtLongDate(const Time& t) { return Render<AppendLongDate>(t); }
std::string FmtShortDate(const Time& t) { return Render<AppendShortDate>(t); }
std::string FmtELongDate(const Time& t) { return Render<AppendELongDate>(t); }
std::string FmtEShortDate(const Time& t) { return Render<AppendEShortDate>(t); }
std::string FmtLongTime(const Time& t) { return Render<AppendLongTime>(t); }
std::string FmtShortTime(const Time& t) { return Render<AppendShortTime>(t); }

namespace {

// Text before the first "%" is copied as it is. Each later piece runs from just after a "%" to the
// next one; its first character is the code and the rest is literal. For example, "[%D %T]" yields
// "[", code D, " ", code T, "]".
void AppendExpanded(std::string& out, std::string_view format, const LogRecord& rec,
                    bool file_name) {
    size_t pos = format.find('%');
    out.append(format.substr(0, pos));
    while (pos != std::string_view::npos) {
        const size_t next = format.find('%', pos + 1);
        const std::string_view piece = next == std::string_view::npos
                                           ? format.substr(pos + 1)
                                           : format.substr(pos + 1, next - pos - 1);
        // An empty piece, from "%%" or a trailing "%", writes nothing. With "%%M", the M after the
        // second "%" is still read as the code.
        if (!piece.empty()) {
            AppendCode(out, piece[0], rec, file_name);
            out.append(piece.substr(1));
        }
        pos = next;
    }
}

}  // namespace

void AppendLogRecord(std::string& out, std::string_view format, const LogRecord& rec) {
    AppendExpanded(out, format, rec, false);
}

void AppendLogFileName(std::string& out, std::string_view format, const LogRecord& rec) {
    AppendExpanded(out, format, rec, true);
}

std::string FormatLogFileName(std::string_view format, const LogRecord& rec) {
    std::string out;
    AppendExpanded(out, format, rec, true);
    return out;
}

std::string FormatLogRecord(std::string_view format, const LogRecord* rec) {
    std::string out;
    // A null record or an empty format gives an empty string before any rendering; reserve(64)
    // only sizes the buffer for a typical line.
    if (rec == nullptr || format.empty()) return out;
    out.reserve(64);
    AppendLogRecord(out, format, *rec);
    return out;
}

}  // namespace utils
