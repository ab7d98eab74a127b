/*
 * Implements the frame packer. SetSEBuf copies both markers in. InputBuf copies bytes into the
 * frame buffer one at a time, checks the leading bytes against the start marker and tracks how
 * much of the end marker has been seen. ForceAppend adds trailing bytes without checks, and Reset
 * clears the position state for the next frame. size is the frame length so far and decodeL the
 * bytes consumed by the latest InputBuf; decodeEndMatchIdx carries a partly seen end marker from
 * one call to the next.
 */
#include "utils/container/se_buf_pack.hpp"

#include <algorithm>
#include <cstdint>

#include "utils/fmt/error.hpp"

namespace utils {

// A negative max_size is taken as 0, so every InputBuf then returns -2 before reading a byte.
SEBufPack::SEBufPack(int max_size)
    : rawBuf(static_cast<size_t>(std::max(max_size, 0))), maxSize(std::max(max_size, 0)) {}

void SEBufPack::SetSEBuf(std::span<const uint8_t> start, std::span<const uint8_t> end) {
    matchStart.assign(start.begin(), start.end());
    matchEnd.assign(end.begin(), end.end());
}

void SEBufPack::SetSEBuf(std::string_view start, std::string_view end) {
    SetSEBuf(std::span(reinterpret_cast<const uint8_t*>(start.data()), start.size()),
             std::span(reinterpret_cast<const uint8_t*>(end.data()), end.size()));
}

void SEBufPack::Reset() {
    size = 0;
    cacheSize = 0;
    decodeEndMatchIdx = 0;
    decodeStep = 0;
}

int SEBufPack::InputBuf(std::span<const uint8_t> buf, int length) {
    if (matchStart.empty() || matchEnd.empty()) throw Panic("没有设定matchstart或者mathEnd");
    // Cleared on each call, so it counts only this call's bytes.
    decodeL = 0;
    // The usable length is capped at INT32_MAX so that it fits the int counters.
    const int given = static_cast<int>(std::min<size_t>(buf.size(), INT32_MAX));
    const int n = length > 0 ? std::min(length, given) : given;
    const int startLen = static_cast<int>(matchStart.size());
    const int endLen = static_cast<int>(matchEnd.size());
    for (;;) {
        if (size >= maxSize) return -2;
        if (decodeL >= n) return 0;
        const uint8_t b = buf[decodeL];
        const int p = size;
        rawBuf[static_cast<size_t>(p)] = b;
        ++size;
        ++decodeL;
        // Only once the frame is longer than the start marker does end-marker matching begin. With
        // markers "$" and "*", feeding "$AB*" returns 1 with size 4 and decodeL 4.
        if (p < startLen) {
            if (b != matchStart[static_cast<size_t>(p)]) return -1;
            if (size >= maxSize) return -2;
            continue;
        }
        if (b == matchEnd[static_cast<size_t>(decodeEndMatchIdx)]) {
            if (++decodeEndMatchIdx == endLen) return 1;
        } else {
            // The differing byte is not tried again as the marker's first byte.
            decodeEndMatchIdx = 0;
        }
        if (size >= maxSize) return -2;
        if (decodeL == n) return 0;
    }
}

int SEBufPack::ForceAppend(std::span<const uint8_t> buf, int count) {
    // The room left in the frame buffer caps the copy as well as count and buf.
    const size_t room = static_cast<size_t>(maxSize - size);
    const size_t n = std::min({static_cast<size_t>(std::max(count, 0)), room, buf.size()});
    std::copy_n(buf.begin(), n, rawBuf.begin() + size);
    size += static_cast<int>(n);
    return static_cast<int>(n);
}

}  // namespace utils
