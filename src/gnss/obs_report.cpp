/*
 * Reports one MSM4 or MSM7 frame: the message number picks the decoder, the frame is turned into
 * an observation set, and its epoch time, compared with the clock, decides whether an anomaly line
 * comes before the report lines and the raw line.
 */
#include "gnss/obs_report.hpp"

#include <memory>

#include "gnss/msm4.hpp"
#include "gnss/msm7.hpp"
#include "gnss/rtcm3_raw_buf.hpp"
#include "gnss/rtcm_obs.hpp"
#include "utils/text/strings.hpp"
#include "utils/text/time_util.hpp"

namespace gnss {

namespace {

// Decodes the frame into obs and returns the header's GPS time of week.
template <class Msm>
uint32_t decodeInto(std::span<const uint8_t> frame, RtcmRawMsmObs& obs) {
    auto msm = std::make_unique<Msm>();
    msm->DecodeMsm(frame);
    obs.Header.CopyInfoFrom(msm->Header);
    msm->WriteToObs(obs);
    return msm->Header.GetTOW();
}

}  // namespace

void PrintMsmReport(const ReportScope& r) {
    auto obs = std::make_unique<RtcmRawMsmObs>();
    *r.last_tow = RtcmIsMsm7(r.msgid) ? decodeInto<RtcmRawMsm7>(r.frame, *obs)
                                      : decodeInto<RtcmRawMsm4>(r.frame, *obs);

    const utils::Time t = obs->GetMsgTime(r.clock.RefTime());
    const double between = utils::SecondBetween(t, r.clock.NowUTC());
    // Outside live operation no anomaly line is printed, whatever between says.
    if (r.clock.Live() && between > kTimeAnomalySeconds) {
        r.PrintfFrame(kReportLevelTimeAnomaly, "[时间异常]时间相差%.2f秒, msgid:%d, buf:%s",
                      between, obs->Header.MsgId, utils::BufToHexStr(r.frame, 0, " "));
    }
    r.Printf(kReportLevelMsg, "[%s]msgid:%d, t:%s, between:%.2f", r.id, obs->Header.MsgId,
             utils::DateTimeString2(t), between);
    r.Printf(kReportLevelMsg, "[%s]header:\n%s", r.id, obs->Header.Details());
    r.Printf(kReportLevelMsg, "[%s]sig: %s\r\n", r.id,
             PrintRtcmInfoFromMask(obs->Header.NaviSys, obs->ExtractSignMask()));
    r.Printf(kReportLevelMsg, "[%s]details:\n%s", r.id, obs->PrintWithRaw());
    r.Raw();
}

}  // namespace gnss
