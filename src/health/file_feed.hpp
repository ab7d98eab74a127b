// Feeds bytes read from a file to an analyzer and tells the statistics which bytes were not part
// of a good frame, as the assembler gives them up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "rtcm/stream_stats.hpp"

namespace health {

class FileFeed {
public:
    // Both outlive the feed, which takes the assembler's skipped-bytes hook. The owner passes
    // every good frame to Frame (from the analyzer's frame hook) and every CRC failure to stats
    // directly, and ends the assembler's stream (EndStream) before Finish.
    FileFeed(gnss::GnssRtcmAnalyzer& a, gnss::StreamStats& stats);
    ~FileFeed();
    FileFeed(const FileFeed&) = delete;
    FileFeed& operator=(const FileFeed&) = delete;

    void Feed(std::span<const uint8_t> block);
    void Frame(std::span<const uint8_t> frame);
    // End of input. Closes the statistics.
    void Finish();

private:
    gnss::GnssRtcmAnalyzer& a_;
    gnss::StreamStats& stats_;
};

}  // namespace health
