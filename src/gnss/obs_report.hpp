// The dispatcher branch for MSM4 and MSM7 frames: decode, convert into an observation set, place
// the epoch in time, flag an epoch far from the clock, and print the report.
//
// Lines, all through the scope's printer with the message number and the epoch's time of week:
//   level 3  "[时间异常]时间相差%.2f秒, msgid:%d, buf:%s"   (live operation, epoch > 240 s off)
//   level 0  "[%s]msgid:%d, t:%s, between:%.2f"
//   level 0  "[%s]header:\n%s"
//   level 0  "[%s]sig: %s\r\n"
//   level 0  "[%s]details:\n%s"
//   level 1  "[%s]raw:%s"
#pragma once

#include <cstdint>
#include <span>

#include "gnss/report_scope.hpp"

namespace gnss {

// Seconds between an epoch and the clock above which the epoch is reported as a time anomaly.
inline constexpr double kTimeAnomalySeconds = 240;

// Decoding errors are not reported: the report shows whatever the records hold.
void PrintMsmReport(const ReportScope& r);

}  // namespace gnss
