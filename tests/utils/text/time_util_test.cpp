/*
 * Unit tests fixing the behaviour of the time text helpers: formatting a Time in its own zone,
 * lenient and strict duration parsing, time of day in the local zone, grid alignment and template
 * expansion. Times are built through the UTC helper. Tests that need a local zone set one with
 * ZoneGuard for their scope, so results do not depend on the host. Most tests loop over a case
 * table under SCOPED_TRACE, so a failure names its input.
 */
#include "utils/text/time_util.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/zone_guard.hpp"

namespace utils {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

using testsupport::ZoneGuard;

// Builds a Time whose fields are read as UTC. OwnZone shows this: 20:00 built here prints as 20:00
// even with a +8 local zone set.
Time UTC(int y, int mo, int d, int h, int mi, int s, int ns = 0) {
    return Time::Date(y, mo, d, h, mi, s, ns, true);
}

TEST(DateTimeStrings, Forms) {
    struct Case {
        Time t;
        const char* s2;
        const char* s3;
        const char* shortshow;
    };
    // A default Time formats as empty text in all three forms. The form with fractions keeps at
    // most milliseconds, truncates and drops trailing zeros: 123999999 ns gives .123, 120000000
    // gives .12, and 999999 ns (under 1 ms) gives no fraction. The short form drops the year and
    // prints MMDD.
    const Case cases[] = {
        {Time(), "", "", ""},
        {UTC(2024, 3, 5, 7, 8, 9), "2024-03-05 07:08:09", "2024-03-05 07:08:09", "0305 07:08:09"},
        {UTC(2024, 3, 15, 10, 20, 30, 120000000), "2024-03-15 10:20:30", "2024-03-15 10:20:30.12",
         "0315 10:20:30"},
        {UTC(2024, 3, 15, 10, 20, 30, 500000000), "2024-03-15 10:20:30", "2024-03-15 10:20:30.5",
         "0315 10:20:30"},
        {UTC(2024, 3, 15, 10, 20, 30, 123999999), "2024-03-15 10:20:30", "2024-03-15 10:20:30.123",
         "0315 10:20:30"},
        {UTC(2024, 12, 31, 23, 59, 59, 999999), "2024-12-31 23:59:59", "2024-12-31 23:59:59",
         "1231 23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s3);
        EXPECT_EQ(DateTimeString2(c.t), c.s2);
        EXPECT_EQ(DateTimeString3(c.t), c.s3);
        EXPECT_EQ(DateTimeStringForShortShow(c.t), c.shortshow);
    }
}

// DateTimeString2 prints in the Time's own zone and does not convert to local. Local() shifts
// 20:00 UTC by +8 hours, which crosses midnight to 04:00 on the 16th.
TEST(DateTimeStrings, OwnZone) {
    ZoneGuard tz("Asia/Shanghai");
    const Time t = UTC(2024, 3, 15, 20, 0, 0);
    EXPECT_EQ(DateTimeString2(t), "2024-03-15 20:00:00");
    EXPECT_EQ(DateTimeString2(t.Local()), "2024-03-16 04:00:00");
    EXPECT_EQ(DateTimeStringForShortShow(t.Local()), "0316 04:00:00");
}

// The zero-padded fixed-width format sorts as text in time order, so plain string comparison
// against formats of Time::Now() two seconds either side brackets NowString.
TEST(DateTimeStrings, NowStringIsLocalNow) {
    const std::string s = NowString();
    EXPECT_TRUE(std::regex_match(s, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << s;
    const Time before = Time::Now().Add(-seconds(2));
    const std::string lo = DateTimeString2(before);
    const std::string hi = DateTimeString2(Time::Now().Add(seconds(2)));
    EXPECT_LE(lo, s);
    EXPECT_GE(hi, s);
}

TEST(SecondBetween, AbsoluteToTheNanosecond) {
    const Time a = UTC(2024, 1, 1, 0, 0, 0);
    const Time b = a.Add(nanoseconds(1500000001));
    EXPECT_DOUBLE_EQ(SecondBetween(a, b), 1.500000001);
    EXPECT_DOUBLE_EQ(SecondBetween(b, a), 1.500000001);
    EXPECT_EQ(SecondBetween(a, a), 0.0);
}

TEST(ParseDuration, DurationTextOrClockTime) {
    struct Case {
        const char* text;
        nanoseconds want;
    };
    // Besides Go-style durations, clock times HH, HHMM, HH:MM and HH:MM:SS are read as offsets
    // from midnight. Anything malformed or out of range gives zero: hour 24, minute 60, a
    // one-digit hour, three digits, or a wrong separator.
    const Case cases[] = {
        {"90s", seconds(90)},
        {"8h30m", hours(8) + minutes(30)},
        {"1.5s", milliseconds(1500)},
        {"-1.5h", -minutes(90)},
        {"1h1m1s1ms1us1ns", hours(1) + minutes(1) + seconds(1) + nanoseconds(1001001)},
        {"2\xC2\xB5s", nanoseconds(2000)},
        {"2\xCE\xBCs", nanoseconds(2000)},
        {"0", nanoseconds(0)},
        {"08:30", hours(8) + minutes(30)},
        {"23:59:59", hours(23) + minutes(59) + seconds(59)},
        {"0830", hours(8) + minutes(30)},
        {"08", hours(8)},
        {"00", nanoseconds(0)},
        {"24:00", nanoseconds(0)},
        {"08:60", nanoseconds(0)},
        {"8:30", nanoseconds(0)},
        {"0860", nanoseconds(0)},
        {"08-30", nanoseconds(0)},
        {"123", nanoseconds(0)},
        {"", nanoseconds(0)},
        {"abc", nanoseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDuration(c.text), c.want);
    }
}

TEST(ParseDurationStrict, ErrorTexts) {
    struct Case {
        const char* text;
        const char* err;
    };
    // A failure leaves the value at zero. 9223372036854775808 ns is one past INT64_MAX. 3000000 h
    // is 1.08e19 ns, which also overflows.
    const Case cases[] = {
        {"", "time: invalid duration \"\""},
        {"-", "time: invalid duration \"-\""},
        {"1", "time: missing unit in duration \"1\""},
        {"1d", "time: unknown unit \"d\" in duration \"1d\""},
        {".s", "time: invalid duration \".s\""},
        {"s", "time: invalid duration \"s\""},
        {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
        {"3000000h", "time: invalid duration \"3000000h\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<nanoseconds> r = ParseDurationStrict(c.text);
        EXPECT_EQ(r.err.Message(), c.err);
        EXPECT_EQ(r.value.count(), 0);
    }
    // With a leading minus, the magnitude one past INT64_MAX is accepted as INT64_MIN. A leading
    // dot is valid only when digits follow it.
    EXPECT_EQ(ParseDurationStrict("-9223372036854775808ns").value.count(), INT64_MIN);
    EXPECT_EQ(ParseDurationStrict("9223372036854775807ns").value.count(), INT64_MAX);
    EXPECT_EQ(ParseDurationStrict(".5s").value, milliseconds(500));
}

TEST(TimeInLocalToday, MinutesSinceLocalMidnight) {
    ZoneGuard tz("Asia/Shanghai");
    // 02:05:59 UTC is 10:05:59 in Shanghai. The result keeps only whole minutes, so 10h05m is
    // expected whether the input is UTC or already local.
    const Time t = UTC(2024, 3, 15, 2, 5, 59, 999);  // 10:05:59 in Shanghai
    EXPECT_EQ(TimeInLocalToday(t), hours(10) + minutes(5));
    EXPECT_EQ(TimeInLocalToday(t.Local()), hours(10) + minutes(5));
}

TEST(FixintervalOffsetTime, GridBoundaries) {
    struct Case {
        Time t;
        nanoseconds interval;
        int n;
        Time want;
    };
    const Time t = UTC(2024, 3, 15, 10, 20, 32, 400000000);
    // From 10:20:32.4 the time floors to the 5 s grid at 10:20:30, then moves n steps: n=0 gives
    // 30, n=1 gives 35, n=2 gives 40. An input already on the grid, 10:20:35, moves a full step to
    // 40. A 5900 ms interval gives the same 35 as 5 s, and an hourly grid gives 11:00.
    const Case cases[] = {
        {t, seconds(5), 1, UTC(2024, 3, 15, 10, 20, 35)},
        {t, seconds(5), 0, UTC(2024, 3, 15, 10, 20, 30)},
        {t, seconds(5), 2, UTC(2024, 3, 15, 10, 20, 40)},
        {t, milliseconds(5900), 1, UTC(2024, 3, 15, 10, 20, 35)},
        {t, seconds(1), 1, UTC(2024, 3, 15, 10, 20, 33)},
        {t, hours(1), 1, UTC(2024, 3, 15, 11, 0, 0)},
        {UTC(2024, 3, 15, 10, 20, 35), seconds(5), 1, UTC(2024, 3, 15, 10, 20, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DateTimeString3(c.t) + " / " + std::to_string(c.interval.count()));
        const Time got = FixintervalOffsetTime(c.t, c.interval, c.n);
        EXPECT_EQ(got, c.want);
        EXPECT_TRUE(got.IsUTC());
    }
    // The result stays in the input's zone. An interval under one second raises Panic.
    EXPECT_FALSE(FixintervalOffsetTime(t.Local(), seconds(5), 1).IsUTC());
    EXPECT_THROW(FixintervalOffsetTime(t, milliseconds(999), 1), Panic);
}

TEST(ParseTimeFmt, Tokens) {
    struct Case {
        const char* tmpl;
        Time t;
        const char* want;
    };
    const Time t = UTC(2024, 3, 15, 13, 5, 9);
    // Tokens sit between matching $ or # marks. doy is the zero-padded day of year: 31+29+15 = 075
    // in leap 2024. hc and HC give the hour as a letter from a, so 13 gives n and 23 gives x. qu
    // floors the minute to a quarter hour: 05 gives 00 and 59 gives 45. Mismatched marks and
    // upper-case names stay literal.
    const Case cases[] = {
        {"log_$yyyy$$mm$$dd$_$hc$.txt", t, "log_20240315_n.txt"},
        {"#yyyy##yy#-#mm#-#dd# #hh#:#mi#:#ss#", t, "202424-03-15 13:05:09"},
        {"$doy$/$HC$/$qu$/$timeid$", t, "075/N/00/130509"},
        {"$qu$ $hc$ $HC$", UTC(2009, 12, 31, 23, 59, 0), "45 x X"},
        {"$doy$ $yy$ $qu$", UTC(2009, 1, 1, 0, 30, 0), "001 09 30"},
        {"$yyyy #yyyy$ yyyy $YYYY$", t, "$yyyy #yyyy$ yyyy $YYYY$"},
        {"$hh$$hh$#hh#", t, "131313"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(ParseTimeFmt(c.tmpl, c.t), c.want);
    }
}

}  // namespace
}  // namespace utils
