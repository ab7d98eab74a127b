/*
 * Builds the analyzer and routes each assembled RTCM 3 frame to a report. NewGnssRtcmAnalyzer
 * wires the frame assembler's two callbacks to onRtcmBuf and onFrameErr, so frames are handled
 * inside InputBuf on the caller's thread. onRtcmBuf picks the report by message number: station,
 * 1033, MSM, or an unsupported-message line. Every report scope points at the same dispatch state
 * and printer, so the epoch time stored by one MSM report stamps the lines that follow it.
 */
#include "rtcm/gnss_rtcm_analyzer.hpp"

#include <utility>

#include "rtcm/obs_report.hpp"
#include "utils/fmt/compiled_format.hpp"
#include "utils/log/log.hpp"
#include "utils/text/strings.hpp"

namespace gnss {

std::unique_ptr<GnssRtcmAnalyzer> NewGnssRtcmAnalyzer(std::string id) {
    std::unique_ptr<GnssRtcmAnalyzer> a(new GnssRtcmAnalyzer());
    a->rtcmRaw = NewRtcm32RawBuf(id);
    a->rtcmRaw.OutputWarning = true;
    a->rtcmRaw.NewBufOnReset = true;
    a->rtcmRaw.LogTypeStr.clear();
    // The callbacks keep a raw pointer. This works because the analyzer lives on the heap and
    // cannot be copied, so the object stays at one address for as long as it exists.
    GnssRtcmAnalyzer* self = a.get();
    a->rtcmRaw.OnErr = [self](int code, const utils::Error& err) {
        return self->onFrameErr(code, err);
    };
    a->rtcmRaw.OnRtcmBuf = [self](std::span<const uint8_t> frame) { self->onRtcmBuf(frame); };
    a->dispatch.id = std::move(id);
    a->dispatch.last_tow = 0;
    a->Sink = std::make_shared<LoggerSink>();
    return a;
}

void GnssRtcmAnalyzer::onRtcmBuf(std::span<const uint8_t> frame) {
    if (OnFrame) OnFrame(frame);
    if (!Reports) return;
    // Bit 24 is the first bit after the preamble and length bytes, where the 12-bit message number
    // starts.
    const uint16_t msgid = GetRtcmMsgId(frame, 24);
    switch (msgid) {
        // Message kinds with a report of their own branch off here; every other number is
        // reported as unsupported.
        case 1005:
        case 1006:
            PrintStationReport(scopeFor(msgid, frame));
            break;
        case 1033:
            Print1033Report(scopeFor(msgid, frame), rec1033_);
            break;
        default:
            if (RtcmIsMsm4(msgid) || RtcmIsMsm7(msgid)) {
                // The workspace is allocated at the first MSM frame and reused for every later
                // one.
                if (!msm_work_) msm_work_ = std::make_unique<MsmWorkspace>();
                PrintMsmReport(scopeFor(msgid, frame), *msm_work_);
            } else {
                printUnsupported(msgid, frame);
            }
            break;
    }
}

ReportScope GnssRtcmAnalyzer::scopeFor(uint16_t msgid, std::span<const uint8_t> frame) {
    // The scope holds a pointer to dispatch.last_tow, not a copy, so a report can update the time
    // used to stamp later lines.
    return ReportScope{dispatch.id, msgid, frame, &dispatch.last_tow, ReportClock{&StartT, &Clock},
                       &printer_};
}

bool GnssRtcmAnalyzer::onFrameErr(int /*code*/, const utils::Error& err) {
    if (OnCrcFailure) OnCrcFailure();
    // The message number is read from the assembler's buffer for the failed frame, because no
    // validated frame span exists here.
    utils::GlobalLogger()->Errf("[%d]RTCM ERR:%s", GetRtcmMsgId(rtcmRaw.GetRawBuf(), 24), err);
    return true;
}

void GnssRtcmAnalyzer::printUnsupported(uint16_t msgid, std::span<const uint8_t> frame) {
    // "[%s]不支持的msmtype:%d, sync:%d, raw:%s", the frame written in place: real streams carry
    // many messages without a report of their own.
    static const utils::CompiledFormat kLine("[%s]不支持的msmtype:%d, sync:%d, raw:");
    std::string& line = printer_.Compose();
    kLine.Append(line, dispatch.id, msgid, rtcmRaw.GetMsmSyncFlag());
    AppendHex(line, frame);
    printer_.Emit(msgid, dispatch.last_tow, kReportLevelUnsupported, frame);
}

void GnssRtcmAnalyzer::printRaw(uint16_t msgid, std::span<const uint8_t> frame) {
    printer_.Raw(msgid, dispatch.last_tow, dispatch.id, frame);
}

utils::Time GnssRtcmAnalyzer::NowUTC() const { return ReportClock{&StartT, &Clock}.NowUTC(); }

utils::Time GnssRtcmAnalyzer::RefTime() const { return ReportClock{&StartT, &Clock}.RefTime(); }

}  // namespace gnss
