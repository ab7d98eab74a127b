// A live source for a scanning tool: the comm line a command (or an http(s):// NTRIP 2.0
// address) names, read until a duration passes or a stop is requested, with every received byte
// also sent, unchanged and in order, to the -save lines.
//
//   LiveRunOptions o;  o.saves = {"filew://1/rec/%Y%m%d.rtcm3"};  o.duration = 90s;
//   auto r = RunLiveSource("ntripclt://u:p@caster:2101/MOUNT", o, on_data, on_idle);
//
// on_data runs on the caller's thread, block by block in arrival order, with the block's
// arrival time; on_idle about once a second while nothing arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text/time.hpp"
#include "utils/fmt/error.hpp"
#include "utils/log/log.hpp"

namespace gnssio {

// When a block arrived: a monotonic reading for durations and the system's UTC for latency.
struct LiveArrival {
    std::chrono::nanoseconds mono{0};
    utils::Time utc;
};

// Anything with "://" is a line command (http:// and https:// included).
bool IsLiveSource(std::string_view arg);

struct LiveSourceCmd {
    std::string cmd;    // the line's command
    std::string conf;   // its configuration
    std::string shown;  // the argument as it may be shown: passwords as "***"
};
// "http://user:pass@host:port/MOUNT" becomes an NTRIP 2.0 client line ("https://": over TLS;
// the port defaults to 80 / 443); any other command is taken as it is, with conf.
utils::Result<LiveSourceCmd> LiveSourceCommand(std::string_view arg, std::string_view conf);

struct LiveRunOptions {
    std::string conf;                      // configuration of a line command
    std::vector<std::string> saves;        // -save commands
    std::chrono::nanoseconds duration{0};  // 0: until stopped
    std::string prog = "rtcmscan";         // prefix of the messages on standard error
};

struct LiveResult {
    uint64_t bytes = 0;
    bool by_signal = false;  // a stop signal ended it (else the duration, or an error)
};

// Creates and starts the source and the -save lines (an error names the command that cannot be
// created), runs until the duration passes or SIGINT / SIGTERM (InstallStopSignals) arrives,
// then stops the source, hands on everything received and stops the -save lines, which
// flushes them.
utils::Result<LiveResult> RunLiveSource(
    const std::string& arg, const LiveRunOptions& opt,
    const std::function<void(std::span<const uint8_t>, const LiveArrival&)>& on_data,
    const std::function<void(const LiveArrival&)>& on_idle);

// The logger of a live scan: report lines logged on the scanning thread go to reports; every
// other message at info level or above (the lines' connection news, from their own threads) goes
// to standard error as one line "prog: message".
std::shared_ptr<utils::ILogger> NewLiveLogger(std::shared_ptr<utils::ILogger> reports,
                                              std::string prog);

// Now, on both clocks.
LiveArrival ArrivalNow();

}  // namespace gnssio
