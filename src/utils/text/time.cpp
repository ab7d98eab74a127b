#include "utils/text/time.hpp"

#include <cstdio>
#include <ctime>
#include <limits>

#include "utils/platform/platform.hpp"
#include "utils/text/saturating.hpp"

namespace utils {

namespace {

constexpr int64_t kNsPerSec = 1'000'000'000;

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// From the truncated remainder: the floored quotient times b can leave the 64-bit range when a
// lies near its end (the earliest representable time).
int64_t FloorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm); month 1..12.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int YearDay(int64_t y, int m, int d) {
    static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return kBefore[m - 1] + d + (m > 2 && IsLeap(y) ? 1 : 0);
}

constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinNs = std::numeric_limits<int64_t>::min();

// Instants beyond the nanosecond range (about 1678..2262) clamp to its ends.
int64_t SecondsToNs(int64_t sec, int64_t ns) {
    return SaturatingAdd(SaturatingMul(sec, kNsPerSec), ns);
}

Time::Fields UTCFields(int64_t sec) {
    Time::Fields f;
    const int64_t days = FloorDiv(sec, 86400);
    const int64_t rem = sec - days * 86400;
    int64_t year = 0;
    CivilFromDays(days, &year, &f.month, &f.day);
    f.year = static_cast<int>(year);
    f.hour = static_cast<int>(rem / 3600);
    f.minute = static_cast<int>(rem % 3600 / 60);
    f.second = static_cast<int>(rem % 60);
    f.weekday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
    f.yday = YearDay(year, f.month, f.day);
    f.gmtoff = 0;
    f.zone = "UTC";
    return f;
}

}  // namespace

Time Time::Now() {
    return FromUnixNano(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count(),
                        false);
}

Time Time::NowUTC() { return Now().UTC(); }

Time Time::FromUnixNano(int64_t ns, bool utc) {
    Time t;
    t.ns_ = ns;
    t.utc_ = utc;
    t.zero_ = false;
    return t;
}

Time Time::Date(int year, int month, int day, int hour, int minute, int second, int nanosecond,
                bool utc) {
    // Out-of-range fields carry into the next larger one, as Go's time.Date normalises them.
    int64_t sec = second + FloorDiv(nanosecond, kNsPerSec);
    const int64_t ns = FloorMod(nanosecond, kNsPerSec);
    const int64_t y = year + FloorDiv(month - 1, 12);
    const int64_t m = FloorMod(month - 1, 12) + 1;
    // The fields read as if they were UTC, which also normalises them.
    sec +=
        (DaysFromCivil(y, m, 1) + (day - 1)) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60;
    if (!utc) {
        // The zone is applied to the normalised fields (01:00 plus 7200 s is 03:00 local), as
        // Go's time.Date does; mktime alone would carry the seconds across a daylight change.
        const Time::Fields f = UTCFields(sec);
        std::tm tm{};
        tm.tm_year = f.year - 1900;
        tm.tm_mon = f.month - 1;
        tm.tm_mday = f.day;
        tm.tm_hour = f.hour;
        tm.tm_min = f.minute;
        tm.tm_sec = f.second;
        int64_t local = 0;
        // Outside the zone database's range no zone rule applies: the fields stay read as UTC.
        if (platform::LocalFromCalendar(tm, &local)) sec = local;
    }
    return FromUnixNano(SecondsToNs(sec, ns), utc);
}

int64_t Time::Unix() const { return FloorDiv(ns_, kNsPerSec); }

Time Time::UTC() const {
    Time t = *this;
    t.utc_ = true;
    return t;
}

Time Time::Local() const {
    Time t = *this;
    t.utc_ = false;
    return t;
}

Time Time::Add(std::chrono::nanoseconds d) const {
    // The zero time lies far outside the nanosecond range, so it stays the zero time.
    if (zero_) return *this;
    Time t = *this;
    t.ns_ = SaturatingAdd(ns_, d.count());
    return t;
}

std::chrono::nanoseconds Time::Sub(const Time& earlier) const {
    using ns = std::chrono::nanoseconds;
    // Differences with the zero time do not fit a duration; they saturate as Go's Sub does.
    if (zero_ && earlier.zero_) return ns(0);
    if (zero_) return ns(kMinNs);
    if (earlier.zero_) return ns(kMaxNs);
    return ns(SaturatingSub(ns_, earlier.ns_));
}

Time::Fields Time::Broken() const {
    if (zero_) {
        Fields f;
        f.weekday = 1;  // 0001-01-01 was a Monday
        f.zone = "UTC";
        return f;
    }
    const int64_t sec = Unix();
    const int nano = static_cast<int>(FloorMod(ns_, kNsPerSec));
    if (!utc_) {
        std::tm tm{};
        Fields f;
        if (platform::LocalCalendar(sec, &tm, &f.gmtoff, &f.zone)) {
            f.year = tm.tm_year + 1900;
            f.month = tm.tm_mon + 1;
            f.day = tm.tm_mday;
            f.hour = tm.tm_hour;
            f.minute = tm.tm_min;
            f.second = tm.tm_sec;
            f.nanosecond = nano;
            f.weekday = tm.tm_wday;
            f.yday = tm.tm_yday + 1;
            return f;
        }
    }
    Fields f = UTCFields(sec);
    f.nanosecond = nano;
    return f;
}

std::string Time::String() const {
    const Fields f = Broken();
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day,
                          f.hour, f.minute, f.second);
    std::string out(buf, static_cast<size_t>(n));
    if (f.nanosecond != 0) {
        n = std::snprintf(buf, sizeof buf, ".%09d", f.nanosecond);
        std::string frac(buf, static_cast<size_t>(n));
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    const long off = f.gmtoff;
    const char sign = off < 0 ? '-' : '+';
    const long a = off < 0 ? -off : off;
    n = std::snprintf(buf, sizeof buf, " %c%02ld%02ld ", sign, a / 3600, a % 3600 / 60);
    out.append(buf, static_cast<size_t>(n));
    if (!f.zone.empty()) {
        out += f.zone;
    } else {
        // A zone without an abbreviation shows its offset instead, as Go does: -07 or -0730.
        n = a % 3600 / 60 != 0
                ? std::snprintf(buf, sizeof buf, "%c%02ld%02ld", sign, a / 3600, a % 3600 / 60)
                : std::snprintf(buf, sizeof buf, "%c%02ld", sign, a / 3600);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace utils
