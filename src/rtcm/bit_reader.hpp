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

#include <cstdint>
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

// Unsigned field; with a width above 64 only the last 64 bits read remain.
uint64_t GetBitU64(std::span<const uint8_t> buf, int pos, int width);
// Unsigned fields of widths up to the result size; wider fields keep their last bits.
uint32_t GetBitU(std::span<const uint8_t> buf, int pos, int width);
uint16_t GetBitU16(std::span<const uint8_t> buf, int pos, int width);
uint8_t GetBitU8(std::span<const uint8_t> buf, int pos, int width);

// The field as a width-bit two's-complement number, sign-extended to the result size.
int64_t GetBitI64(std::span<const uint8_t> buf, int pos, int width);
int32_t GetBitI32(std::span<const uint8_t> buf, int pos, int width);
// GetBitI32 of the same field, kept to 16 bits.
int16_t GetBitI16(std::span<const uint8_t> buf, int pos, int width);

// The 12-bit message number at pos, or 0xFFFF when the buffer holds fewer than pos + 12 bits.
uint16_t GetRtcmMsgId(std::span<const uint8_t> buf, int pos);

// Number of one bits.
uint8_t GetBitOnU64(uint64_t v);
uint8_t GetBitOnU32(uint32_t v);

// Bit i of v counted from the least significant bit (0 or 1); 0 for i outside 0..63.
uint8_t GetBitValue0(uint64_t v, int i);

}  // namespace gnss
