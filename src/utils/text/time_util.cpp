/*
 * Turns Time values into fixed-form date texts, parses Go-style duration texts with a clock-time
 * fallback, finds boundaries on a whole-second grid and fills $tok$ or #tok# templates. All text
 * output goes through Format, which formats only integers into a fixed stack buffer. Calendar
 * fields come from Time::Broken in the time's own zone; only TimeInLocalToday converts to local
 * first. ParseDurationStrict reads one number-and-unit pair at a time and adds it to an unsigned
 * nanosecond total, checking each step against 2^63 so that the most negative duration can still
 * be read. ParseDuration tries the clock forms only when the strict parse fails.
 */
#include "utils/text/time_util.hpp"

#include <cstdio>
#include <limits>

namespace utils {

namespace {

using std::chrono::nanoseconds;

// Integer fields only, so the text always fits the buffer.
template <class... A>
std::string Format(const char* fmt, A... args) {
    char buf[96];
    // snprintf returns the length the full text needs, or a negative value on an encoding error,
    // and the negative case gives an empty string.
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string DateTime(const Time::Fields& f) {
    return Format("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two digits at s[i] in [0, limit); -1 otherwise.
int TwoDigits(std::string_view s, size_t i, int limit) {
    // The bounds test comes before either digit is read, so a position at or past the end gives -1
    // and never reads out of range. For example, "0830" at i = 2 with limit 60 gives 30.
    if (i + 1 >= s.size() || !IsDigit(s[i]) || !IsDigit(s[i + 1])) return -1;
    const int v = (s[i] - '0') * 10 + (s[i + 1] - '0');
    return v < limit ? v : -1;
}

// Leading decimal digits of s as an integer; false on overflow past 2^63.
bool LeadingInt(std::string_view& s, uint64_t* x) {
    size_t i = 0;
    uint64_t v = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        // Checking before the multiply keeps v * 10 from wrapping. The limit is 2^63 rather than
        // INT64_MAX so that "-9223372036854775808ns" can still be read; the positive case is
        // rejected later.
        if (v > (uint64_t{1} << 63) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (v > uint64_t{1} << 63) return false;
    }
    *x = v;
    // Only the digits are consumed. With no digits, x is 0 and s is unchanged, and the caller
    // detects this by comparing sizes.
    s.remove_prefix(i);
    return true;
}

// Leading fraction digits: the value and the scale (10^digits), ignoring digits that would
// overflow.
void LeadingFraction(std::string_view& s, uint64_t* x, double* scale) {
    size_t i = 0;
    uint64_t v = 0;
    double sc = 1;
    bool overflow = false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        // After an overflow the remaining digits are still consumed but ignored. The scale grows
        // only for digits that were kept, so f / scale stays correct to the kept precision. For
        // example, ".5" gives v = 5 and sc = 10.
        if (overflow) continue;
        if (v > std::numeric_limits<int64_t>::max() / 10) {
            overflow = true;
            continue;
        }
        const uint64_t y = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            overflow = true;
            continue;
        }
        v = y;
        sc *= 10;
    }
    *x = v;
    *scale = sc;
    s.remove_prefix(i);
}

}  // namespace

std::string NowString() { return DateTimeString2(Time::Now()); }

std::string DateTimeString2(const Time& t) {
    // The zero time gives "" rather than a year-1 date.
    if (t.IsZero()) return "";
    return DateTime(t.Broken());
}

std::string DateTimeString3(const Time& t) {
    if (t.IsZero()) return "";
    const Time::Fields f = t.Broken();
    std::string out = DateTime(f);
    // For example, nanosecond 500000000 gives ms = 500, then ".500", trimmed to ".5". The trim
    // loop stops at the '.', and a nonzero ms always leaves a nonzero digit.
    const int ms = f.nanosecond / 1000000;  // truncated, as Go's .999 layout does
    if (ms != 0) {
        std::string frac = Format(".%03d", ms);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    return out;
}

std::string DateTimeStringForShortShow(const Time& t) {
    if (t.IsZero()) return "";
    const Time::Fields f = t.Broken();
    return Format("%02d%02d %02d:%02d:%02d", f.month, f.day, f.hour, f.minute, f.second);
}

double SecondBetween(const Time& a, const Time& b) {
    const int64_t d = b.Sub(a).count();
    const double s = static_cast<double>(d) / 1e9;
    // The absolute value makes the argument order irrelevant.
    return s < 0 ? -s : s;
}

Result<nanoseconds> ParseDurationStrict(std::string_view text) {
    const std::string_view orig = text;
    auto invalid = [&] {
        return Result<nanoseconds>{nanoseconds(0), Errorf("time: invalid duration %q", orig)};
    };
    uint64_t d = 0;
    bool neg = false;
    // A sign alone, or a sign followed by "0", falls into the next two checks.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        neg = text[0] == '-';
        text.remove_prefix(1);
    }
    // A bare "0" is the only number accepted without a unit.
    if (text == "0") return {nanoseconds(0), Error()};
    if (text.empty()) return invalid();
    while (!text.empty()) {
        if (!(text[0] == '.' || IsDigit(text[0]))) return invalid();
        // The integer part.
        const size_t before = text.size();
        uint64_t v = 0;
        if (!LeadingInt(text, &v)) return invalid();
        // pre is true only if integer digits were consumed, so ".5s" is valid (post only) while
        // ".s" is not.
        const bool pre = before != text.size();
        // The fraction.
        uint64_t f = 0;
        double scale = 1;
        bool post = false;
        if (!text.empty() && text[0] == '.') {
            text.remove_prefix(1);
            const size_t at = text.size();
            LeadingFraction(text, &f, &scale);
            post = at != text.size();
        }
        if (!pre && !post) return invalid();  // no digits, e.g. ".s"
        // The unit.
        size_t i = 0;
        while (i < text.size() && text[i] != '.' && !IsDigit(text[i])) ++i;
        if (i == 0) return {nanoseconds(0), Errorf("time: missing unit in duration %q", orig)};
        const std::string_view u = text.substr(0, i);
        text.remove_prefix(i);
        uint64_t unit = 0;
        if (u == "ns") {
            unit = 1;
        } else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") {  // U+00B5, U+03BC
            unit = 1000;
        } else if (u == "ms") {
            unit = 1000000;
        } else if (u == "s") {
            unit = 1000000000;
        } else if (u == "m") {
            unit = 60ull * 1000000000;
        } else if (u == "h") {
            unit = 3600ull * 1000000000;
        } else {
            return {nanoseconds(0), Errorf("time: unknown unit %q in duration %q", u, orig)};
        }
        // The overflow check comes before the multiply. For example, "2562048h" fails because 2^63
        // / 3.6e12 is about 2562047.8.
        if (v > (uint64_t{1} << 63) / unit) return invalid();
        v *= unit;
        if (f > 0) {
            // The fraction is applied in double and truncated. For example, "1.5s" gives f = 5,
            // scale = 10 and unit = 1e9, adding 5e8 to reach 1.5e9.
            v +=
                static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
            if (v > uint64_t{1} << 63) return invalid();
        }
        d += v;
        if (d > uint64_t{1} << 63) return invalid();
    }
    // Unsigned negation followed by a modular conversion, so d = 2^63 becomes INT64_MIN.
    if (neg) return {nanoseconds(static_cast<int64_t>(0 - d)), Error()};
    // A positive total of exactly 2^63 passed the earlier checks and is rejected here.
    if (d > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return invalid();
    return {nanoseconds(static_cast<int64_t>(d)), Error()};
}

nanoseconds ParseDuration(std::string_view text) {
    Result<nanoseconds> r = ParseDurationStrict(text);
    // "0830" and "08" fail the strict parse (missing unit), so they reach the clock forms below.
    if (r.ok()) return r.value;
    int h = -1, m = 0, s = 0;
    // The length alone picks the form, and separators are checked only at fixed positions. For
    // example, "08:30" gives h = 8 and m = 30, and "08:30:15" adds s = 15.
    switch (text.size()) {
        case 5:  // 08:30
            h = TwoDigits(text, 0, 24);
            m = text[2] == ':' ? TwoDigits(text, 3, 60) : -1;
            break;
        case 8:  // 08:30:15
            h = TwoDigits(text, 0, 24);
            m = text[2] == ':' ? TwoDigits(text, 3, 60) : -1;
            s = text[5] == ':' ? TwoDigits(text, 6, 60) : -1;
            break;
        case 4:  // 0830
            h = TwoDigits(text, 0, 24);
            m = TwoDigits(text, 2, 60);
            break;
        case 2:  // 08
            h = TwoDigits(text, 0, 24);
            break;
        default:
            return nanoseconds(0);
    }
    // A bad field gives 0, the same as unrecognised text, so "00" and garbage give the same
    // result.
    if (h < 0 || m < 0 || s < 0) return nanoseconds(0);
    return std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
}

nanoseconds TimeInLocalToday(const Time& t) {
    // The conversion to local happens whatever t's zone is, and seconds are dropped.
    const Time::Fields f = t.Local().Broken();
    return std::chrono::hours(f.hour) + std::chrono::minutes(f.minute);
}

Time FixintervalOffsetTime(const Time& t, nanoseconds interval, int n) {
    // Sub-second parts of the interval are truncated, so 1.5s acts as 1s.
    const int64_t s = interval.count() / 1000000000;
    if (s < 1) {
        throw Panic(Sprintf("FixintervalOffsetTime: interval %v is under one second", interval));
    }
    const int64_t u = t.Unix();
    // For example, s = 300, u = 1000 and n = 1 give 300 * (3 + 1) = 1200.
    const int64_t sec = s * (u / s + n);
    // The result keeps t's UTC flag and has no sub-second part.
    return Time::FromUnixNano(sec * 1000000000, t.IsUTC());
}

std::string ParseTimeFmt(std::string_view tmpl, const Time& t) {
    const Time::Fields f = t.Broken();
    auto num = [](const char* fmt, int v) { return Format(fmt, v); };
    // For example, 10:20:30 gives "102030".
    const std::string timeid = Format("%02d%02d%02d", f.hour, f.minute, f.second);
    const struct {
        const char* token;
        std::string value;
    } tokens[] = {
        {"yyyy", num("%04d", f.year)},
        {"yy", num("%02d", f.year % 100)},
        {"mm", num("%02d", f.month)},
        {"dd", num("%02d", f.day)},
        {"hh", num("%02d", f.hour)},
        {"mi", num("%02d", f.minute)},
        {"ss", num("%02d", f.second)},
        {"doy", num("%03d", f.yday)},
        {"hc", std::string(1, static_cast<char>('a' + f.hour))},
        {"HC", std::string(1, static_cast<char>('A' + f.hour))},
        {"qu", num("%02d", f.minute / 15 * 15)},
        {"timeid", timeid},
    };
    std::string out(tmpl);
    // Each key includes its delimiters, so $yy$ never matches inside $yyyy$. Values hold only
    // digits and letters, so a substitution cannot create a new key.
    for (const auto& tok : tokens) {
        for (char delim : {'$', '#'}) {
            const std::string key = std::string(1, delim) + tok.token + delim;
            std::string next;
            size_t pos = 0;
            // Matches are found left to right without overlap, and the text between them is copied
            // unchanged.
            for (size_t at; (at = out.find(key, pos)) != std::string::npos; pos = at + key.size()) {
                next.append(out, pos, at - pos);
                next += tok.value;
            }
            next.append(out, pos, std::string::npos);
            // The swap makes the next key search the already-substituted text.
            out.swap(next);
        }
    }
    return out;
}

}  // namespace utils
