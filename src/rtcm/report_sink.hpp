// Where report lines go. The analyzer hands every finished line to one ReportSink; each program
// decides what a sink is: ntripwatch's logs the line verbatim through GlobalLogger, rtcmscan's
// writes it to its buffered standard output, tests keep the lines in a vector. Filters wrap a
// sink rather than living inside the analyzer.
//
//   auto sink = std::make_shared<gnss::FilterSink>(
//       [](const gnss::ReportLine& l) { return l.msgid == 1005; },
//       std::make_shared<gnss::LoggerSink>());
//   analyzer->Sink = sink;
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/log/log.hpp"

namespace gnss {

// Report levels.
inline constexpr int kReportLevelMsg = 0;          // message reports
inline constexpr int kReportLevelRaw = 1;          // the raw frame line "[%s]raw:%s"
inline constexpr int kReportLevelUnsupported = 2;  // the unsupported-message line
inline constexpr int kReportLevelTimeAnomaly = 3;  // the time-anomaly line

// One report line, valid for the duration of the ReportSink::Line call only.
struct ReportLine {
    uint16_t msgid = 0;  // message number of the frame the line reports
    uint32_t tow = 0;    // the dispatcher's last GPS time of week (ms) after decoding the frame
    int level = 0;       // kReportLevel…
    std::string_view text;
    // The frame itself on the lines that show it in hexadecimal (raw, unsupported, time
    // anomaly); empty on the others.
    std::span<const uint8_t> frame;
    // How a logger logs the line. The report lines are finished info texts; a decoder's warning or
    // error (a 1033 text over 31 characters, a field past the frame end, a signal without a
    // wavelength) keeps the level and log operation it has always had, and `site`, the report
    // code that raised it. Such lines belong to their frame's report, so a message-number filter
    // drops them with it, but they never pass the analyzer's OnPrint hook.
    utils::LogCall call = utils::LogCall::InfoText;
    utils::SourceLocation site{};

    bool Raised() const { return call != utils::LogCall::InfoText; }
};

class ReportSink {
public:
    virtual ~ReportSink() = default;
    // Called on the analyzer's thread, one line at a time, in report order.
    virtual void Line(const ReportLine& line) = 0;
};

// Logs each line through GlobalLogger, as it is (a '%' in a station's descriptor reaches the
// output unchanged): a report line at info level, a raised warning or error at its own level.
class LoggerSink final : public ReportSink {
public:
    void Line(const ReportLine& line) override;
};

// Passes the lines `pass` accepts on to `next`; drops the others.
class FilterSink final : public ReportSink {
public:
    using Pass = std::function<bool(const ReportLine&)>;
    FilterSink(Pass pass, std::shared_ptr<ReportSink> next)
        : pass_(std::move(pass)), next_(std::move(next)) {}
    void Line(const ReportLine& line) override {
        if (pass_(line) && next_) next_->Line(line);
    }

private:
    Pass pass_;
    std::shared_ptr<ReportSink> next_;
};

// Keeps every line (tests, and tools that post-process a report).
class VectorSink final : public ReportSink {
public:
    struct Kept {
        uint16_t msgid;
        uint32_t tow;
        int level;
        std::string text;
        std::vector<uint8_t> frame;
        bool operator==(const Kept&) const = default;
    };
    void Line(const ReportLine& line) override {
        lines.push_back({line.msgid, line.tow, line.level, std::string(line.text),
                         std::vector<uint8_t>(line.frame.begin(), line.frame.end())});
    }
    std::vector<Kept> lines;
};

}  // namespace gnss
