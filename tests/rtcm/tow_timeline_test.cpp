#include "rtcm/tow_timeline.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "rtcm/gnss_time.hpp"

namespace gnss {
namespace {

// The timeline must give exactly what placing each time of week around the previous result
// gives: across week boundaries both ways, at the half-week edges, with times of week out of
// range and near the ends of the nanosecond range.
TEST(TowTimelineTest, SameAsChainedTow2Time) {
    struct Case {
        const char* name;
        utils::Time ref;
        std::vector<int64_t> tows;
    };
    const utils::Time ref = utils::Time::Date(2024, 5, 15, 10, 0, 0, 0, true);
    const utils::Time latest =
        utils::Time::FromUnixNano(std::numeric_limits<int64_t>::max() - kWeekMs * 1000000, true);
    const int64_t h = kHalfWeekMs;
    const Case cases[] = {
        {"steady epochs", ref, {295200000, 295201000, 295202000, 295202000, 295203500}},
        {"forward over the week's end", ref, {604798000, 604799000, 0, 1000, 2000}},
        {"backward over the week's start", ref, {1000, 0, 604799000, 604798000}},
        {"half-week edges", ref, {0, h - 1, h, h + 1, 0, h - 999, h - 1000, h - 1001, 2 * h - 1}},
        {"jumps of more than half a week", ref, {1000, 400000000, 1000, 600000000, 5000}},
        {"out of range", ref, {1000, -1, 2000, kWeekMs, 3000, 1073741823, 4000}},
        {"near the end of time", latest, {1000, 2000, 604799000, 0, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TowTimeline line(c.ref);
        utils::Time want = c.ref;
        for (const int64_t tow : c.tows) {
            SCOPED_TRACE(tow);
            want = TOW2Time(want, tow);
            const utils::Time got = line.Place(tow);
            EXPECT_EQ(got.UnixNano(), want.UnixNano());
            EXPECT_TRUE(got.IsUTC());
        }
    }
}

}  // namespace
}  // namespace gnss
