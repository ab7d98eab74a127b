// The stream-health report: one self-contained HTML file (inline CSS and SVG, nothing fetched,
// no script) with the plots drawn here, so it can be mailed, archived and printed as it is.
//
// Every plot is an <svg data-plot="NAME"> whose series are <g class="series" data-series="KEY">:
//   rate        epochs per second of each message number over time
//   latency     mean latency of each MSM message number over time (live sources only)
//   satellites  satellites per epoch of each constellation over time
//   cnr         one heat-strip row per satellite and signal
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtcm/station_msg.hpp"
#include "rtcm/stream_stats.hpp"
#include "utils/text/time.hpp"

namespace health {

struct ReportStation {
    uint16_t msgid = 0;  // 1005 or 1006
    gnss::GnssStation sta;
    double lat_deg = 0, lon_deg = 0, height_m = 0;
};

// One input (file or stream).
struct ReportSection {
    std::string name;
    uint64_t bytes = 0;                              // read from the input
    std::shared_ptr<const gnss::StreamStats> stats;  // finished, kept with history
    std::vector<ReportStation> stations;
    std::vector<gnss::Gnss1033Rec> descriptors;
};

// The whole document.
std::string RenderReport(const std::vector<ReportSection>& sections, const utils::Time& generated);

// Renders and writes to `path`; false after a one-line error "TOOL: PATH: reason" on stderr.
bool WriteReportFile(const std::string& path, const std::vector<ReportSection>& sections,
                     const std::string& tool);

}  // namespace health
