// Times of week of one stream turned into calendar times, each placed in the week around the
// one before, so that a stream running over a week boundary keeps counting forward.
#pragma once

#include <cstdint>

#include "utils/text/time.hpp"

namespace gnss {

class TowTimeline {
public:
    // `ref` (UTC) places the first time of week.
    explicit TowTimeline(const utils::Time& ref) : ref_(ref) {}

    // TOW2Time(previous result, tow_ms), the first time TOW2Time(ref, tow_ms). The calendar
    // arithmetic runs only when the week may change: within a week the result moves by the
    // difference of the times of week.
    utils::Time Place(int64_t tow_ms);

private:
    utils::Time ref_;
    int64_t ref_tow_ms_ = -1;  // time of week ref_ was placed from; -1: none
};

}  // namespace gnss
