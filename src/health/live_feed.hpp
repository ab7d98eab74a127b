// Feeds blocks of a live source to an analyzer with their arrival time, so that the statistics
// see arrival times (latency, outages, blocks of arrival time) and the bytes that were not part
// of a good frame.
#pragma once

#include <cstdint>
#include <span>

#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "rtcm/stream_stats.hpp"

namespace health {

class LiveFeed {
public:
    // Both outlive the feed. The owner passes every good frame to Frame and every CRC failure to
    // CrcFailure (from the analyzer's hooks).
    LiveFeed(gnss::GnssRtcmAnalyzer& a, gnss::StreamStats& stats) : a_(a), stats_(stats) {}

    void Feed(std::span<const uint8_t> block, const gnss::Arrival& at);
    void Frame(std::span<const uint8_t> frame);
    void CrcFailure();
    // Nothing arrived lately: lets blocks close and outages show.
    void Idle(const gnss::Arrival& now) { stats_.Tick(now); }
    void Finish();

private:
    gnss::GnssRtcmAnalyzer& a_;
    gnss::StreamStats& stats_;
    gnss::Arrival at_;  // of the block being fed
    uint64_t fed_ = 0, good_ = 0, skipped_ = 0;
};

}  // namespace health
