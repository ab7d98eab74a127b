/*
 * Builds an analyzer around an RTCM raw buffer whose callbacks feed each received frame to
 * onRtcmBuf, which picks a report by message number. All report text goes through doPrintV, which
 * formats it, offers it to OnPrint and logs it unless OnPrint refuses.
 */
#include "gnss/gnss_rtcm_analyzer.hpp"

#include <utility>

#include "gnss/obs_report.hpp"
#include "gnss/station_msg.hpp"
#include "utils/log/log.hpp"
#include "utils/text/strings.hpp"

namespace gnss {

std::unique_ptr<GnssRtcmAnalyzer> NewGnssRtcmAnalyzer(std::string id) {
    // Heap allocation fixes the analyzer's address, which the callbacks below capture as a raw
    // pointer. Those callbacks live in rtcmRaw, so they never outlive the analyzer.
    std::unique_ptr<GnssRtcmAnalyzer> a(new GnssRtcmAnalyzer());
    a->rtcmRaw = NewRtcm32RawBuf(id);
    a->rtcmRaw.OutputWarning = true;
    a->rtcmRaw.NewBufOnReset = true;
    a->rtcmRaw.LogTypeStr.clear();
    GnssRtcmAnalyzer* self = a.get();
    a->rtcmRaw.OnErr = [self](int code, const utils::Error& err) {
        return self->onFrameErr(code, err);
    };
    a->rtcmRaw.OnRtcmBuf = [self](std::span<const uint8_t> frame) { self->onRtcmBuf(frame); };
    // Moved only after NewRtcm32RawBuf has received its copy.
    a->dispatch.id = std::move(id);
    a->dispatch.last_tow = 0;
    return a;
}

void GnssRtcmAnalyzer::onRtcmBuf(std::span<const uint8_t> frame) {
    // The message number starts at bit 24, after the 0xD3 byte and the length.
    const uint16_t msgid = GetRtcmMsgId(frame, 24);
    switch (msgid) {
        // Message kinds with a report of their own branch off here; every other number is
        // reported as unsupported.
        case 1005:
        case 1006:
            PrintStationReport(*this, msgid, frame);
            break;
        case 1033:
            Print1033Report(*this, msgid, frame);
            break;
        default:
            if (RtcmIsMsm4(msgid) || RtcmIsMsm7(msgid)) {
                PrintMsmReport(*this, msgid, frame);
            } else {
                printUnsupported(msgid, frame);
            }
            break;
    }
}

bool GnssRtcmAnalyzer::onFrameErr(int /*code*/, const utils::Error& err) {
    utils::GlobalLogger()->Errf("[%d]RTCM ERR:%s", GetRtcmMsgId(rtcmRaw.GetRawBuf(), 24), err);
    return true;
}

void GnssRtcmAnalyzer::printUnsupported(uint16_t msgid, std::span<const uint8_t> frame) {
    doPrint(msgid, dispatch.last_tow, kReportLevelUnsupported,
            "[%s]不支持的msmtype:%d, sync:%d, raw:%s", dispatch.id, msgid, rtcmRaw.GetMsmSyncFlag(),
            utils::BufToHexStr(frame, 0, ""));
}

void GnssRtcmAnalyzer::printRaw(uint16_t msgid, std::span<const uint8_t> frame) {
    doPrint(msgid, dispatch.last_tow, kReportLevelRaw, "[%s]raw:%s", dispatch.id,
            utils::BufToHexStr(frame, 0, ""));
}

void GnssRtcmAnalyzer::doPrintV(uint16_t msgid, uint32_t tow, int level, std::string_view format,
                                std::span<const utils::FmtArg> args) {
    std::string text;
    utils::VFormat(text, format, args);
    // OnPrint returning false drops the line; returning true lets it reach the logger as well.
    if (OnPrint && !OnPrint(msgid, tow, level, text)) return;
    // The application logger takes a format without values verbatim, so a '%' in the line
    // reaches the output unchanged.
    utils::GlobalLogger()->Infof(text);
}

utils::Time GnssRtcmAnalyzer::NowUTC() const {
    // Clock, when set, replaces the system clock, so reports can be given fixed times.
    return Clock ? Clock().UTC() : utils::Time::NowUTC();
}

// An unset StartT falls back to the current time on each call.
utils::Time GnssRtcmAnalyzer::RefTime() const { return StartT.IsZero() ? NowUTC() : StartT; }

}  // namespace gnss
