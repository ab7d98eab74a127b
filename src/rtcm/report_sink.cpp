#include "rtcm/report_sink.hpp"

#include "utils/log/log.hpp"

namespace gnss {
void LoggerSink::Line(const ReportLine& line) {
    if (!line.Raised()) return utils::GlobalLogger()->InfoText(line.text);
    // The text is finished: handed over as the one value of a plain "%s" (or as the only joined
    // value), nothing in it is read as a directive.
    const utils::FmtArg text[] = {utils::MakeFmtArg(line.text)};
    utils::GlobalLogger()->Log(line.call, {}, utils::LogCallHasFormat(line.call) ? "%s" : "", text,
                               line.site);
}

}  // namespace gnss
