// GPS-week arithmetic: seconds into the week, and a time of week placed in the week nearest to a
// reference time. Calendar times here are UTC used as GPS time: no leap seconds are applied.
#pragma once

#include <cstdint>

#include "utils/text/time.hpp"

namespace gnss {

inline constexpr int64_t kGpsEpochUnixSec = 315964800;  // 1980-01-06 00:00:00 UTC, a Sunday
inline constexpr int64_t kSecondsPerWeek = 604800;
inline constexpr int64_t kHalfWeekMs = 302400000;
inline constexpr int64_t kWeekMs = 604800000;

// Seconds into the GPS week of t.
double Time2GpsT(const utils::Time& t);

// The UTC calendar time of time of week `tow_ms` (milliseconds) in the GPS week nearest to the
// reference time `ref`: a time of week more than half a week away from ref's belongs to the
// neighbouring week. The week starts at 00:00:00 UTC of the Sunday of ref's calendar date in
// ref's own zone.
utils::Time TOW2Time(const utils::Time& ref, int64_t tow_ms);

}  // namespace gnss
