// Readers of the packed bit fields of RTCM 3 messages.
//
// Bit position p of a buffer is bit (7 - p % 8) of byte p / 8: positions count from the most
// significant bit of the first byte. A field of width n at p is bits p .. p+n-1, first bit most
// significant.
//
//   byte 0          byte 1          byte 2
//   7 6 5 4 3 2 1 0 7 6 5 4 3 2 1 0 7 6 5 4 3 2 1 0
//   0 1 2 3 4 5 6 7 8 9 ...                          <- bit positions
//
// Every reader except GetRtcmMsgId throws BitReadError when the field reaches beyond the end of
// the buffer; the decoders catch it at their boundary, so it ends the decoding of one message and
// never leaves a decoder.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

namespace gnss {

class BitReadError : public std::out_of_range {
public:
    explicit BitReadError(const std::string& what) : std::out_of_range(what) {}
};

// Throws BitReadError unless bits pos .. pos+width-1 all lie inside buf.
void CheckBitRange(std::span<const uint8_t> buf, int pos, int width);

namespace detail {
// Any field, range-checked, a byte-piece at a time.
uint64_t ReadBitsSlow(std::span<const uint8_t> buf, int pos, int width);
}  // namespace detail

// Unsigned field; with a width above 64 only the last 64 bits read remain.
//
// Decoders read millions of fields per second: a field of 1 to 64 bits with nine bytes readable
// from its first byte (eight when it ends in them) takes one big-endian load, inline; the rest go
// through the checked reader.
inline uint64_t GetBitU64(std::span<const uint8_t> buf, int pos, int width) {
    const auto byte = static_cast<size_t>(pos) >> 3;
    const int off = pos & 7;
    if (pos >= 0 && width >= 1 && width <= 64 && byte + 8 <= buf.size() &&
        (off + width <= 64 || byte + 9 <= buf.size())) {
        uint64_t w;
        std::memcpy(&w, buf.data() + byte, sizeof w);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        w <<= off;
        if (off + width > 64) w |= static_cast<uint64_t>(buf[byte + 8] >> (8 - off));
        return w >> (64 - width);
    }
    return detail::ReadBitsSlow(buf, pos, width);
}
// Unsigned fields of widths up to the result size; wider fields keep their last bits.
inline uint32_t GetBitU(std::span<const uint8_t> buf, int pos, int width) {
    return static_cast<uint32_t>(GetBitU64(buf, pos, width));
}
inline uint16_t GetBitU16(std::span<const uint8_t> buf, int pos, int width) {
    return static_cast<uint16_t>(GetBitU64(buf, pos, width));
}
inline uint8_t GetBitU8(std::span<const uint8_t> buf, int pos, int width) {
    return static_cast<uint8_t>(GetBitU64(buf, pos, width));
}

// The field as a width-bit two's-complement number, sign-extended to the result size.
int64_t GetBitI64(std::span<const uint8_t> buf, int pos, int width);
int32_t GetBitI32(std::span<const uint8_t> buf, int pos, int width);
// GetBitI32 of the same field, kept to 16 bits.
int16_t GetBitI16(std::span<const uint8_t> buf, int pos, int width);

// The 12-bit message number at pos, or 0xFFFF when the buffer holds fewer than pos + 12 bits.
uint16_t GetRtcmMsgId(std::span<const uint8_t> buf, int pos);

// Number of one bits. Counted with shifts and masks: without a popcnt instruction in the target
// (the x86-64 baseline has none) std::popcount is a library call, and every MSM frame counts
// its masks.
inline uint8_t GetBitOnU64(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<uint8_t>((v * 0x0101010101010101u) >> 56);
}
inline uint8_t GetBitOnU32(uint32_t v) { return GetBitOnU64(v); }

// Bit i of v counted from the least significant bit (0 or 1); 0 for i outside 0..63.
uint8_t GetBitValue0(uint64_t v, int i);

}  // namespace gnss
