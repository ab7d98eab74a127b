// The analyzer front end: RTCM 3 bytes in, report lines out.
//
//   auto a = gnss::NewGnssRtcmAnalyzer("caster1");
//   a->OnPrint = [](uint16_t msgid, uint32_t tow, int level, const std::string& text) {
//       return msgid == 1077;
//   };
//   a->InputBuf(block);  // frames are dispatched and reported from inside this call
//
// Every report line goes through OnPrint and is then logged at info level through GlobalLogger,
// with the line as the format and no values. CRC failures are logged at error level through
// GlobalLogger and do not pass OnPrint.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gnss/rtcm3_raw_buf.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/time.hpp"

namespace gnss {

// Report levels passed to OnPrint.
inline constexpr int kReportLevelMsg = 0;          // message reports
inline constexpr int kReportLevelRaw = 1;          // the raw frame line "[%s]raw:%s"
inline constexpr int kReportLevelUnsupported = 2;  // the unsupported-message line
inline constexpr int kReportLevelTimeAnomaly = 3;  // the time-anomaly line

class GnssRtcmAnalyzer {
public:
    using PrintHook =
        std::function<bool(uint16_t msgid, uint32_t tow, int level, const std::string& text)>;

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
    // The clock of live operation, in UTC; empty means the system clock. Tests set it.
    std::function<utils::Time()> Clock;

    DispatchState dispatch;

    // The hooks installed on rtcmRaw point at this analyzer, so it stays where it was made.
    GnssRtcmAnalyzer(const GnssRtcmAnalyzer&) = delete;
    GnssRtcmAnalyzer& operator=(const GnssRtcmAnalyzer&) = delete;

    // Feeds a block of any size; frames are dispatched on the caller's thread.
    void InputBuf(std::span<const uint8_t> block) { rtcmRaw.InputBlockBuf(block); }
    void InputBuf(const uint8_t* data, size_t len) { rtcmRaw.InputBlockBuf(data, len); }

    // Formats one report line, passes it through OnPrint and logs it.
    template <class... A>
    void doPrint(uint16_t msgid, uint32_t tow, int level, std::string_view format,
                 const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            doPrintV(msgid, tow, level, format, {});
        } else {
            const utils::FmtArg packed[] = {utils::MakeFmtArg(args)...};
            doPrintV(msgid, tow, level, format, packed);
        }
    }
    void doPrintV(uint16_t msgid, uint32_t tow, int level, std::string_view format,
                  std::span<const utils::FmtArg> args);

    // The raw frame line "[%s]raw:%s" at level 1 that ends every message report.
    void printRaw(uint16_t msgid, std::span<const uint8_t> frame);

    // Now, in UTC, from Clock or the system clock.
    utils::Time NowUTC() const;
    // StartT when it is set, else NowUTC().
    utils::Time RefTime() const;

private:
    friend std::unique_ptr<GnssRtcmAnalyzer> NewGnssRtcmAnalyzer(std::string id);
    GnssRtcmAnalyzer() = default;

    void onRtcmBuf(std::span<const uint8_t> frame);
    bool onFrameErr(int code, const utils::Error& err);
    void printUnsupported(uint16_t msgid, std::span<const uint8_t> frame);
};

// An analyzer named `id`: its assembler carries the same id, replaces its buffer on every reset
// and reports CRC failures through GlobalLogger; StartT is zero and OnPrint empty.
std::unique_ptr<GnssRtcmAnalyzer> NewGnssRtcmAnalyzer(std::string id);

}  // namespace gnss
