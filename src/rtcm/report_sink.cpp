#include "rtcm/report_sink.hpp"

#include "utils/log/log.hpp"

namespace gnss {

void LoggerSink::Line(const ReportLine& line) { utils::GlobalLogger()->InfoText(line.text); }

}  // namespace gnss
