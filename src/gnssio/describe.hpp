// A line's settings as JSON, for users who write comm-line commands and want to see what a
// command means before anything is started ("rtcmscan -check").
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "gnssio/comm.hpp"
#include "utils/fmt/error.hpp"

namespace gnssio {

// {"kind":"CommTcpSvr","scheme":"tcpsvr://", ...every setting...}, inner lines under "inner",
// channels under "channels". Secrets show as "***".
nlohmann::ordered_json DescribeComm(const std::shared_ptr<I_Comm>& line);

// Creates the line of cmd (with conf, when not empty) and gives its description as one line of
// JSON; the error is the creation's, unchanged. Nothing is started.
utils::Result<std::string> CheckCommandLine(const std::string& cmd, const std::string& conf);

}  // namespace gnssio
