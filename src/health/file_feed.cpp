#include "health/file_feed.hpp"

#include <algorithm>

namespace health {

void FileFeed::Frame(std::span<const uint8_t> frame) {
    stats_.AddFrame(frame);
    good_ += frame.size();
}

void FileFeed::Feed(std::span<const uint8_t> block) {
    constexpr size_t kPiece = 1024;
    for (size_t off = 0; off < block.size(); off += kPiece) {
        const auto piece = block.subspan(off, std::min(kPiece, block.size() - off));
        a_.InputBuf(piece);
        fed_ += piece.size();
        const uint64_t pending = a_.rtcmRaw.decode_step == 0 ? a_.rtcmRaw.size : 0;
        const uint64_t outside = fed_ - good_ - pending;
        if (outside > skipped_) {
            stats_.AddSkipped(outside - skipped_);
            skipped_ = outside;
        }
    }
}

void FileFeed::Finish() {
    if (fed_ - good_ > skipped_) stats_.AddSkipped(fed_ - good_ - skipped_);
    skipped_ = fed_ - good_;
    stats_.Finish();
}

}  // namespace health
