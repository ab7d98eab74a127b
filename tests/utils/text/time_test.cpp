/*
 * Tests Time through its zero value, construction from fields or Unix nanoseconds, text
 * formatting, broken-down fields and zone handling. ZoneGuard sets the process time zone for the
 * length of one test, so local results are fixed. Arithmetic saturates at the int64 nanosecond
 * bounds instead of wrapping.
 */
#include "utils/text/time.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/zone_guard.hpp"

namespace utils {
namespace {

using std::chrono::nanoseconds;

using testsupport::ZoneGuard;

TEST(Time, ZeroTime) {
    Time z;
    EXPECT_TRUE(z.IsZero());
    EXPECT_EQ(z.String(), "0001-01-01 00:00:00 +0000 UTC");
    // The zero Time is year 1, not the Unix epoch, and sorts before even the earliest Unix
    // nanosecond instant. Add leaves it zero, and Sub against it saturates to the int64 bounds.
    EXPECT_NE(z, Time::FromUnixNano(0, true));
    EXPECT_LT(z, Time::FromUnixNano(INT64_MIN, true));
    EXPECT_TRUE(z.Add(std::chrono::hours(1)).IsZero());
    EXPECT_EQ(Time::FromUnixNano(0).Sub(z).count(), INT64_MAX);
    EXPECT_EQ(z.Sub(Time::FromUnixNano(0)).count(), INT64_MIN);
    EXPECT_EQ(z.Sub(z).count(), 0);
    const Time::Fields f = z.Broken();
    EXPECT_EQ(f.year, 1);
    // Weekday counts from Sunday as 0, so Monday 0001-01-01 gives 1 and Thursday 1970-01-01 in the
    // next table gives 4.
    EXPECT_EQ(f.weekday, 1);
}

TEST(Time, UTCStringAndFields) {
    struct Case {
        int y, mo, d, h, mi, s, ns;
        int64_t unix;
        const char* text;
        int weekday, yday;
    };
    // The fraction drops trailing zeros and is omitted when zero, and yday counts from 1.
    // Out-of-range fields carry over: month 13 becomes the next January, 60 seconds becomes a
    // minute, and -1 ns borrows back into 2024-02-29.
    const Case cases[] = {
        {1970, 1, 1, 0, 0, 0, 0, 0, "1970-01-01 00:00:00 +0000 UTC", 4, 1},
        {2024, 3, 15, 10, 20, 30, 500000000, 1710498030, "2024-03-15 10:20:30.5 +0000 UTC", 5, 75},
        {2024, 12, 31, 23, 59, 59, 123456789, 1735689599, "2024-12-31 23:59:59.123456789 +0000 UTC",
         2, 366},
        {1969, 12, 31, 23, 59, 59, 1000, -1, "1969-12-31 23:59:59.000001 +0000 UTC", 3, 365},
        // Out-of-range fields carry over.
        {2023, 13, 1, 0, 0, 60, 0, 1704067260, "2024-01-01 00:01:00 +0000 UTC", 1, 1},
        {2024, 3, 1, 0, 0, 0, -1, 1709251199, "2024-02-29 23:59:59.999999999 +0000 UTC", 4, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Time t = Time::Date(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, true);
        EXPECT_FALSE(t.IsZero());
        EXPECT_TRUE(t.IsUTC());
        EXPECT_EQ(t.Unix(), c.unix);
        EXPECT_EQ(t.String(), c.text);
        Time::Fields f = t.Broken();
        EXPECT_EQ(f.weekday, c.weekday);
        EXPECT_EQ(f.yday, c.yday);
        EXPECT_EQ(f.zone, "UTC");
        EXPECT_EQ(f.gmtoff, 0);
    }
}

TEST(Time, LocalZone) {
    ZoneGuard tz("America/New_York");
    struct Case {
        int64_t unix;
        const char* text;
    };
    const Case cases[] = {
        {1710498030, "2024-03-15 06:20:30 -0400 EDT"},
        {1704067200, "2023-12-31 19:00:00 -0500 EST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // FromUnixNano without the UTC flag yields local time, so the zone set by the guard
        // applies.
        Time t = Time::FromUnixNano(c.unix * 1000000000);
        EXPECT_FALSE(t.IsUTC());
        EXPECT_EQ(t.String(), c.text);
        Time::Fields f = t.Broken();
        Time back = Time::Date(f.year, f.month, f.day, f.hour, f.minute, f.second, 0, false);
        EXPECT_EQ(back, t);
        // Equality compares the instant, not the zone, so the UTC and local forms of the same
        // moment are equal.
        EXPECT_EQ(t.UTC(), t);
        EXPECT_TRUE(t.UTC().IsUTC());
        EXPECT_FALSE(t.UTC().Local().IsUTC());
    }
    // Fields are normalised before the zone is applied: 01:00 plus 7200 s reads as 03:00, which
    // is already daylight time on that day.
    EXPECT_EQ(Time::Date(2024, 3, 10, 1, 0, 7200, 0, false).String(),
              "2024-03-10 03:00:00 -0400 EDT");
    // 1500000000 ns carries one whole second, which pushes 23:59:59 into the next month.
    EXPECT_EQ(Time::Date(2024, 1, 31, 23, 59, 59, 1500000000, false).String(),
              "2024-02-01 00:00:00.5 -0500 EST");
}

TEST(Time, NumericZone) {
    // In this POSIX zone string "-5:30" means 5:30 east of UTC, and the bracketed text becomes the
    // zone abbreviation.
    ZoneGuard tz("<+0530>-5:30");
    EXPECT_EQ(Time::FromUnixNano(0).String(), "1970-01-01 05:30:00 +0530 +0530");
    EXPECT_EQ(Time::Date(1970, 1, 1, 5, 30, 0, 0, false).UnixNano(), 0);
}

TEST(Time, NowAddSub) {
    Time a = Time::Now();
    EXPECT_FALSE(a.IsUTC());
    EXPECT_TRUE(Time::NowUTC().IsUTC());
    Time b = a.Add(nanoseconds(1500));
    EXPECT_EQ(b.Sub(a).count(), 1500);
    EXPECT_EQ(a.Sub(b).count(), -1500);
    EXPECT_LT(a, b);
    // Adding past the largest instant clamps at INT64_MAX, and a difference below the range clamps
    // at INT64_MIN.
    EXPECT_EQ(Time::FromUnixNano(INT64_MAX).Add(nanoseconds(1)).UnixNano(), INT64_MAX);
    EXPECT_EQ(Time::FromUnixNano(INT64_MIN).Sub(Time::FromUnixNano(1)).count(), INT64_MIN);
    // Unix rounds toward negative infinity, so -1 ns falls in second -1 and -1000000001 ns in
    // second -2.
    EXPECT_EQ(Time::FromUnixNano(-1).Unix(), -1);
    EXPECT_EQ(Time::FromUnixNano(-1000000000).Unix(), -1);
    EXPECT_EQ(Time::FromUnixNano(-1000000001).Unix(), -2);
}

}  // namespace
}  // namespace utils
