/*
 * Checks the bit-field readers, which take a bit position and a width and read from the first
 * byte's most significant bit onward. It covers unsigned and signed reads at any offset, sign
 * extension to each result width, the BitReadError thrown for any read outside the buffer or with
 * a negative or oversized argument, the RTCM message number read at bit 24, and the bit-count
 * helpers. The table tests pass every case through all result widths, so the narrower readers must
 * give the 64-bit value cut to their size.
 */
#include "rtcm/bit_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gnss {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BitReaderTest, UnsignedAndSignedFields) {
    // In bits, 0xA5 0x3C is 1010 0101 0011 1100. So the case at bit 6 with width 6 takes "01" from
    // the first byte and "0011" from the second, giving 010011. The 20 bits from bit 4 are the
    // nibbles 5, 3, C, F, F, which is 0x53CFF.
    const Bytes b{0xA5, 0x3C, 0xFF, 0x00, 0x81, 0x7E, 0x12, 0x34, 0x56};
    struct Case {
        const char* line;
        int pos, width;
        uint64_t u64;
        int64_t i64;
    };
    // Each row is a starting bit, a width, the unsigned result and the signed result. Width 0
    // reads as 0. A width over 64 is accepted while it stays inside the buffer, and only the last
    // 64 bits are kept: bytes 1 to 8.
    const Case cases[] = {
        {"1010 unsigned 10, signed -6", 0, 4, 10, -6},
        {"0101 positive", 4, 4, 5, 5},
        {"width 0", 3, 0, 0, 0},
        {"single one bit", 0, 1, 1, -1},
        {"single zero bit", 1, 1, 0, 0},
        {"across a byte boundary", 6, 6, 0b010011, 0b010011},
        {"three bytes", 4, 20, 0x53CFF, 0x53CFF},
        {"byte-aligned 16", 16, 16, 0xFF00, -256},
        {"64 bits", 0, 64, 0xA53CFF00817E1234ull, static_cast<int64_t>(0xA53CFF00817E1234ull)},
        {"72 bits keep the last 64", 0, 72, 0x3CFF00817E123456ull, 0x3CFF00817E123456ll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(GetBitU64(b, c.pos, c.width), c.u64);
        EXPECT_EQ(GetBitI64(b, c.pos, c.width), c.i64);
        // Narrow readers are held to a static_cast of the 64-bit result, so they keep the low bits
        // rather than saturate or throw.
        EXPECT_EQ(GetBitU(b, c.pos, c.width), static_cast<uint32_t>(c.u64));
        EXPECT_EQ(GetBitU16(b, c.pos, c.width), static_cast<uint16_t>(c.u64));
        EXPECT_EQ(GetBitU8(b, c.pos, c.width), static_cast<uint8_t>(c.u64));
    }
}

TEST(BitReaderTest, SignExtensionPerResultWidth) {
    // 22 bits starting with a one: 10 0000 0000 0000 0000 0001
    const Bytes b{0x80, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFE};
    // The field is 2^21 + 1 = 2097153 unsigned. Its top bit is set, so the signed value is 2097153
    // - 2^22 = -2097151.
    EXPECT_EQ(GetBitI32(b, 0, 22), -2097151);
    EXPECT_EQ(GetBitI32(b, 0, 22), GetBitI64(b, 0, 22));
    // A 32-bit field is taken unchanged as a signed number.
    EXPECT_EQ(GetBitI32(b, 32, 32), -2);
    EXPECT_EQ(GetBitI32(b, 0, 32), static_cast<int32_t>(0x80000400u));
    // 15-bit and 14-bit fields through GetBitI16.
    const Bytes m{0x80, 0x00};  // 100000000000000 (15 bits) = -16384
    EXPECT_EQ(GetBitI16(m, 0, 15), -16384);
    // The first 14 bits of 0x8000 are a lone sign bit, so the value is -2^13.
    EXPECT_EQ(GetBitI16(m, 0, 14), -8192);
    EXPECT_EQ(GetBitI16(m, 1, 15), 0);
    // The first 15 bits of 0x7FFE are 0x3FFF, and the top bit is clear, so the value stays
    // positive.
    EXPECT_EQ(GetBitI16(Bytes{0x7F, 0xFE}, 0, 15), 16383);
    // A zero-width field has no sign bit to extend and reads as 0.
    EXPECT_EQ(GetBitI32(m, 0, 0), 0);
    EXPECT_EQ(GetBitI16(m, 0, 0), 0);
}

TEST(BitReaderTest, ReadsBeyondTheEndThrow) {
    const Bytes b{0xFF, 0xFF, 0xFF};
    // These are the two largest legal reads of a 24-bit buffer: all 24 bits, and zero bits at the
    // very end.
    EXPECT_EQ(GetBitU(b, 0, 24), 0xFFFFFFu);
    EXPECT_EQ(GetBitU(b, 24, 0), 0u);
    struct Case {
        const char* line;
        int pos, width;
    };
    // The INT_MAX row makes position plus width overflow int, and it must still be rejected.
    const Case cases[] = {
        {"one bit over", 17, 8},
        {"start at the end", 24, 1},
        {"far beyond", 1000, 8},
        {"negative position", -1, 4},
        {"negative width", 0, -1},
        {"huge width", 0, 2000000000},
        {"position near INT_MAX", 2147483647, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_THROW(GetBitU64(b, c.pos, c.width), BitReadError);
        EXPECT_THROW(GetBitI32(b, c.pos, c.width), BitReadError);
        // CheckBitRange throws the same error as the readers, so a caller can check a range before
        // reading it.
        EXPECT_THROW(CheckBitRange(b, c.pos, c.width), BitReadError);
    }
    EXPECT_THROW(GetBitU8(Bytes{}, 0, 1), BitReadError);
    EXPECT_NO_THROW(GetBitU8(Bytes{}, 0, 0));
}

TEST(BitReaderTest, RtcmMsgId) {
    const Bytes frame{0xD3, 0x00, 0x13, 0x3E, 0xD0, 0x00};
    // The 12 bits at bit 24 are 0x3E and the top nibble of 0xD0, which gives 0x3ED = 1005.
    EXPECT_EQ(GetRtcmMsgId(frame, 24), 1005);
    // A frame with too few bits, or a negative position, gives 0xFFFF rather than an exception.
    EXPECT_EQ(GetRtcmMsgId(Bytes{0xD3, 0x00, 0x13, 0x3E}, 24), 0xFFFF);
    EXPECT_EQ(GetRtcmMsgId(Bytes{0xD3, 0x00, 0x13, 0x3E, 0xD0}, 24), 1005);  // exactly 36 bits
    EXPECT_EQ(GetRtcmMsgId(Bytes{}, 0), 0xFFFF);
    EXPECT_EQ(GetRtcmMsgId(frame, -1), 0xFFFF);
}

TEST(BitReaderTest, BitCounts) {
    EXPECT_EQ(GetBitOnU64(0), 0);
    EXPECT_EQ(GetBitOnU64(~uint64_t{0}), 64);
    EXPECT_EQ(GetBitOnU32(0x80000001u), 2);
    EXPECT_EQ(GetBitValue0(0x8000000000000001ull, 63), 1);
    EXPECT_EQ(GetBitValue0(0x8000000000000001ull, 0), 1);
    EXPECT_EQ(GetBitValue0(0x8000000000000001ull, 1), 0);
    // Bit indexes outside 0..63 read as 0 instead of throwing.
    EXPECT_EQ(GetBitValue0(~uint64_t{0}, 64), 0);
    EXPECT_EQ(GetBitValue0(~uint64_t{0}, -1), 0);
}

}  // namespace
}  // namespace gnss
