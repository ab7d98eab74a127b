// The dispatcher branch for MSM4 and MSM7 frames: decode, convert into an observation set, place
// the epoch in time, flag an epoch far from the clock, and print the report.
//
// Lines, all through the scope's printer with the message number and the epoch's time of week:
//   level 3  "[时间异常]时间相差%.2f秒, msgid:%d, buf:%s"   (live operation, epoch > 240 s off)
//   level 0  "[%s]msgid:%d, t:%s, between:%.2f"
//   level 0  "[%s]header:\n%s"
//   level 0  "[%s]sig: %s\r\n"
//   Warnf    "未知的波长[%s][%d]"  (a signal without a carrier wavelength; raised, past OnPrint)
//   level 0  "[%s]details:\n%s"
//   level 1  "[%s]raw:%s"
#pragma once

#include <cstdint>
#include <span>

#include "rtcm/msm4.hpp"
#include "rtcm/msm7.hpp"
#include "rtcm/report_scope.hpp"
#include "rtcm/rtcm_obs.hpp"

namespace gnss {

// Seconds between an epoch and the clock above which the epoch is reported as a time anomaly.
inline constexpr double kTimeAnomalySeconds = 240;

// The decoders and the observation set of the MSM reports, kept by the analyzer from frame to
// frame: a report clears only the satellite records it used instead of a fresh 56 KiB set.
struct MsmWorkspace {
    RtcmRawMsm4 msm4;
    RtcmRawMsm7 msm7;
    RtcmRawMsmObs obs;
    SlotMasks slots;  // obs's valid slots, found once per report
};

// Decoding errors are not reported: the report shows whatever the records hold. What `w` holds
// on entry does not matter.
void PrintMsmReport(const ReportScope& r, MsmWorkspace& w);

}  // namespace gnss
