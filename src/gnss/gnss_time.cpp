/*
 * Converts between wall-clock time and GPS time of week: Time2GpsT reduces a time to seconds into
 * its GPS week, and TOW2Time uses it to place a bare time of week in the week nearest a reference
 * time.
 */
#include "gnss/gnss_time.hpp"

#include <cmath>

namespace gnss {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counting years from March puts the leap day last; 1970-01-01 gives y 1969, era 4, yoe 369,
    // doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

double Time2GpsT(const utils::Time& t) {
    const int64_t d = t.UnixNano() - kGpsEpochUnixSec * 1000000000;
    const int64_t sec = d / 1000000000;
    const int64_t nsec = d % 1000000000;
    const double x = static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
    return x - std::trunc(x / static_cast<double>(kSecondsPerWeek)) *
                   static_cast<double>(kSecondsPerWeek);
}

utils::Time TOW2Time(const utils::Time& ref, int64_t tow_ms) {
    const double s = Time2GpsT(ref) * 1000;
    const double w = static_cast<double>(tow_ms);
    // Unsigned arithmetic: an absurd time of week wraps instead of overflowing.
    uint64_t wms = static_cast<uint64_t>(tow_ms);
    // A time of week more than half a week from the reference's is taken from the neighbouring
    // week, so a week rollover between the two still lands nearest the reference.
    if (s - static_cast<double>(kHalfWeekMs) > w) {
        wms += static_cast<uint64_t>(kWeekMs);
    } else if (w > s + static_cast<double>(kHalfWeekMs)) {
        wms -= static_cast<uint64_t>(kWeekMs);
    }
    const utils::Time::Fields f = ref.Broken();
    const int64_t week_start_day = daysFromCivil(f.year, f.month, f.day) - f.weekday;
    const uint64_t ns = static_cast<uint64_t>(week_start_day) * 86400000000000u + wms * 1000000u;
    return utils::Time::FromUnixNano(static_cast<int64_t>(ns), true);
}

}  // namespace gnss
