/*
 * Hands file bytes to the analyzer and good frames and skipped-byte counts to the statistics; the
 * skipped-bytes hook set in the constructor is cleared again in the destructor.
 */
#include "health/file_feed.hpp"

namespace health {

FileFeed::FileFeed(gnss::GnssRtcmAnalyzer& a, gnss::StreamStats& stats) : a_(a), stats_(stats) {
    a_.rtcmRaw.OnSkipped = [this](uint64_t n) { stats_.AddSkipped(n); };
}

FileFeed::~FileFeed() { a_.rtcmRaw.OnSkipped = nullptr; }

void FileFeed::Frame(std::span<const uint8_t> frame) { stats_.AddFrame(frame); }

void FileFeed::Feed(std::span<const uint8_t> block) { a_.InputBuf(block); }

void FileFeed::Finish() { stats_.Finish(); }

}  // namespace health
