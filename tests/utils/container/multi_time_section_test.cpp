/*
 * Tests MultiTimeSection, which parses a text of daily periods into parallel lists of start and
 * end offsets from midnight. It answers which period, by its raw text, contains a time of day.
 * Each table case parses a text and checks the normalized String(). It also checks that both bound
 * lists hold Count() entries. Then it probes times against the raw period expected to match, where
 * an empty string means no match. Further tests cover listing unreadable bounds, replacement on
 * reparse, the local clock under a fixed zone, and random shifts of nonzero bounds.
 */
#include "utils/container/multi_time_section.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "support/zone_guard.hpp"
#include "utils/fmt/error.hpp"
#include "utils/text/time.hpp"
#include "utils/text/time_util.hpp"

namespace utils {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Builds a time of day as nanoseconds since midnight; seconds default to 0.
nanoseconds At(int h, int m, int s = 0) { return hours(h) + minutes(m) + seconds(s); }

TEST(MultiTimeSection, ParsesPeriodsAndAnswersByTimeOfDay) {
    struct Probe {
        nanoseconds t;
        std::string match;
    };
    struct Case {
        const char* line;
        std::string text;
        std::string string;  // String() after Parse
        std::vector<Probe> probes;
    };
    // An end covers its whole minute: 12:00 still matches at 12:00:59. A missing bound prints as
    // 0s, so no end runs to midnight and no start begins at midnight. A start later than its end
    // never matches. An unreadable bound such as 8:00 is treated as no bound.
    const Case cases[] = {
        {"two periods, ends inclusive to the minute",
         "08:00-12:00,13:30-17:30",
         "8h0m0s-12h0m0s,13h30m0s-17h30m0s",
         {{At(7, 59, 59), ""},
          {At(8, 0), "08:00-12:00"},
          {At(12, 0, 59), "08:00-12:00"},
          {At(12, 1), ""},
          {At(13, 30), "13:30-17:30"},
          {At(17, 30, 59), "13:30-17:30"},
          {At(17, 31), ""}}},
        {"semicolons", "08:00-12:00;13:30-17:30", "8h0m0s-12h0m0s,13h30m0s-17h30m0s", {}},
        {"blanks", "08:00-12:00 13:30-17:30", "8h0m0s-12h0m0s,13h30m0s-17h30m0s", {}},
        {"tilde", "08:00~12:00", "8h0m0s-12h0m0s", {{At(12, 0), "08:00~12:00"}}},
        {"no end: until midnight",
         "08:00",
         "8h0m0s-0s",
         {{At(7, 59), ""}, {At(8, 0), "08:00"}, {At(23, 59, 59), "08:00"}}},
        {"no start: from midnight",
         "-12:00",
         "0s-12h0m0s",
         {{At(0, 0), "-12:00"}, {At(12, 0), "-12:00"}, {At(12, 1), ""}}},
        {"across midnight never matches",
         "22:00-06:00",
         "22h0m0s-6h0m0s",
         {{At(23, 0), ""}, {At(3, 0), ""}, {At(22, 0), ""}}},
        {"empty pieces leave no gaps",
         ",08:00-09:00,, 10:00-11:00 ,",
         "8h0m0s-9h0m0s,10h0m0s-11h0m0s",
         {{At(10, 30), "10:00-11:00"}}},
        {"other clock forms and duration texts",
         "0830-09,9h30m-10:15:30",
         "8h30m0s-9h0m0s,9h30m0s-10h15m30s",
         {{At(8, 45), "0830-09"}, {At(10, 15), "9h30m-10:15:30"}, {At(10, 16), ""}}},
        {"first period that matches wins",
         "08:00-18:00,09:00-10:00",
         "8h0m0s-18h0m0s,9h0m0s-10h0m0s",
         {{At(9, 30), "08:00-18:00"}}},
        {"an unreadable bound means no bound",
         "8:00-12:00",
         "0s-12h0m0s",
         {{At(1, 0), "8:00-12:00"}}},
        {"nothing", "", "", {{At(9, 0), ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh object per case, so no periods carry over between cases.
        MultiTimeSection m;
        m.Parse(c.text);
        EXPECT_EQ(m.String(), c.string);
        EXPECT_EQ(m.StartList().size(), m.Count());
        EXPECT_EQ(m.EndList().size(), m.Count());
        for (const auto& p : c.probes) {
            // DurationString puts the probed time into the message of a failed check.
            EXPECT_EQ(m.IsTimeOfDayIn(p.t), p.match) << DurationString(p.t);
        }
    }
}

TEST(MultiTimeSection, ListsBoundsThatAreNoTime) {
    MultiTimeSection m;
    // 8:00, abc, x and 24:00 cannot be read as times and are listed in the order met. -0s is a
    // readable duration text, and an empty start is no bound rather than unreadable.
    m.Parse("8:00-12:00,00:00-abc,x,-0s,07:00-24:00");
    EXPECT_EQ(m.UnreadableBounds(), (std::vector<std::string>{"8:00", "abc", "x", "24:00"}));
    // Parsing again clears the earlier list of unreadable bounds; 0000-00 reads in the compact
    // clock form.
    m.Parse("00:00-12:00,-13:00,0000-00");
    EXPECT_TRUE(m.UnreadableBounds().empty());
}

TEST(MultiTimeSection, ParseReplacesEveryPeriod) {
    MultiTimeSection m;
    m.Parse("08:00-09:00,10:00-11:00");
    m.Parse("12:00-13:00");
    EXPECT_EQ(m.Count(), 1u);
    // RawSections keeps each period's text as written.
    EXPECT_EQ(m.RawSections(), (std::vector<std::string>{"12:00-13:00"}));
}

TEST(MultiTimeSection, IsNowInReadsTheLocalClock) {
    // The guard fixes the local zone, so IsNowIn reads a known clock. 00:00-23:59 covers the whole
    // day because the end minute runs through 23:59:59.
    testsupport::ZoneGuard zone("Asia/Shanghai");
    MultiTimeSection m;
    m.Parse("00:00-23:59");  // every minute of the day
    EXPECT_EQ(m.IsNowIn(), "00:00-23:59");
    m.Parse("23:00-01:00");  // crosses midnight: never
    EXPECT_EQ(m.IsNowIn(), "");
}

TEST(MultiTimeSection, RandomShiftsStayInRangeAndSkipZeroBounds) {
    // A fixed seed keeps the draws repeatable; draw(n) returns a uniform whole number in [0, n -
    // 1].
    std::mt19937_64 rng(20240315);
    const auto draw = [&rng](int64_t n) {
        return std::uniform_int_distribution<int64_t>(0, n - 1)(rng);
    };
    int lowest = 60, highest = -1;
    for (int round = 0; round < 200; ++round) {
        MultiTimeSection m;
        m.Parse("08:00-12:00,-13:00,14:00");
        // Each nonzero start moves later by a drawn count of seconds in [0, 59], and each nonzero
        // end by one in [0, 29].
        m.AddRandSecForStart(60, draw);
        m.AddRandSecForEnd(30, draw);
        const auto shift = std::chrono::duration_cast<seconds>(m.StartList()[0] - At(8, 0));
        ASSERT_GE(shift.count(), 0);
        ASSERT_LE(shift.count(), 59);
        lowest = std::min(lowest, static_cast<int>(shift.count()));
        highest = std::max(highest, static_cast<int>(shift.count()));
        const auto end_shift = m.EndList()[0] - At(12, 0);
        ASSERT_GE(end_shift, seconds(0));
        ASSERT_LE(end_shift, seconds(29));
        // A zero bound means no bound and is left unshifted; the third period still has its start
        // shifted.
        EXPECT_EQ(m.StartList()[1], nanoseconds(0));  // no start stays no start
        EXPECT_EQ(m.EndList()[2], nanoseconds(0));    // no end stays no end
        EXPECT_GE(m.StartList()[2], At(14, 0));
    }
    // 200 draws from 60 values reach both ends' neighbourhood.
    EXPECT_LE(lowest, 5);
    // The chance that 200 draws from 60 values all miss 0..5, or all miss 54..59, is (54/60)^200,
    // far too small to matter.
    EXPECT_GE(highest, 54);
}

TEST(MultiTimeSection, RandomShiftFromTheProcessGenerator) {
    MultiTimeSection m;
    m.Parse("08:00-12:00");
    // Without a generator the process-wide one is used; n = 1 allows only a shift of 0.
    m.AddRandSecForStart(1);  // [0, 1): no shift at all
    EXPECT_EQ(m.StartList()[0], At(8, 0));
    m.AddRandSecForEnd(3600);
    EXPECT_GE(m.EndList()[0], At(12, 0));
    EXPECT_LT(m.EndList()[0], At(13, 0));
}

TEST(MultiTimeSection, ShiftOfZeroSecondsIsAProgrammingError) {
    MultiTimeSection m;
    m.Parse("08:00-12:00");
    // A shift count of zero or below throws Panic, and the bounds stay as they were.
    EXPECT_THROW(m.AddRandSecForStart(0), Panic);
    EXPECT_THROW(m.AddRandSecForEnd(-5), Panic);
    EXPECT_EQ(m.StartList()[0], At(8, 0));
}

}  // namespace
}  // namespace utils
