#include "rtcm/gnss_time.hpp"

#include <cmath>
#include <cstdint>

#include "utils/text/saturating.hpp"

namespace gnss {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

double Time2GpsT(const utils::Time& t) {
    // Time::Sub saturates, so a time centuries away from 1980 (or the zero time) cannot overflow
    // the nanosecond difference.
    const int64_t d = t.Sub(utils::Time::FromUnixNano(kGpsEpochUnixSec * 1000000000, true)).count();
    const int64_t sec = d / 1000000000;
    const int64_t nsec = d % 1000000000;
    const double x = static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
    return x - std::trunc(x / static_cast<double>(kSecondsPerWeek)) *
                   static_cast<double>(kSecondsPerWeek);
}

utils::Time TOW2Time(const utils::Time& ref, int64_t tow_ms) {
    const double s = Time2GpsT(ref) * 1000;
    const double w = static_cast<double>(tow_ms);
    int64_t week_shift_ms = 0;
    if (s - static_cast<double>(kHalfWeekMs) > w) {
        week_shift_ms = kWeekMs;
    } else if (w > s + static_cast<double>(kHalfWeekMs)) {
        week_shift_ms = -kWeekMs;
    }
    const utils::Time::Fields f = ref.Broken();
    const int64_t week_start_day = daysFromCivil(f.year, f.month, f.day) - f.weekday;
    // A reference within a week of the ends of the nanosecond range can put the result beyond
    // them; it is held at the end rather than wrapped around to the other.
    const int64_t ms = utils::SaturatingAdd(
        utils::SaturatingAdd(utils::SaturatingMul(week_start_day, 86400000), tow_ms),
        week_shift_ms);
    return utils::Time::FromUnixNano(utils::SaturatingMul(ms, 1000000), true);
}

}  // namespace gnss
