// The correction-stream wiring: one NTRIP client feeding one RTCM 3 analyzer, and the position
// report sent to the caster 1 s after start and then every 5 s.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "ntrip/ntrip_client.hpp"
#include "ntrip/ntrip_source.hpp"

// The message-number filter: every line passes when the filter value is 0, else exactly the
// lines whose message number equals the value's low 16 bits. As a print hook, and as the sink
// decorator the wiring puts in front of the logger.
gnss::GnssRtcmAnalyzer::PrintHook MsgIdFilter(int64_t filter);
std::shared_ptr<gnss::ReportSink> MsgIdFilterSink(int64_t filter,
                                                  std::shared_ptr<gnss::ReportSink> next);

// The objects the wiring creates; they work for as long as the caller keeps this alive (the
// driver keeps it for the life of the process). Destroying it stops the client; the report task
// then finds the stream gone and ends.
struct CorrectionStream {
    gnss::NtripClientConnectString source;
    std::unique_ptr<gnss::GnssRtcmAnalyzer> analyzer;
    std::shared_ptr<gnss::NtripClient> client;
};

// Parses the source string, makes the analyzer "test" whose report lines pass the filter on their
// way to the logger, makes the client,
// schedules the position report on defaultTW and opens the client.
std::shared_ptr<CorrectionStream> RunCorrectionStream(const std::string& rtcmsrc,
                                                      int64_t msgidFilter);
