#include "rtcm/obs_report.hpp"

#include "rtcm/msm4.hpp"
#include "rtcm/msm7.hpp"
#include "rtcm/rtcm3_raw_buf.hpp"
#include "rtcm/rtcm_obs.hpp"
#include "utils/text/strings.hpp"
#include "utils/text/time_util.hpp"

namespace gnss {

namespace {

// Decodes the frame into obs and returns the header's GPS time of week. The decoder starts from
// zero, as a fresh one would: a cut-off frame leaves the fields it did not reach zero.
template <class Msm>
uint32_t decodeInto(std::span<const uint8_t> frame, Msm& msm, RtcmRawMsmObs& obs) {
    msm = Msm{};
    msm.DecodeMsm(frame);
    obs.Header.CopyInfoFrom(msm.Header);
    msm.WriteToObs(obs);
    return msm.Header.GetTOW();
}

// Back to an all-zero set; every record a report wrote carries its satellite number.
void clearObs(RtcmRawMsmObs& obs) {
    obs.Header = RtcmRawObsHeader{};
    for (RtcmRawObsSat& s : obs.Sats) {
        if (s.Prn != 0) s = RtcmRawObsSat{};
    }
}

}  // namespace

void PrintMsmReport(const ReportScope& r, MsmWorkspace& w) {
    clearObs(w.obs);
    RtcmRawMsmObs* const obs = &w.obs;
    *r.last_tow =
        RtcmIsMsm7(r.msgid) ? decodeInto(r.frame, w.msm7, *obs) : decodeInto(r.frame, w.msm4, *obs);

    const utils::Time t = obs->GetMsgTime(r.clock.RefTime());
    const double between = utils::SecondBetween(t, r.clock.NowUTC());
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
