#include "gnss/obs_report.hpp"

#include <memory>

#include "gnss/gnss_rtcm_analyzer.hpp"
#include "gnss/msm4.hpp"
#include "gnss/msm7.hpp"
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

void PrintMsmReport(GnssRtcmAnalyzer& a, uint16_t msgid, std::span<const uint8_t> frame) {
    auto obs = std::make_unique<RtcmRawMsmObs>();
    a.dispatch.last_tow = RtcmIsMsm7(msgid) ? decodeInto<RtcmRawMsm7>(frame, *obs)
                                            : decodeInto<RtcmRawMsm4>(frame, *obs);
    const uint32_t tow = a.dispatch.last_tow;

    const utils::Time t = obs->GetMsgTime(a.RefTime());
    const double between = utils::SecondBetween(t, a.NowUTC());
    if (a.StartT.IsZero() && between > kTimeAnomalySeconds) {
        a.doPrint(msgid, tow, kReportLevelTimeAnomaly, "[时间异常]时间相差%.2f秒, msgid:%d, buf:%s",
                  between, obs->Header.MsgId, utils::BufToHexStr(frame, 0, " "));
    }
    const std::string& id = a.dispatch.id;
    a.doPrint(msgid, tow, kReportLevelMsg, "[%s]msgid:%d, t:%s, between:%.2f", id,
              obs->Header.MsgId, utils::DateTimeString2(t), between);
    a.doPrint(msgid, tow, kReportLevelMsg, "[%s]header:\n%s", id, obs->Header.Details());
    a.doPrint(msgid, tow, kReportLevelMsg, "[%s]sig: %s\r\n", id,
              PrintRtcmInfoFromMask(obs->Header.NaviSys, obs->ExtractSignMask()));
    a.doPrint(msgid, tow, kReportLevelMsg, "[%s]details:\n%s", id, obs->PrintWithRaw());
    a.printRaw(msgid, frame);
}

}  // namespace gnss
