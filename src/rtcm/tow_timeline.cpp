#include "rtcm/tow_timeline.hpp"

#include <limits>

#include "rtcm/gnss_time.hpp"

namespace gnss {
namespace {

// Away from the half-week edges, where TOW2Time's floating-point comparison decides.
constexpr int64_t kSameWeekMs = kHalfWeekMs - 1000;
// Away from the ends of the nanosecond range, where TOW2Time saturates.
constexpr int64_t kEdgeNs = std::numeric_limits<int64_t>::max() - 4 * kWeekMs * 1000000;

}  // namespace

utils::Time TowTimeline::Place(int64_t tow_ms) {
    if (ref_tow_ms_ >= 0 && tow_ms >= 0 && tow_ms < kWeekMs) {
        // ref_ is the week's Sunday plus ref_tow_ms_: the same week holds tow_ms.
        const int64_t d = tow_ms - ref_tow_ms_;
        const int64_t ns = ref_.UnixNano();
        if (d > -kSameWeekMs && d < kSameWeekMs && ns > -kEdgeNs && ns < kEdgeNs) {
            ref_ = utils::Time::FromUnixNano(ns + d * 1000000, true);
            ref_tow_ms_ = tow_ms;
            return ref_;
        }
    }
    ref_ = TOW2Time(ref_, tow_ms);
    ref_tow_ms_ = tow_ms >= 0 && tow_ms < kWeekMs ? tow_ms : -1;
    return ref_;
}

}  // namespace gnss
