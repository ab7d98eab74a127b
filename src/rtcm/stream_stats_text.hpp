// Stream-health figures as text for people and as JSON for machines.
//
// Text (one block; the whole run looks the same under a "-- health" heading):
//
//   -- stats 2024-05-15 10:00:00 .. 10:00:10 UTC: frames 52, bytes 10312, CRC failures 0, ...
//   msgid  frames    bytes epochs    rate  gaps missing  latency ms min/median/p95/max
//    1074      10     3520     10    1 Hz     0       0  -
//   GPS      epochs 10, satellites 9.0 (max 9), signals 2.0 (max 2), CNR 43.2 dB-Hz: 1C 44.1 ...
#pragma once

#include <string>
#include <string_view>

#include "rtcm/stream_stats.hpp"

namespace gnss {

// "GPS", "GLONASS", "Galileo", "SBAS", "QZSS", "BeiDou"; "unknown" otherwise.
std::string_view NaviSysName(uint8_t sys);

// "1 Hz", "5 Hz", "10 s", "-" (unknown) for a nominal interval in seconds.
std::string RateText(double nominal_s);

// "2024-05-15T10:00:00.5Z"; empty for the zero time.
std::string IsoUtc(const utils::Time& t);

// A block (heading "-- stats FROM .. TO UTC") or, with `heading` "-- health", the whole run.
std::string StatsText(const StatsFigures& f, std::string_view heading);

// The figures as one JSON object without a line end; `file` first when not empty.
std::string StatsJson(const StatsFigures& f, std::string_view file);

}  // namespace gnss
