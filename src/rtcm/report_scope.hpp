// The road from a report builder to the analyzer's sink.
//
// ReportPrinter formats a line into a buffer it keeps between lines, passes it through the
// analyzer's OnPrint hook and hands it to the sink. ReportScope is what a report builder gets
// for one frame: the analyzer id, the message number, the frame, the dispatcher's time of week,
// the clock, and the printer. Builders never see the analyzer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rtcm/report_sink.hpp"
#include "utils/fmt/compiled_format.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/time.hpp"

namespace gnss {

class ReportPrinter {
public:
    using PrintHook =
        std::function<bool(uint16_t msgid, uint32_t tow, int level, const std::string& text)>;

    // Both are read at every line, so the owner may change them at any time between lines.
    ReportPrinter(const PrintHook* hook, const std::shared_ptr<ReportSink>* sink)
        : hook_(hook), sink_(sink) {}

    template <class... A>
    void Printf(uint16_t msgid, uint32_t tow, int level, std::span<const uint8_t> frame,
                std::string_view format, const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            PrintfV(msgid, tow, level, frame, format, {});
        } else {
            const utils::FmtArg packed[] = {utils::MakeFmtArg(args)...};
            PrintfV(msgid, tow, level, frame, format, packed);
        }
    }
    void PrintfV(uint16_t msgid, uint32_t tow, int level, std::span<const uint8_t> frame,
                 std::string_view format, std::span<const utils::FmtArg> args);
    // The same with a format read once: the report builders' lines.
    template <class... A>
    void Printf(uint16_t msgid, uint32_t tow, int level, std::span<const uint8_t> frame,
                const utils::CompiledFormat& format, const A&... args) {
        line_.clear();
        format.Append(line_, args...);
        emit(msgid, tow, level, frame);
    }
    // The raw frame line "[%s]raw:%s" at level 1: the id and the frame in hexadecimal.
    void Raw(uint16_t msgid, uint32_t tow, std::string_view id, std::span<const uint8_t> frame);
    // For a builder that writes a line itself: the line buffer, emptied, and the call that sends
    // what was written. Nothing else may print in between.
    std::string& Compose() {
        line_.clear();
        return line_;
    }
    void Emit(uint16_t msgid, uint32_t tow, int level, std::span<const uint8_t> frame) {
        emit(msgid, tow, level, frame);
    }
    // A decoder's warning or error, logged as `call` logs: straight to the sink, past the print
    // hook, in a buffer of its own so that it may come while a Compose()d line is being written.
    template <class... A>
    void Raise(uint16_t msgid, uint32_t tow, utils::LogCall call, const utils::SourceLocation& site,
               const utils::CompiledFormat& format, const A&... args) {
        raised_.clear();
        format.Append(raised_, args...);
        if (*sink_) {
            ReportLine line{msgid, tow, kReportLevelMsg, raised_, {}};
            line.call = call;
            line.site = site;
            (*sink_)->Line(line);
        }
    }

private:
    void emit(uint16_t msgid, uint32_t tow, int level, std::span<const uint8_t> frame);

    const PrintHook* hook_;
    const std::shared_ptr<ReportSink>* sink_;
    std::string line_;  // the line being built; its capacity is kept from line to line
    std::string raised_;
};

// The dispatcher's reference time (StartT) and clock, as a builder needs them.
struct ReportClock {
    const utils::Time* start = nullptr;                   // zero: live operation
    const std::function<utils::Time()>* clock = nullptr;  // empty: the system clock

    bool Live() const { return start->IsZero(); }
    utils::Time NowUTC() const { return *clock ? (*clock)().UTC() : utils::Time::NowUTC(); }
    utils::Time RefTime() const { return Live() ? NowUTC() : *start; }
};

struct ReportScope {
    std::string_view id;  // the analyzer id, printed in square brackets
    uint16_t msgid = 0;
    std::span<const uint8_t> frame;
    uint32_t* last_tow = nullptr;  // the dispatcher's; an MSM report sets it
    ReportClock clock;
    ReportPrinter* printer = nullptr;

    template <class... A>
    void Printf(int level, const utils::CompiledFormat& format, const A&... args) const {
        printer->Printf(msgid, *last_tow, level, {}, format, args...);
    }
    // A line that shows the frame in hexadecimal.
    template <class... A>
    void PrintfFrame(int level, const utils::CompiledFormat& format, const A&... args) const {
        printer->Printf(msgid, *last_tow, level, frame, format, args...);
    }
    void Raw() const { printer->Raw(msgid, *last_tow, id, frame); }
    // A line written by the builder itself: Compose() gives the emptied buffer, Emit sends it.
    std::string& Compose() const { return printer->Compose(); }
    void Emit(int level) const { printer->Emit(msgid, *last_tow, level, {}); }
    // A decoder's warning or error for this frame (see ReportPrinter::Raise).
    template <class... A>
    void Raise(utils::LogCall call, const utils::SourceLocation& site,
               const utils::CompiledFormat& format, const A&... args) const {
        printer->Raise(msgid, *last_tow, call, site, format, args...);
    }
};

// Two upper-case hexadecimal digits per byte, no separator, appended (BufToHexStr's rendering).
void AppendHex(std::string& out, std::span<const uint8_t> buf);

// DateTimeString2 of a time ("2006-01-02 15:04:05"; empty for the zero time), without a string.
class DateText {
public:
    explicit DateText(const utils::Time& t);
    std::string_view View() const { return {buf_, n_}; }

private:
    char buf_[64];
    size_t n_ = 0;
};

}  // namespace gnss
