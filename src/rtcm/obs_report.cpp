#include "rtcm/obs_report.hpp"

#include "rtcm/msm4.hpp"
#include "rtcm/msm7.hpp"
#include "rtcm/rtcm3_raw_buf.hpp"
#include "rtcm/rtcm_obs.hpp"
#include "rtcm/sat_sig_naming.hpp"
#include "utils/fmt/compiled_format.hpp"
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

const utils::CompiledFormat kTimeAnomalyLine("[时间异常]时间相差%.2f秒, msgid:%d, buf:%s");
const utils::CompiledFormat kMsmLine("[%s]msgid:%d, t:%s, between:%.2f");
const utils::CompiledFormat kUnknownWaveLen("未知的波长[%s][%d]");

}  // namespace

void PrintMsmReport(const ReportScope& r, MsmWorkspace& w) {
    clearObs(w.obs);
    RtcmRawMsmObs* const obs = &w.obs;
    *r.last_tow =
        RtcmIsMsm7(r.msgid) ? decodeInto(r.frame, w.msm7, *obs) : decodeInto(r.frame, w.msm4, *obs);

    const utils::Time t = obs->GetMsgTime(r.clock.RefTime());
    const double between = utils::SecondBetween(t, r.clock.NowUTC());
    if (r.clock.Live() && between > kTimeAnomalySeconds) {
        r.PrintfFrame(kReportLevelTimeAnomaly, kTimeAnomalyLine, between, obs->Header.MsgId,
                      utils::BufToHexStr(r.frame, 0, " "));
    }
    r.Printf(kReportLevelMsg, kMsmLine, r.id, obs->Header.MsgId, DateText(t).View(), between);
    // The long lines are written in place: "[%s]header:\n%s", "[%s]sig: %s\r\n",
    // "[%s]details:\n%s".
    std::string& header = r.Compose();
    header.append("[").append(r.id).append("]header:\n");
    obs->Header.AppendDetails(header);
    r.Emit(kReportLevelMsg);
    std::string& sig = r.Compose();
    sig.append("[").append(r.id).append("]sig: ");
    SlotMasks& slots = w.slots;
    AppendRtcmInfoFromMask(sig, obs->Header.NaviSys, obs->ExtractSignMask(&slots));
    sig.append("\r\n");
    r.Emit(kReportLevelMsg);
    std::string& details = r.Compose();
    details.append("[").append(r.id).append("]details:\n");
    // A signal without a carrier wavelength is raised as a warning while the details are written,
    // so it comes ahead of them. The callback captures no more than std::function holds without
    // allocating.
    static const utils::SourceLocation site = utils::SourceLocation::current();
    const uint8_t navi_sys = obs->Header.NaviSys;
    obs->AppendWithRaw(details, slots, [&r, navi_sys](uint8_t prn, int signal) {
        r.Raise(utils::LogCall::Warnf, site, kUnknownWaveLen, GetPrnStrCode(prn, navi_sys), signal);
    });
    r.Emit(kReportLevelMsg);
    r.Raw();
}

}  // namespace gnss
