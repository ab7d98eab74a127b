#include "rtcm/bit_reader.hpp"

#include <algorithm>
#include <bit>

#include "utils/fmt/fmt.hpp"

namespace gnss {

// The last 64 bits of the field, read a byte-piece at a time.
uint64_t detail::ReadBitsSlow(std::span<const uint8_t> buf, int pos, int width) {
    CheckBitRange(buf, pos, width);
    const int64_t end = static_cast<int64_t>(pos) + width;
    // Bits shifted out of a 64-bit value are never seen, so skip them.
    int64_t i = width > 64 ? end - 64 : pos;
    uint64_t v = 0;
    while (i < end) {
        const int off = static_cast<int>(i & 7);
        const int take = static_cast<int>(std::min<int64_t>(8 - off, end - i));
        const unsigned byte = buf[static_cast<size_t>(i >> 3)];
        const unsigned piece = (byte >> (8 - off - take)) & ((1u << take) - 1u);
        v = (v << take) | piece;
        i += take;
    }
    return v;
}

namespace {

// Sets the bits from `width` up to 64 when the field's sign bit is set.
uint64_t signExtend(uint64_t v, int width) {
    if (width >= 1 && width < 64 && ((v >> (width - 1)) & 1u) != 0) {
        v |= ~uint64_t{0} << width;
    }
    return v;
}

}  // namespace

void CheckBitRange(std::span<const uint8_t> buf, int pos, int width) {
    const int64_t total = static_cast<int64_t>(buf.size()) * 8;
    const int64_t end = static_cast<int64_t>(pos) + width;
    if (pos < 0 || width < 0 || end > total) {
        throw BitReadError(utils::Sprintf("bits %d..%d read beyond the %d bits of the buffer",
                                          static_cast<int64_t>(pos), end - 1, total));
    }
}

int64_t GetBitI64(std::span<const uint8_t> buf, int pos, int width) {
    return static_cast<int64_t>(signExtend(GetBitU64(buf, pos, width), width));
}

int32_t GetBitI32(std::span<const uint8_t> buf, int pos, int width) {
    uint64_t v = GetBitU64(buf, pos, width);
    // A field as wide as the result or wider is already in two's complement.
    if (width < 32) v = signExtend(v, width);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

int16_t GetBitI16(std::span<const uint8_t> buf, int pos, int width) {
    return static_cast<int16_t>(GetBitI32(buf, pos, width));
}

uint16_t GetRtcmMsgId(std::span<const uint8_t> buf, int pos) {
    if (pos < 0 || static_cast<int64_t>(buf.size()) * 8 < static_cast<int64_t>(pos) + 12) {
        return 0xFFFF;
    }
    return GetBitU16(buf, pos, 12);
}

uint8_t GetBitValue0(uint64_t v, int i) {
    if (i < 0 || i > 63) return 0;
    return static_cast<uint8_t>((v >> i) & 1u);
}

}  // namespace gnss
