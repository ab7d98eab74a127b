#include "health/live_feed.hpp"

namespace health {

void LiveFeed::Frame(std::span<const uint8_t> frame) {
    stats_.AddFrame(frame, at_);
    good_ += frame.size();
}

void LiveFeed::CrcFailure() { stats_.AddCrcFailure(at_); }

void LiveFeed::Feed(std::span<const uint8_t> block, const gnss::Arrival& at) {
    at_ = at;
    stats_.AddBytes(block.size(), at);
    a_.InputBuf(block);
    fed_ += block.size();
    const uint64_t pending = a_.rtcmRaw.decode_step == 0 ? a_.rtcmRaw.size : 0;
    const uint64_t outside = fed_ - good_ - pending;
    if (outside > skipped_) {
        stats_.AddSkipped(outside - skipped_, at);
        skipped_ = outside;
    }
}

void LiveFeed::Finish() {
    if (fed_ - good_ > skipped_) stats_.AddSkipped(fed_ - good_ - skipped_, at_);
    skipped_ = fed_ - good_;
    stats_.Finish();
}

}  // namespace health
