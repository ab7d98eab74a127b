// Feeds bytes read from a file to an analyzer and tells the statistics which bytes were not part
// of a good frame, close to where they were met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gnss/gnss_rtcm_analyzer.hpp"
#include "gnss/stream_stats.hpp"

namespace health {

class FileFeed {
public:
    // Both outlive the feed. The owner passes every good frame to Frame (from the analyzer's
    // frame hook) and every CRC failure to stats directly.
    FileFeed(gnss::GnssRtcmAnalyzer& a, gnss::StreamStats& stats) : a_(a), stats_(stats) {}

    // The block goes in small pieces; after each, the bytes neither in a good frame nor in the
    // frame still being assembled are reported as skipped.
    void Feed(std::span<const uint8_t> block);
    void Frame(std::span<const uint8_t> frame);
    // End of input: a frame cut off there was never a frame. Closes the statistics.
    void Finish();

private:
    gnss::GnssRtcmAnalyzer& a_;
    gnss::StreamStats& stats_;
    uint64_t fed_ = 0, good_ = 0, skipped_ = 0;
};

}  // namespace health
