/*
 * Checks the GPS week arithmetic: Time2GpsT turns a utils::Time into seconds since the start of
 * its GPS week, and TOW2Time turns a time of week in milliseconds back into the full time nearest
 * a reference. The expected values apply no leap-second offset to the UTC calendar fields, and the
 * extreme cases check that nanosecond overflow is held at its limits instead of wrapping.
 */
#include "rtcm/gnss_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "utils/text/time_util.hpp"

namespace gnss {
namespace {

// Builds a time from calendar fields, passing true as Date's last argument; TOW2Time results are
// checked to carry the same IsUTC flag.
utils::Time UTC(int y, int mo, int d, int h, int mi, int s, int ns = 0) {
    return utils::Time::Date(y, mo, d, h, mi, s, ns, true);
}

TEST(GnssTimeTest, Time2GpsT) {
    EXPECT_EQ(Time2GpsT(UTC(1980, 1, 6, 0, 0, 0)), 0.0);
    // 2024-05-15 is a Wednesday, three days after the Sunday that starts its week, so 3 × 86400 +
    // 10 × 3600 = 295200 s.
    EXPECT_EQ(Time2GpsT(UTC(2024, 5, 15, 10, 0, 0)), 3 * 86400 + 36000.0);
    EXPECT_EQ(Time2GpsT(UTC(2024, 5, 18, 23, 59, 59, 500000000)), 604799.5);
    EXPECT_EQ(Time2GpsT(UTC(2024, 5, 19, 0, 0, 0)), 0.0);
}

const utils::Time kEarliest = utils::Time::FromUnixNano(std::numeric_limits<int64_t>::min(), true);
const utils::Time kLatest = utils::Time::FromUnixNano(std::numeric_limits<int64_t>::max(), true);

// The nanoseconds since 1980 do not fit 64 bits: the difference saturates at its minimum
// (-9223372036.854775808 s) instead of overflowing.
TEST(GnssTimeTest, Time2GpsTSaturatesFarBeforeTheEpoch) {
    const struct {
        const char* line;
        utils::Time t;
    } cases[] = {
        {"1678-01-01", UTC(1678, 1, 1, 0, 0, 0)},
        {"earliest representable", kEarliest},
        {"zero time", utils::Time()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The saturated value is then reduced to a week with its sign kept: 9223372036.854775808 −
        // 15250 × 604800 = 172036.854775808, so the result is that amount negated.
        EXPECT_EQ(Time2GpsT(c.t), -172036.85477638245);
    }
}

TEST(GnssTimeTest, TOW2Time) {
    struct Case {
        const char* line;
        utils::Time ref;
        int64_t tow;
        utils::Time want;
    };
    // The reference picks the week: a tow more than half a week from it lands in the neighbouring
    // week, while exactly half a week ahead stays. For "year boundary", 2024-01-01 is a Monday,
    // and tow 604799 s is the Saturday six days ahead, so the result steps back a week to
    // 2023-12-30.
    const Case cases[] = {
        {"same week, start", UTC(2024, 5, 15, 10, 0, 0), 0, UTC(2024, 5, 12, 0, 0, 0)},
        {"next week", UTC(2024, 5, 18, 23, 59, 50), 5000, UTC(2024, 5, 19, 0, 0, 5)},
        {"last week", UTC(2024, 5, 19, 0, 0, 10), 604795000, UTC(2024, 5, 18, 23, 59, 55)},
        {"one second after", UTC(2024, 5, 15, 10, 0, 0), 295201000, UTC(2024, 5, 15, 10, 0, 1)},
        {"Saturday 23:59:59, tow 0", UTC(2024, 5, 18, 23, 59, 59), 0, UTC(2024, 5, 19, 0, 0, 0)},
        {"milliseconds kept", UTC(2024, 5, 15, 10, 0, 0), 295200123,
         UTC(2024, 5, 15, 10, 0, 0, 123000000)},
        {"exactly half a week ahead stays", UTC(2024, 5, 12, 0, 0, 0), 302400000,
         UTC(2024, 5, 15, 12, 0, 0)},
        {"year boundary", UTC(2024, 1, 1, 0, 0, 0), 604799000, UTC(2023, 12, 30, 23, 59, 59)},
        // Results beyond the nanosecond range are held at its ends, not wrapped to the other.
        {"after the latest time", kLatest, 604799000, kLatest},
        {"before the earliest time", kEarliest, 0, kEarliest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const utils::Time got = TOW2Time(c.ref, c.tow);
        EXPECT_EQ(utils::DateTimeString3(got), utils::DateTimeString3(c.want));
        EXPECT_EQ(got.UnixNano(), c.want.UnixNano());
        EXPECT_TRUE(got.IsUTC());
    }
}

}  // namespace
}  // namespace gnss
