// The analyzer front end: RTCM 3 bytes in, report lines out.
//
//   auto a = gnss::NewGnssRtcmAnalyzer("caster1");
//   a->OnPrint = [](uint16_t msgid, uint32_t tow, int level, const std::string& text) {
//       return msgid == 1077;
//   };
//   a->InputBuf(block);  // frames are dispatched and reported from inside this call
//
// Every report line goes through OnPrint and is then handed to Sink, which by default logs it
// verbatim at info level through GlobalLogger. CRC failures are logged at error level through
// GlobalLogger and do not pass OnPrint.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rtcm/obs_report.hpp"
#include "rtcm/report_scope.hpp"
#include "rtcm/report_sink.hpp"
#include "rtcm/rtcm3_raw_buf.hpp"
#include "rtcm/station_msg.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/time.hpp"

namespace gnss {

class GnssRtcmAnalyzer {
public:
    using PrintHook = ReportPrinter::PrintHook;

    // State kept by the message dispatcher between frames.
    struct DispatchState {
        std::string id;         // analyzer id, printed in square brackets
        uint32_t last_tow = 0;  // GPS time of week (ms) of the last MSM epoch; stamps every line
    };

    // Reference time for turning a time of week into a date. Zero: live operation (the current
    // time is used instead, and the time-anomaly check is active).
    utils::Time StartT;
    Rtcm3RawBuf rtcmRaw;
    // Print hook; false drops the line. Empty: every line is logged.
    PrintHook OnPrint;
    // Where the lines that pass OnPrint go; NewGnssRtcmAnalyzer sets a LoggerSink. Empty: nowhere.
    std::shared_ptr<ReportSink> Sink;
    // The clock of live operation, in UTC; empty means the system clock. Tests set it.
    std::function<utils::Time()> Clock;
    // Readers that want figures rather than lines (summaries, stream statistics): OnFrame sees
    // every good frame before it is reported, OnCrcFailure every CRC failure before it is
    // logged. With Reports off the frames are only seen, not decoded into report lines.
    std::function<void(std::span<const uint8_t> frame)> OnFrame;
    std::function<void()> OnCrcFailure;
    bool Reports = true;

    DispatchState dispatch;

    // The hooks installed on rtcmRaw point at this analyzer, so it stays where it was made.
    GnssRtcmAnalyzer(const GnssRtcmAnalyzer&) = delete;
    GnssRtcmAnalyzer& operator=(const GnssRtcmAnalyzer&) = delete;

    // Feeds a block of any size; frames are dispatched on the caller's thread.
    void InputBuf(std::span<const uint8_t> block) { rtcmRaw.InputBlockBuf(block); }
    void InputBuf(const uint8_t* data, size_t len) { rtcmRaw.InputBlockBuf(data, len); }

    // Formats one report line, passes it through OnPrint and hands it to Sink.
    template <class... A>
    void doPrint(uint16_t msgid, uint32_t tow, int level, std::string_view format,
                 const A&... args) {
        printer_.Printf(msgid, tow, level, {}, format, args...);
    }

    // The raw frame line "[%s]raw:%s" at level 1 that ends every message report.
    void printRaw(uint16_t msgid, std::span<const uint8_t> frame);

    // Now, in UTC, from Clock or the system clock.
    utils::Time NowUTC() const;
    // StartT when it is set, else NowUTC().
    utils::Time RefTime() const;

private:
    friend std::unique_ptr<GnssRtcmAnalyzer> NewGnssRtcmAnalyzer(std::string id);
    GnssRtcmAnalyzer() = default;

    ReportScope scopeFor(uint16_t msgid, std::span<const uint8_t> frame);

    void onRtcmBuf(std::span<const uint8_t> frame);
    bool onFrameErr(int code, const utils::Error& err);
    void printUnsupported(uint16_t msgid, std::span<const uint8_t> frame);

    ReportPrinter printer_{&OnPrint, &Sink};
    std::unique_ptr<MsmWorkspace> msm_work_;  // made at the first MSM frame
    Gnss1033Rec rec1033_;                     // its texts keep their capacity between frames
};

// An analyzer named `id`: its assembler carries the same id, replaces its buffer on every reset
// and reports CRC failures through GlobalLogger; StartT is zero, OnPrint empty and Sink a
// LoggerSink.
std::unique_ptr<GnssRtcmAnalyzer> NewGnssRtcmAnalyzer(std::string id);

}  // namespace gnss
