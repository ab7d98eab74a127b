// A point in time: nanoseconds since the Unix epoch and whether it is shown in UTC or the process's
// local zone. The default value is the zero time (Go's time.Time{}), distinct from the epoch.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace utils {

class Time {
public:
    struct Fields {
        int year = 1, month = 1, day = 1;  // month 1..12
        int hour = 0, minute = 0, second = 0;
        int nanosecond = 0;
        int weekday = 0;   // 0 = Sunday
        int yday = 1;      // 1..366
        long gmtoff = 0;   // seconds east of UTC
        std::string zone;  // zone abbreviation ("UTC", "CST", ...)
    };

    Time() = default;  // the zero time

    static Time Now();  // local zone
    static Time NowUTC();
    static Time FromUnixNano(int64_t ns, bool utc = false);
    // From calendar fields read in UTC (utc) or in the local zone.
    static Time Date(int year, int month, int day, int hour, int minute, int second,
                     int nanosecond = 0, bool utc = true);

    bool IsZero() const { return zero_; }
    bool IsUTC() const { return utc_; }
    int64_t UnixNano() const { return ns_; }
    int64_t Unix() const;  // whole seconds, rounded towards minus infinity
    Time UTC() const;
    Time Local() const;
    Time Add(std::chrono::nanoseconds d) const;
    std::chrono::nanoseconds Sub(const Time& earlier) const;
    Fields Broken() const;  // calendar fields in the time's own zone

    // Go's default form: "2006-01-02 15:04:05.999999999 -0700 MST"; "0001-01-01 00:00:00 +0000
    // UTC" for the zero time.
    std::string String() const;

    friend bool operator==(const Time& a, const Time& b) {
        return a.zero_ == b.zero_ && (a.zero_ || a.ns_ == b.ns_);
    }
    friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
        if (a.zero_ || b.zero_) return b.zero_ <=> a.zero_;  // zero is earliest
        return a.ns_ <=> b.ns_;
    }

private:
    int64_t ns_ = 0;
    bool utc_ = true;
    bool zero_ = true;
};

}  // namespace utils
