/*
 * Packs MSM header fields with BitWriter and checks what RtcmRawMsmHeader::Decode reads back: each
 * field, the bit position it returns, the errors for short buffers and for more than 64 cells, and
 * which fields stay set after a failure. The helpers that map message numbers to systems, turn the
 * epoch field into a time of week and list satellites and signals from the masks are checked
 * against fixed values.
 */
#include "rtcm/msm_header.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "rtcm/encode/bit_writer.hpp"

namespace gnss {
namespace {

using Bytes = std::vector<uint8_t>;
using encode::BitWriter;

struct HeaderFields {
    int msg = 1077, sta = 0;
    int64_t epoch = 0;
    int multi = 0, iods = 0, reserved = 0, cs = 0, ec = 0, st = 0, si = 0;
    uint64_t sats = 0;
    uint32_t sigs = 0;
};

// The fixed part of the header, without the cell mask.
BitWriter PackHeader(const HeaderFields& h) {
    BitWriter w;
    // These widths sum to 73 bits; with the 64-bit satellite mask and 32-bit signal mask the fixed
    // header is the 169 bits Decode needs before the cell mask.
    const int64_t fields[][2] = {{h.msg, 12}, {h.sta, 12},     {h.epoch, 30}, {h.multi, 1},
                                 {h.iods, 3}, {h.reserved, 7}, {h.cs, 2},     {h.ec, 2},
                                 {h.st, 1},   {h.si, 3}};
    for (const auto& f : fields) w.PutU(static_cast<uint64_t>(f[0]), static_cast<int>(f[1]));
    w.PutU(h.sats, 64);
    w.PutU(h.sigs, 32);
    return w;
}

// Pads the packed bits to `bytes` bytes.
Bytes Sized(const BitWriter& p, size_t bytes) {
    Bytes b = p.Bytes();
    // resize also cuts: the 169 packed bits fill 22 bytes, so a smaller size truncates the header.
    b.resize(bytes, 0);
    return b;
}

TEST(MsmHeaderTest, DecodesEveryField) {
    HeaderFields h{1124,       4095, 0x3FFFFFFF, 1, 5, 0x7F, 3, 2, 1, 6, 0x8000000000000001ull,
                   0x40020001u};
    BitWriter p = PackHeader(h);
    p.PutU(0b101101, 6);  // cell mask: 2 satellites x 3 signals
    RtcmRawMsmHeader hdr;
    const utils::Result<int> r = hdr.Decode(Sized(p, 30));
    ASSERT_TRUE(r.ok()) << r.err.String();
    // 169 fixed bits plus a cell mask of satellites × signals = 2 × 3 = 6 bits.
    EXPECT_EQ(r.value, 175);
    EXPECT_EQ(hdr.NaviSys, kNaviSysBeiDou);
    EXPECT_EQ(hdr.MsgId, 1124);
    EXPECT_EQ(hdr.StaId, 4095);
    EXPECT_EQ(hdr.EpochTime, 0x3FFFFFFFu);
    // The multiple-message bit is 1 here, so LastMsgFlag is false; the cut-mask test below sends 0
    // and gets true.
    EXPECT_FALSE(hdr.LastMsgFlag);
    EXPECT_EQ(hdr.IODS, 5);
    EXPECT_EQ(hdr.ClockSteering, 3);
    EXPECT_EQ(hdr.ExtClock, 2);
    EXPECT_EQ(hdr.SmoothType, 1);
    EXPECT_EQ(hdr.SmoothInterval, 6);
    EXPECT_EQ(hdr.SatMask, 0x8000000000000001ull);
    EXPECT_EQ(hdr.SatNum, 2);
    EXPECT_EQ(hdr.SigMask, 0x40020001u);
    EXPECT_EQ(hdr.SigNum, 3);
    EXPECT_EQ(hdr.CellMask, 0b101101u);
    EXPECT_EQ(hdr.CellNum, 4);
    // The masks count from their top bit: satellite bits 63 and 0 are 1 and 64, and signal bits
    // 30, 17 and 0 are 2, 15 and 32.
    EXPECT_EQ(hdr.ExtractSats(), (std::vector<uint8_t>{1, 64}));
    EXPECT_EQ(hdr.ExtractSigs(), (std::vector<uint8_t>{2, 15, 32}));
}

TEST(MsmHeaderTest, LengthChecks) {
    HeaderFields ten;
    ten.msg = 1074;
    ten.sats = 0x3FF;  // satellites 55-64
    ten.sigs = 0x3;    // signals 31, 32
    struct Case {
        const char* line;
        Bytes in;
        int pos;
        const char* err;
    };
    // 21 bytes hold 168 bits, one short; 22 bytes with empty masks stop at 169. Ten satellites by
    // two signals need 169 + 20 = 189 bits, so 23 bytes (184 bits) fail at position 0 and 24 bytes
    // (192 bits) pass.
    const Case cases[] = {
        {"21 bytes", Bytes(21, 0), 0, "BUF小于169 bits"},
        {"22 bytes, empty masks", Bytes(22, 0), 169, ""},
        {"empty input", Bytes{}, 0, "BUF小于169 bits"},
        {"10 x 2 cells in 23 bytes", Sized(PackHeader(ten), 23), 0, "BUF小于169 + 20 bits"},
        {"10 x 2 cells in 24 bytes", Sized(PackHeader(ten), 24), 189, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RtcmRawMsmHeader hdr;
        const utils::Result<int> r = hdr.Decode(c.in);
        EXPECT_EQ(r.value, c.pos);
        EXPECT_EQ(r.err.Message(), c.err);
    }
}

TEST(MsmHeaderTest, CutCellMaskKeepsTheFieldsBefore) {
    HeaderFields h;
    h.msg = 1074;
    h.sta = 7;
    h.epoch = 1000;
    h.sats = 0x3FF;
    h.sigs = 0x3;
    RtcmRawMsmHeader hdr;
    // The 20-bit cell mask overruns 23 bytes; fields read before it stay set, while CellMask and
    // CellNum are left 0.
    EXPECT_FALSE(hdr.Decode(Sized(PackHeader(h), 23)).ok());
    EXPECT_EQ(hdr.MsgId, 1074);
    EXPECT_EQ(hdr.StaId, 7);
    EXPECT_EQ(hdr.EpochTime, 1000u);
    EXPECT_EQ(hdr.SatNum, 10);
    EXPECT_EQ(hdr.SigNum, 2);
    EXPECT_EQ(hdr.CellMask, 0u);
    EXPECT_EQ(hdr.CellNum, 0);
    EXPECT_TRUE(hdr.LastMsgFlag);
}

TEST(MsmHeaderTest, MoreThan64CellsAreRejected) {
    struct Case {
        const char* line;
        uint64_t sats;
        uint32_t sigs;
        const char* err;
    };
    // 2048 and 256 have their low eight bits clear, yet both must be rejected and reported at
    // their full size.
    const Case cases[] = {
        {"13 x 5 = 65", 0x1FFF, 0x1F, "单元数13 x 5 = 65, 超过64 bits"},
        {"64 x 32, whose low 8 bits are 0", ~uint64_t{0}, 0xFFFFFFFFu,
         "单元数64 x 32 = 2048, 超过64 bits"},
        {"16 x 16 = 256, low 8 bits 0", 0xFFFF, 0xFFFF, "单元数16 x 16 = 256, 超过64 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HeaderFields h;
        h.sats = c.sats;
        h.sigs = c.sigs;
        RtcmRawMsmHeader hdr;
        // 400 bytes leave room for any cell mask, so only the cell count can fail.
        const utils::Result<int> r = hdr.Decode(Sized(PackHeader(h), 400));
        EXPECT_EQ(r.err.Message(), c.err);
        EXPECT_EQ(hdr.CellMask, 0u);
        EXPECT_EQ(hdr.CellNum, 0);
    }
    HeaderFields ok;
    ok.sats = 0xFF;
    ok.sigs = 0xFF;  // 8 x 8 = 64
    RtcmRawMsmHeader hdr;
    BitWriter p = PackHeader(ok);
    // Exactly 64 cells pass: the full 64-bit mask ends at 169 + 64 = 233 and counts all 64 cells.
    p.PutU(~uint64_t{0}, 64);
    const utils::Result<int> r = hdr.Decode(Sized(p, 30));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value, 233);
    EXPECT_EQ(hdr.CellNum, 64);
}

TEST(MsmHeaderTest, MsgID2NaviSys) {
    const struct {
        uint16_t msg;
        uint8_t sys;
    } cases[] = {{1077, 1}, {1071, 1}, {1087, 2}, {1094, 3}, {1104, 4}, {1117, 5},
                 {1127, 6}, {1121, 6}, {1070, 0}, {1128, 0}, {1078, 0}, {0, 0}};
    // Each system owns a run of message numbers ending in 1 to 7; 1070, 1078 and 1128 fall outside
    // every run and give 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        EXPECT_EQ(MsgID2NaviSys(c.msg), c.sys);
    }
}

TEST(MsmHeaderTest, GetTOW) {
    struct Case {
        const char* line;
        uint16_t msg;
        uint32_t epoch;
        uint32_t tow;
    };
    // The epoch field becomes a time of week in ms. GPS and Galileo values pass through, reduced
    // below 604800000. GLONASS splits it into a day in the top 3 bits and a time of day in the low
    // 27, takes day × 86400000 + tod − 10782000 and adds a week if negative: day 2 with tod
    // 10782000 gives 172800000, day 0 with tod 0 gives 594018000. BeiDou adds 14000 and wraps, so
    // 604790000 becomes 4000.
    const Case cases[] = {
        {"GPS unchanged", 1077, 123456000, 123456000},
        {"Galileo unchanged", 1094, 604799999, 604799999},
        {"GPS beyond a week wraps once", 1074, 604800001, 1},
        {"GLONASS day 2", 1087, (2u << 27) | 10782000u, 172800000},
        {"GLONASS day 0 tod 0 wraps", 1084, 0, 594018000},
        {"GLONASS day 3 tod 60549000", 1084, (3u << 27) | 60549000u, 308967000},
        {"GLONASS day 7 at the week end", 1087, (7u << 27) | 10781000u, 604799000},
        {"BeiDou +14 s", 1127, 308953000, 308967000},
        {"BeiDou wraps", 1124, 604790000, 4000},
        {"unknown code unchanged", 1070, 5000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RtcmRawMsmHeader hdr;
        hdr.MsgId = c.msg;
        hdr.EpochTime = c.epoch;
        EXPECT_EQ(hdr.GetTOW(), c.tow);
    }
}

TEST(MsmHeaderTest, ExtractSatsAndSigs) {
    RtcmRawMsmHeader hdr;
    hdr.SatMask = 0x8000000000000000ull;
    EXPECT_EQ(hdr.ExtractSats(), std::vector<uint8_t>{1});
    hdr.SatMask = 1;
    EXPECT_EQ(hdr.ExtractSats(), std::vector<uint8_t>{64});
    hdr.SatMask = 0;
    EXPECT_TRUE(hdr.ExtractSats().empty());
    hdr.SigMask = 0x80000000u;
    EXPECT_EQ(hdr.ExtractSigs(), std::vector<uint8_t>{1});
    hdr.SigMask = 0x40010001u;
    EXPECT_EQ(hdr.ExtractSigs(), (std::vector<uint8_t>{2, 16, 32}));
}

}  // namespace
}  // namespace gnss
