// Date and time texts with fixed forms, clock-time durations and interval boundaries.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/fmt/error.hpp"
#include "utils/text/time.hpp"

namespace utils {

// The current local time as 2024-03-15 10:20:30.
std::string NowString();
// t in its own zone as 2024-03-15 10:20:30; "" for the zero time.
std::string DateTimeString2(const Time& t);
// As DateTimeString2 plus the milliseconds without trailing zeros (10:20:30.5, 10:20:30.123,
// 10:20:30); "" for the zero time.
std::string DateTimeString3(const Time& t);
// t in its own zone as 0315 10:20:30; "" for the zero time.
std::string DateTimeStringForShortShow(const Time& t);
// |b - a| in seconds, to the nanosecond.
double SecondBetween(const Time& a, const Time& b);

// A duration text such as 8h30m or 1.5s, with Go's time.ParseDuration grammar and error texts
// (time: invalid duration "x", time: missing unit in duration "1", time: unknown unit "d" in
// duration "1d").
Result<std::chrono::nanoseconds> ParseDurationStrict(std::string_view text);
// A duration text, else a clock time since midnight: 08:30, 08:30:15, 0830 or 08 (hours 00-23).
// Anything else gives 0.
std::chrono::nanoseconds ParseDuration(std::string_view text);
// The time since local midnight of t, at minute precision.
std::chrono::nanoseconds TimeInLocalToday(const Time& t);
// The instant s*(u/s + n) seconds after the epoch, where s is the whole seconds of interval and u
// the Unix seconds of t (divisions truncate towards zero), in t's zone. With n = 1 it is the
// first boundary of the s-second grid after the whole second of t. An interval under one second
// is a programming error (Panic).
Time FixintervalOffsetTime(const Time& t, std::chrono::nanoseconds interval, int n);
// The template with $tok$ and #tok# replaced by fields of t in its own zone; tokens yyyy yy mm
// dd hh mi ss doy hc HC qu timeid.
std::string ParseTimeFmt(std::string_view tmpl, const Time& t);

}  // namespace utils
