/*
 * Checks how MSM observation records become text: fixed-width float columns, header details, the
 * signal list read from a 32-bit mask, and the per-satellite line. That line joins the rough range
 * with the fine pseudorange and phase, and divides the phase sum by a wavelength. Signal slots are
 * zero-based and signal numbers one-based, and a mask puts signal 1 in bit 31, so slot j maps to
 * bit 31 - j. A slot counts as holding data only through its pseudorange or phase. A
 * carrier-to-noise value alone never makes it valid, and a missing wavelength is only reported
 * through a callback.
 */
#include "rtcm/rtcm_obs.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/capture_logger.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnss {
namespace {

using utils::LogCall;

// Each value fills a 14-character column that ends in a space. Only an exact zero comes out blank,
// so -0.0001 still prints as -0.000 and 0.0005 rounds up to 0.001. Values wider than the column
// make the text longer instead of being cut.
TEST(RtcmObsTest, RinexFormatFloat) {
    const struct {
        double v;
        const char* want;
    } cases[] = {
        {0, "              "},
        {1.0, "        1.000 "},
        {-0.0001, "       -0.000 "},
        {20985473.56, " 20985473.560 "},
        {110279398.686, "110279398.686 "},
        {112233445.678, "112233445.678 "},
        {-112233445.678, "-112233445.678 "},
        {1234567890123.4, "1234567890123.400 "},
        {0.0005, "        0.001 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(RinexFormatFloat(c.v), c.want);
    }
}

TEST(RtcmObsTest, Details) {
    RtcmRawObsHeader h;
    h.MsgId = 1077;
    h.TOW = 123456000;
    EXPECT_EQ(h.Details(),
              "msgid:1077, staid:0, tow:123456000, IODS:0, Clock Steering/External "
              "Clock:0/0,Smoothing Type(Interval):0/0\r\n");
    // Brace order is NaviSys, MsgId, StaId, TOW, IODS, clock steering, external clock, smoothing
    // type and smoothing interval, with StaId and TOW at their largest values.
    h = RtcmRawObsHeader{6, 1124, 4095, 604799999, 7, 3, 2, 1, 7};
    EXPECT_EQ(h.Details(),
              "msgid:1124, staid:4095, tow:604799999, IODS:7, Clock Steering/External "
              "Clock:3/2,Smoothing Type(Interval):1/7\r\n");
}

TEST(RtcmObsTest, CopyInfoFrom) {
    RtcmRawMsmHeader m;
    m.NaviSys = 2;
    m.MsgId = 1087;
    m.StaId = 12;
    // The day field sits above bit 27. 10782000 ms minus 3 h plus 18 s is exactly 0, so TOW is
    // just 2 × 86400000 = 172800000.
    m.EpochTime = (2u << 27) | 10782000u;
    m.IODS = 1;
    m.ClockSteering = 2;
    m.ExtClock = 3;
    m.SmoothType = 1;
    m.SmoothInterval = 4;
    RtcmRawObsHeader h;
    h.CopyInfoFrom(m);
    EXPECT_EQ(h.NaviSys, 2);
    EXPECT_EQ(h.MsgId, 1087);
    EXPECT_EQ(h.StaId, 12);
    EXPECT_EQ(h.TOW, 172800000u);
    EXPECT_EQ(h.IODS, 1);
    EXPECT_EQ(h.ClockSteering, 2);
    EXPECT_EQ(h.ExtClock, 3);
    EXPECT_EQ(h.SmoothType, 1);
    EXPECT_EQ(h.SmoothInterval, 4);
}

// Bit 31 is signal 1, so 1u << 30 is signal 2 and 1u << 16 is signal 16. Names follow signal
// number, not mask listing. A signal without a code keeps only its number, and an unknown system
// names every signal NNN.
TEST(RtcmObsTest, SignalList) {
    const struct {
        uint8_t sys;
        uint32_t mask;
        const char* want;
    } cases[] = {
        {1, (1u << 30) | (1u << 22) | (1u << 16), "1C(02) 2W(10) 2L(16)"},
        {1, 0, ""},
        {6, 0x80000001u, "(01) 1X(32)"},
        {0, 1u << 30, "NNN(02)"},
        {3, (1u << 30) | (1u << 17) | (1u << 10), "1C(02) 7Q(15) 5I(22)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(PrintRtcmInfoFromMask(c.sys, c.mask), c.want);
    }
}

TEST(RtcmObsTest, SatelliteLine) {
    RtcmRawObsSat s;
    s.Prn = 5;
    s.RoughR = 20985472.06;
    s.PsRng[1] = 1.5;
    s.PhRng[1] = -0.25;
    s.LockTime[1] = 15;
    s.HalfCycle[1] = 0;
    s.Cnr[1] = 45;
    s.Cnr[3] = 40;  // a CNR alone carries no data
    utils::BytesBuilder sb;
    // Slot 1 is GPS 1C. Its pseudorange is RoughR + PsRng = 20985473.56. Its phase is (RoughR +
    // PhRng) divided by the L1 wavelength: 20985471.81 / 0.1902937 ≈ 110279398.686 cycles.
    s.PrintWithRaw(1, sb);
    EXPECT_EQ(sb.String(),
              "G05\tRoughR 20985472.0600\t1C\t 20985473.560 (1.5000)      110279398.686 "
              "(-0.2500)     15        0         45.00     \n");
    // The argument is kept and each valid slot j adds bit 31 - j, so passing 1 only adds bit 0.
    EXPECT_EQ(s.FillSignMask(0), 1u << 30);
    EXPECT_EQ(s.FillSignMask(1), (1u << 30) | 1u);
    EXPECT_FALSE(s.IsValid(3));
    EXPECT_TRUE(s.IsValid(1));

    utils::BytesBuilder none;
    // System 0 writes nothing, not even the satellite prefix.
    s.PrintWithRaw(0, none);
    EXPECT_EQ(none.String(), "");
}

// The valid slots as one mask, against the slot-by-slot rule, over patterns that touch every
// group of eight slots, with values that compare equal to zero or not in unusual ways.
TEST(RtcmObsTest, ValidMaskMatchesIsValid) {
    // Signed zero, a subnormal and NaN check that the mask and IsValid decide validity by the same
    // comparison with zero.
    const double values[] = {0.0, -0.0, 1e-320, -1.5, std::numeric_limits<double>::quiet_NaN()};
    for (uint32_t seed = 1; seed < 400; ++seed) {
        RtcmRawObsSat s;
        // A fixed multiply-and-add sequence gives every seed its own reproducible pattern.
        uint32_t x = seed * 2654435761u;
        for (size_t j = 0; j < kMaxSigs; ++j) {
            x = x * 1103515245u + 12345u;
            s.PsRng[j] = values[(x >> 8) % 5];
            s.PhRng[j] = values[(x >> 16) % 5];
        }
        uint32_t want = 0;
        for (int j = 0; j < kMaxSigs; ++j) {
            if (s.IsValid(j)) want |= 1u << j;
        }
        ASSERT_EQ(s.ValidMask(), want) << seed;
        uint32_t reversed = 0;
        for (int j = 0; j < kMaxSigs; ++j) {
            if (s.IsValid(j)) reversed |= 1u << (31 - j);
        }
        // FillSignMask(0) must hold the same set, bit-reversed into signal-1-first order.
        ASSERT_EQ(s.FillSignMask(0), reversed) << seed;
    }
}

// Numbers far too long for the columns' own room take the general formatting, with the same
// layout.
TEST(RtcmObsTest, SatelliteLineWithHugeValues) {
    RtcmRawObsSat s;
    s.Prn = 3;
    // Every printed number here runs to about 300 digits, so the line exceeds 1000 characters
    // while keeping its tabs and column padding.
    s.RoughR = -1e300;
    s.PsRng[1] = 1e300;
    s.PhRng[1] = -2e300;
    s.LockTime[1] = 65535;
    s.HalfCycle[1] = 1;
    s.Cnr[1] = 1e200;
    std::string got;
    s.AppendWithRaw(1, got);
    std::string want = "G03\tRoughR " + utils::Sprintf("%.4f", s.RoughR) + "\t1C\t" +
                       RinexFormatFloat(s.RoughR + s.PsRng[1]) +
                       utils::Sprintf("(%.4f)", s.PsRng[1]) +
                       RinexFormatFloat((s.RoughR + s.PhRng[1]) / s.WaveLen(1, 2)) +
                       utils::Sprintf("(%.4f)", s.PhRng[1]) + "65535     1         " +
                       utils::Sprintf("%.2f", s.Cnr[1]) + "\n";
    EXPECT_EQ(got, want);
    EXPECT_GT(got.size(), 1000u);
}

TEST(RtcmObsTest, SatelliteLineWithTwoSignalsAndPhaseOnly) {
    RtcmRawObsSat s;
    s.Prn = 12;
    s.RoughR = 0;      // invalid rough range, modulo part 0
    s.PhRng[7] = 0.5;  // 2C: phase only
    s.LockTime[7] = 1023;
    s.HalfCycle[7] = 1;
    s.Cnr[7] = 33.0625;
    s.PsRng[31] = -2.25;  // 1X: pseudorange only
    s.Cnr[31] = 0;
    utils::BytesBuilder sb;
    // Slot 7 is 2C. With RoughR and PsRng both 0 its pseudorange column is blank, and its phase is
    // 0.5 / 0.2442102 ≈ 2.047. CNR 33.0625 prints as 33.06 because the exact tie rounds to even.
    // Slot 31 (1X) has no phase, so its phase column is blank.
    s.PrintWithRaw(1, sb);
    EXPECT_EQ(sb.String(),
              "G12\tRoughR 0.0000\t"
              "2C\t              (0.0000)              2.047 (0.5000)      1023      1         "
              "33.06     "
              "1X\t       -2.250 (-2.2500)                   (0.0000)      0         0         "
              "0.00      \n");
}

TEST(RtcmObsTest, UnknownWaveLengthLeavesThePhaseColumnBlank) {
    testsupport::CaptureLoggerScope log;
    RtcmRawObsSat s;
    s.Prn = 3;
    s.RoughR = 1000;
    s.PsRng[31] = 1;  // BeiDou 1X: a code but no wavelength
    s.PhRng[31] = 2;
    s.PsRng[1] = 1;  // 2I
    // The renderer only tells; the report logs the warning.
    std::vector<std::pair<int, int>> missing;
    const WaveLenMissFn miss = [&missing](uint8_t prn, int sig) { missing.emplace_back(prn, sig); };
    utils::BytesBuilder sb;
    // System 6 is BeiDou, where 2I gives (1000 + 0) / 0.1920395 ≈ 5207.262. 1X has wavelength 0,
    // so its phase column stays blank and the callback receives the one-based signal number 32.
    s.PrintWithRaw(6, sb, miss);
    EXPECT_EQ(sb.String(),
              "C03\tRoughR 1000.0000\t"
              "2I\t     1001.000 (1.0000)           5207.262 (0.0000)      0         0         "
              "0.00      "
              "1X\t     1001.000 (1.0000)                    (2.0000)      0         0         "
              "0.00      \n");
    EXPECT_EQ(missing, (std::vector<std::pair<int, int>>{{3, 32}}));
    EXPECT_TRUE(log->Lines().empty());
    // GetPhPng also yields 0 when no wavelength exists.
    EXPECT_EQ(s.GetPhPng(6, 32), 0);

    // A GLONASS satellite without a frequency channel.
    missing.clear();
    RtcmRawObsSat r;
    r.Prn = 27;
    r.RoughR = 1;
    r.PhRng[1] = 1;
    utils::BytesBuilder sr;
    // GLONASS PRN 27 has no channel entry, so signal 2 is reported missing even though its phase
    // is set.
    r.PrintWithRaw(2, sr, miss);
    EXPECT_EQ(sr.String(),
              "R27\tRoughR 1.0000\t1C\t        1.000 (0.0000)                    (1.0000)      0   "
              "      0         0.00      \n");
    EXPECT_EQ(missing, (std::vector<std::pair<int, int>>{{27, 2}}));
    EXPECT_TRUE(log->Lines().empty());
}

TEST(RtcmObsTest, SetLevelTexts) {
    RtcmRawMsmObs obs;
    obs.Header.NaviSys = 3;
    obs.Sat(64).Prn = 64;
    obs.Sat(64).RoughR = 3;
    obs.Sat(64).PsRng[14] = 1;
    obs.Sat(2).Prn = 2;
    obs.Sat(2).RoughR = 2;
    obs.Sat(2).PhRng[1] = 1;
    obs.Sat(2).Cnr[21] = 50;   // no data
    obs.Sats[9].PsRng[9] = 7;  // record without a satellite number is not used
    // Slot 1 (signal 2) and slot 14 (signal 15) give bits 30 and 17. The lone CNR at slot 21 and
    // the record without a Prn add nothing.
    EXPECT_EQ(obs.ExtractSignMask(), (1u << 30) | (1u << 17));
    // PRN 2 is listed first although it was set up second. PRN 64 prints as ENN because Galileo
    // names stop at 40. The phases are 3 / 0.1902937 ≈ 15.765 and 3 / 0.2483494 ≈ 12.080.
    EXPECT_EQ(obs.PrintWithRaw(),
              "E02\tRoughR 2.0000\t1C\t        2.000 (0.0000)             15.765 (1.0000)      0 "
              "        0         0.00      \n"
              "ENN\tRoughR 3.0000\t7Q\t        4.000 (1.0000)             12.080 (0.0000)      0 "
              "        0         0.00      \n");
    obs.Header.TOW = 5000;
    // The reference is 10 s before the week turns. A TOW of 5000 ms resolves forward to 5 s after
    // the turn rather than a week back.
    EXPECT_EQ(obs.GetMsgTime(utils::Time::Date(2024, 5, 18, 23, 59, 50)).UnixNano(),
              utils::Time::Date(2024, 5, 19, 0, 0, 5).UnixNano());
}

}  // namespace
}  // namespace gnss
