/*
 * Builds MSM4 and MSM7 frames with the encode helpers, feeds them to an analyzer whose clock and
 * print hook are replaced, and compares every printed report line, the warnings and info lines
 * captured by the logger, and the last time of week the dispatcher kept. A table of cases covers
 * each constellation in both formats, including week wraps and signals without a wavelength. Other
 * tests decode frames directly to check raw fields and scaling, the time-anomaly line and what
 * switches it off, filtering by the hook's return value, and what is printed or kept when a
 * header, cell mask or body is cut short or holds more than 64 cells.
 */
#include "rtcm/obs_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtcm/encode/bit_writer.hpp"
#include "rtcm/encode/frame_encoder.hpp"
#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "rtcm/msm4.hpp"
#include "rtcm/msm7.hpp"
#include "support/capture_logger.hpp"
#include "utils/text/strings.hpp"

namespace gnss {
namespace {

using Bytes = std::vector<uint8_t>;
using encode::MsmRaw;
using utils::LogCall;

// One call to the analyzer's OnPrint hook, kept in call order so tests can compare whole reports.
struct Printed {
    uint16_t msgid;
    uint32_t tow;
    int level;
    std::string text;
};

// Wednesday 10:00:00, 295200 s into its GPS week; most frames carry that time, so the printed gap
// to the clock is small.
const utils::Time kClock = utils::Time::Date(2024, 5, 15, 10, 0, 0);

// An analyzer that records what it prints; the clock reads `now`, and a non-zero `start` is its
// StartT.
std::unique_ptr<GnssRtcmAnalyzer> NewRecordingAnalyzer(std::vector<Printed>* out,
                                                       utils::Time now = kClock,
                                                       utils::Time start = kClock) {
    auto a = NewGnssRtcmAnalyzer("an");
    // StartT defaults to kClock, which is non-zero, so no time-anomaly line is printed unless a
    // test passes utils::Time().
    a->StartT = start;
    a->Clock = [now] { return now; };
    // Returning true lets the analyzer also log the line at info level;
    // FilterDropsEveryLineOfOtherMessages swaps in a hook that refuses lines to show they are
    // still offered but not logged.
    a->OnPrint = [out](uint16_t msgid, uint32_t tow, int level, const std::string& text) {
        out->push_back({msgid, tow, level, text});
        return true;
    };
    return a;
}

// Every line of one report carries the same message number and the TOW derived from its epoch, so
// both are checked on each line along with level and text.
void ExpectLines(const std::vector<Printed>& got, uint16_t msgid, uint32_t tow,
                 const std::vector<std::pair<int, std::string>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(got[i].msgid, msgid);
        EXPECT_EQ(got[i].tow, tow);
        EXPECT_EQ(got[i].level, want[i].first);
        EXPECT_EQ(got[i].text, want[i].second);
    }
}

// The raw line closes every report: the whole frame, header and CRC included, as hex with no
// separators.
std::string RawLine(const Bytes& frame) { return "[an]raw:" + utils::BufToHexStr(frame, 0, ""); }

// One table row: msm7 chooses the encoder, raw holds the field values in encoding order, tow is
// the expected time of week after the system's adjustment, and warnings are the texts logged
// through Warnf.
struct MsmCase {
    const char* name;
    bool msm7;
    MsmRaw raw;
    uint32_t tow;
    std::vector<std::pair<int, std::string>> lines;  // without the raw line
    std::vector<std::string> warnings;
};

// Expected texts were worked out apart from this code, with exact rational arithmetic.
const MsmCase kMsmCases[] = {
    {/*name*/ "GPS MSM4",
     /*msm7*/ false,
     {1074,
      1234,
      295201000u,
      1,
      3,
      0,
      1,
      2,
      1,
      5,
      0x0810000000000000ull,
      0x40020000u,
      0xDull,
      {70, 255},
      {},
      {0, 512},
      {},
      {1, -16384, 300},
      {-2097152, 1000, -4000},
      {15, 0, 7},
      {0, 1, 0},
      {45, 0, 63},
      {}},
     295201000u,
     {
         {0, "[an]msgid:1074, t:2024-05-15 10:00:01, between:1.00"},
         {0,
          "[an]header:\nmsgid:1074, staid:1234, tow:295201000, IODS:3, Clock Steering/External "
          "Clock:1/2,Smoothing Type(Interval):1/5\r\n"},
         {0, "[an]sig: 1C(02) 2S(15)\r\n"},
         {0,
          "[an]details:\nG05\tRoughR 20985472.0600\t1C\t 20985472.078 (0.0179)      110279400.000 "
          "(0.0000)      15        0         45.00     2S\t 20985472.060 (0.0000)       "
          "85932002.287 (0.5584)      0         1         0.00      \nG12\tRoughR "
          "149896.2290\t2S\t   149901.590 (5.3607)         613790.854 (-2.2336)     7         0    "
          "     63.00     \n"},
     },
     {}},
    {/*name*/ "GLONASS MSM4",
     /*msm7*/ false,
     {1084,
      4095,
      279217456u,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0x8040000000000000ull,
      0x41000000u,
      0xFull,
      {72, 68},
      {},
      {100, 1023},
      {},
      {1234, -1234, 16383, -16383},
      {100000, -100000, 2097151, -2097151},
      {1, 2, 3, 15},
      {0, 0, 1, 1},
      {30, 40, 50, 63},
      {}},
     172800000u,
     {
         {0, "[an]msgid:1084, t:2024-05-14 00:00:00, between:122400.00"},
         {0,
          "[an]header:\nmsgid:1084, staid:4095, tow:172800000, IODS:0, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: 1C(02) 2C(08)\r\n"},
         {0,
          "[an]details:\nR01\tRoughR 21614333.5832\t1C\t 21614355.634 (22.0504)     115541298.745 "
          "(55.8407)     1         0         30.00     2C\t 21614311.533 (-22.0504)     "
          "89864990.245 (-55.8407)    2         0         40.00     \nR10\tRoughR "
          "20685386.8359\t1C\t 20685679.584 (292.7482)    110270994.321 (1171.0637)   3         1  "
          "       50.00     2C\t 20685094.088 (-292.7482)    85756618.472 (-1171.0637)  15        "
          "1         63.00     \n"},
     },
     {}},
    {/*name*/ "Galileo MSM4, previous week",
     /*msm7*/ false,
     {1094,
      0,
      604799000u,
      0,
      7,
      0,
      0,
      0,
      0,
      0,
      0x0010000000000000ull,
      0x40020400u,
      0x7ull,
      {80},
      {},
      {333},
      {},
      {10, 20, 30},
      {1000, 2000, 3000},
      {5, 6, 7},
      {0, 0, 0},
      {44, 41, 42},
      {}},
     604799000u,
     {
         {0, "[an]msgid:1094, t:2024-05-11 23:59:59, between:295201.00"},
         {0,
          "[an]header:\nmsgid:1094, staid:0, tow:604799000, IODS:7, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: 1C(02) 7Q(15) 5I(22)\r\n"},
         {0,
          "[an]details:\nE12\tRoughR 24080887.7421\t1C\t 24080887.921 (0.1787)      126545922.134 "
          "(0.5584)      5         0         44.00     7Q\t 24080888.099 (0.3574)       "
          "96963760.766 (1.1168)      6         0         41.00     5I\t 24080888.278 (0.5361)     "
          "  94498582.599 (1.6752)      7         0         42.00     \n"},
     },
     {}},
    {/*name*/ "SBAS MSM4",
     /*msm7*/ false,
     {1104,
      3,
      30591000u,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0x2000000000000000ull,
      0x40000400u,
      0x3ull,
      {120},
      {},
      {5},
      {},
      {-5, 5},
      {-50, 50},
      {15, 15},
      {1, 0},
      {38, 39},
      {}},
     30591000u,
     {
         {0, "[an]msgid:1104, t:2024-05-12 08:29:51, between:264609.00"},
         {0,
          "[an]header:\nmsgid:1104, staid:3, tow:30591000, IODS:0, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: 1C(02) 5I(22)\r\n"},
         {0,
          "[an]details:\nS03\tRoughR 35976558.7904\t1C\t 35976558.701 (-0.0893)     189058092.334 "
          "(-0.0279)     15        1         38.00     5I\t 35976558.880 (0.0893)      "
          "141179744.494 (0.0279)      15        0         39.00     \n"},
     },
     {}},
    {/*name*/ "QZSS MSM4",
     /*msm7*/ false,
     {1114,
      17,
      295200500u,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0xC000000000000000ull,
      0x40008400u,
      0x3Dull,
      {125, 126},
      {},
      {1, 1022},
      {},
      {100, -100, 7, 8, 9},
      {-300, 300, 70, 80, 90},
      {9, 10, 11, 12, 13},
      {1, 1, 0, 0, 1},
      {35, 36, 37, 38, 39},
      {}},
     295200500u,
     {
         {0, "[an]msgid:1114, t:2024-05-15 10:00:00, between:0.50"},
         {0,
          "[an]header:\nmsgid:1114, staid:17, tow:295200500, IODS:0, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: 1C(02) 2X(17) 5I(22)\r\n"},
         {0,
          "[an]details:\nJ01\tRoughR 37474350.0161\t1C\t 37474351.803 (1.7869)      196929037.616 "
          "(-0.1675)     9         1         35.00     2X\t 37474348.229 (-1.7869)     "
          "153451199.514 (0.1675)      10        1         36.00     5I\t 37474350.141 (0.1251)    "
          "  147057399.030 (0.0391)      11        0         37.00     \nJ02\tRoughR "
          "38073056.6339\t1C\t 38073056.777 (0.1430)      200075263.243 (0.0447)      12        0  "
          "       38.00     5I\t 38073056.795 (0.1608)      149406852.443 (0.0503)      13        "
          "1         39.00     \n"},
     },
     {}},
    {/*name*/ "BeiDou MSM4, week wrap, unknown wavelength",
     /*msm7*/ false,
     {1124,
      59,
      604790000u,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0x0400000020000000ull,
      0x40040001u,
      0x3Cull,
      {130, 75},
      {},
      {700, 12},
      {},
      {16000, -16000, 1, -7},
      {2000000, -2000000, -1, 99},
      {4, 4, 4, 8},
      {0, 0, 0, 0},
      {48, 47, 46, 20},
      {}},
     4000u,
     {
         {0, "[an]msgid:1124, t:2024-05-12 00:00:04, between:295196.00"},
         {0,
          "[an]header:\nmsgid:1124, staid:59, tow:4000, IODS:0, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: 2I(02) 7I(14) 1X(32)\r\n"},
         {0,
          "[an]details:\nC06\tRoughR 39177955.7906\t2I\t 39178241.695 (285.9044)    204015712.379 "
          "(1116.8139)   4         0         48.00     7I\t 39177669.886 (-285.9044)   "
          "157748896.412 (-1116.8139)  4         0         47.00     1X\t 39177955.808 (0.0179)    "
          "                (-0.0006)     4         0         46.00     \nC35\tRoughR "
          "22487947.5429\t2I\t 22487947.418 (-0.1251)     117100644.405 (0.0553)      8         0  "
          "       20.00     \n"},
     },
     {"未知的波长[C06][32]"}},
    {/*name*/ "GPS MSM7, 2 x 3 cells",
     /*msm7*/ true,
     {1077,
      0,
      295200000u,
      1,
      0,
      0,
      0,
      0,
      0,
      0,
      0x4000000200000000ull,
      0x40010400u,
      0x3Full,
      {69, 78},
      {0, 15},
      {500, 20},
      {-100, 8191},
      {-524288, 524287, 1, -1, 0, 12345},
      {-8388608, 8388607, 1, -1, 0, 0},
      {704, 1023, 0, 1, 2, 3},
      {0, 1, 0, 1, 0, 1},
      {720, 1023, 1, 2, 800, 1},
      {-16384, 16383, 0, 1, 2, 3}},
     295200000u,
     {
         {0, "[an]msgid:1077, t:2024-05-15 10:00:00, between:0.00"},
         {0,
          "[an]header:\nmsgid:1077, staid:0, tow:295200000, IODS:0, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: 1C(02) 2L(16) 5I(22)\r\n"},
         {0,
          "[an]details:\nG02\tRoughR 20832062.6381\t1C\t 20831769.872 (-292.7661)   109467074.062 "
          "(-1171.0643)  704       0         45.00     2L\t 20832355.404 (292.7655)     "
          "85308609.374 (1171.0641)   1023      1         63.94     5I\t 20832062.639 (0.0006)     "
          "  81749488.477 (0.0001)      0         0         0.06      \nG31\tRoughR "
          "23389667.0454\t1C\t 23389667.045 (-0.0006)     122913529.921 (-0.0001)     1         1  "
          "       0.12      5I\t 23389673.939 (6.8935)       91786077.539 (0.0000)      3         "
          "1         0.06      \n"},
     },
     {}},
    {/*name*/ "GLONASS MSM7, satellite without channel",
     /*msm7*/ true,
     {1087,
      611,
      463202184u,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0x8040002000000000ull,
      0x41000000u,
      0x3Eull,
      {70, 71, 72},
      {8, 0, 15},  // R01 and R10 on their table channels, R27 with none
      {1, 2, 3},
      {1, 2, 3},
      {1000, 2000, 3000, 4000, 5000},
      {-1000, -2000, -3000, -4000, -5000},
      {100, 200, 300, 400, 500},
      {0, 0, 0, 0, 0},
      {600, 610, 620, 630, 640},
      {0, 0, 0, 0, 0}},
     308967000u,
     {
         {0, "[an]msgid:1087, t:2024-05-15 13:49:27, between:13767.00"},
         {0,
          "[an]header:\nmsgid:1087, staid:611, tow:308967000, IODS:0, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: 1C(02) 2C(08)\r\n"},
         {0,
          "[an]details:\nR01\tRoughR 20985764.8261\t1C\t 20985765.384 (0.5584)      112180939.256 "
          "(-0.1396)     100       0         37.50     2C\t 20985765.943 (1.1168)       "
          "87251841.063 (-0.2792)     200       0         38.12     \nR10\tRoughR "
          "21285850.0501\t1C\t 21285851.725 (1.6752)      113465556.483 (-0.4188)     300       0  "
          "       38.75     2C\t 21285852.284 (2.2336)       88250987.797 (-0.5584)     400       "
          "0         39.38     \nR27\tRoughR 21585935.2742\t1C\t 21585938.066 (2.7920)             "
          "       (-0.6980)     500       0         40.00     \n"},
     },
     {"未知的波长[R27][2]"}},
    {/*name*/ "Galileo MSM7",
     /*msm7*/ true,
     {1097,
      12,
      308968000u,
      0,
      2,
      0,
      3,
      1,
      0,
      0,
      0x8000000010000000ull,
      0x41044400u,
      0x3EAull,
      {90, 95},
      {0, 0},
      {111, 999},
      {-8192, 0},
      {11, 22, 33, 44, 55, 66, 77},
      {111, 222, 333, 444, 555, 666, 777},
      {1, 2, 3, 4, 5, 6, 7},
      {1, 0, 1, 0, 1, 0, 1},
      {801, 802, 803, 804, 805, 806, 807},
      {1, 1, 1, 1, 1, 1, 1}},
     308968000u,
     {
         {0, "[an]msgid:1097, t:2024-05-15 13:49:28, between:13768.00"},
         {0,
          "[an]header:\nmsgid:1097, staid:12, tow:308968000, IODS:2, Clock Steering/External "
          "Clock:3/1,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: 1C(02) 6C(08) 7I(14) 8I(18) 5I(22)\r\n"},
         {0,
          "[an]details:\nE01\tRoughR 27013818.2540\t1C\t 27013818.260 (0.0061)      141958573.148 "
          "(0.0155)      1         1         50.06     6C\t 27013818.266 (0.0123)      "
          "115226114.634 (0.0310)      2         0         50.12     7I\t 27013818.272 (0.0184)    "
          "  108773452.277 (0.0465)      3         1         50.19     8I\t 27013818.279 (0.0246)  "
          "    107390738.962 (0.0620)      4         0         50.25     5I\t 27013818.285 "
          "(0.0307)      106008025.646 (0.0775)      5         1         50.31     \nE36\tRoughR "
          "28772756.8162\t6C\t 28772756.853 (0.0369)      122728780.914 (0.0930)      6         0  "
          "       50.38     8I\t 28772756.859 (0.0430)      114383223.874 (0.1085)      7         "
          "1         50.44     \n"},
     },
     {}},
    {/*name*/ "SBAS MSM7",
     /*msm7*/ true,
     {1107,
      0,
      295199000u,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0x8000000000000000ull,
      0x40000000u,
      0x1ull,
      {127},
      {0},
      {0},
      {0},
      {-12345},
      {-123456},
      {64},
      {0},
      {704},
      {0}},
     295199000u,
     {
         {0, "[an]msgid:1107, t:2024-05-15 09:59:59, between:1.00"},
         {0,
          "[an]header:\nmsgid:1107, staid:0, tow:295199000, IODS:0, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: 1C(02)\r\n"},
         {0,
          "[an]details:\nS01\tRoughR 38073642.1660\t1C\t 38073635.272 (-6.8935)     200078249.431 "
          "(-17.2347)    64        0         44.00     \n"},
     },
     {}},
    {/*name*/ "QZSS MSM7, no satellites",
     /*msm7*/ true,
     {1117, 0,  295200000u, 0,  0,  0,  0,  0,  0,  0, 0x0000000000000000ull, 0x00000000u, 0x0ull,
      {},   {}, {},         {}, {}, {}, {}, {}, {}, {}},
     295200000u,
     {
         {0, "[an]msgid:1117, t:2024-05-15 10:00:00, between:0.00"},
         {0,
          "[an]header:\nmsgid:1117, staid:0, tow:295200000, IODS:0, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
         {0, "[an]sig: \r\n"},
         {0, "[an]details:\n"},
     },
     {}},
    {/*name*/ "BeiDou MSM7",
     /*msm7*/ true,
     {1127,
      0,
      295186000u,
      0,
      0,
      0,
      0,
      0,
      1,
      7,
      0x0000200000040000ull,
      0x41008140u,
      0x3F1ull,
      {130, 131},
      {0, 0},
      {256, 768},
      {0, 0},
      {100, 200, 300, 400, 500, 600, 700},
      {-100, -200, -300, -400, -500, -600, -700},
      {10, 20, 30, 40, 50, 60, 70},
      {0, 0, 0, 0, 0, 0, 0},
      {400, 500, 600, 700, 800, 900, 1000},
      {0, 0, 0, 0, 0, 0, 0}},
     295200000u,
     {
         {0, "[an]msgid:1127, t:2024-05-15 10:00:00, between:0.00"},
         {0,
          "[an]header:\nmsgid:1127, staid:0, tow:295200000, IODS:0, Clock Steering/External "
          "Clock:0/0,Smoothing Type(Interval):1/7\r\n"},
         {0, "[an]sig: 2I(02) 6I(08) 5D(17) 8P(24) 1A(26)\r\n"},
         {0,
          "[an]details:\nC19\tRoughR 39047967.6545\t2I\t 39047967.710 (0.0558)      203333014.427 "
          "(-0.0140)     10        0         25.00     6I\t 39047967.766 (0.1117)      "
          "165224729.882 (-0.0279)     20        0         31.25     5D\t 39047967.822 (0.1675)    "
          "  153232612.336 (-0.0419)     30        0         37.50     8P\t 39047967.878 (0.2234)  "
          "    155231298.528 (-0.0558)     40        0         43.75     1A\t 39047967.934 "
          "(0.2792)      205198454.633 (-0.0698)     50        0         50.00     \nC46\tRoughR "
          "39497656.3415\t2I\t 39497656.677 (0.3350)      205674661.064 (-0.0838)     60        0  "
          "       56.25     1A\t 39497656.732 (0.3909)      207561584.486 (-0.0977)     70        "
          "0         62.50     \n"},
     },
     {}},
};

TEST(ObsReportTest, EveryConstellationMsm4AndMsm7) {
    for (const MsmCase& c : kMsmCases) {
        SCOPED_TRACE(c.name);
        // The logger scope is opened before the frame is fed, so each warning and info line of
        // this run is captured.
        testsupport::CaptureLoggerScope log;
        std::vector<Printed> got;
        auto a = NewRecordingAnalyzer(&got);
        const Bytes frame =
            c.msm7 ? encode::EncodeMsm7Frame(c.raw) : encode::EncodeMsm4Frame(c.raw);
        // In the GPS MSM4 row, satellite mask 0x0810000000000000 has bits 59 and 52 set, giving
        // G05 and G12, and cell mask 0xD over 2 × 2 cells leaves G12 without its first signal. Its
        // first pseudorange is 70 ms × 299792.458 m/ms plus fine value 1 × 0.0179 m, printed as
        // 20985472.078 (0.0179).
        a->InputBuf(frame);
        // The first line's between is the absolute gap in seconds from the message time to the
        // clock: the Galileo row's tow 604799000 lies more than half a week ahead of Wednesday, so
        // it resolves to the Saturday before, 295201 s earlier.
        auto want = c.lines;
        // The raw line is appended after the row's lines because it always comes last in a report.
        want.emplace_back(kReportLevelRaw, RawLine(frame));
        ExpectLines(got, c.raw.msg_id, c.tow, want);
        // The dispatcher keeps the TOW after week wraps and system offsets, for example 4000 for
        // the BeiDou row whose epoch field is 604790000.
        EXPECT_EQ(a->dispatch.last_tow, c.tow);
        EXPECT_EQ(log->Texts(LogCall::Warnf), c.warnings);
        // Each printed line is logged at info level verbatim.
        std::vector<std::string> texts;
        for (const Printed& p : got) texts.push_back(p.text);
        EXPECT_EQ(log->Texts(LogCall::InfoText), texts);
    }
}

// The decoded records hold exactly the stated raw values.
TEST(ObsReportTest, DecodersReturnTheRawFields) {
    for (const MsmCase& c : kMsmCases) {
        SCOPED_TRACE(c.name);
        const MsmRaw& r = c.raw;
        // MSM4 and MSM7 rows take different decoders because their per-satellite and per-cell
        // fields differ in count and width.
        if (!c.msm7) {
            RtcmRawMsm4 m = NewRtcmRawMsm4();
            const utils::Result<int> res = m.DecodeMsm(encode::EncodeMsm4Frame(r));
            ASSERT_TRUE(res.ok()) << res.err.String();
            // The returned position is where decoding stopped: 169 header bits, the cell mask, 18
            // bits per satellite (8 + 10 for the rough range) and 48 per cell (15 + 22 + 4 + 1 +
            // 6).
            EXPECT_EQ(res.value,
                      169 + m.Header.CellBits() + 18 * m.Header.SatNum + 48 * m.Header.CellNum);
            // Only the entries the row supplies are compared; the row with no satellites skips
            // both loops.
            for (size_t i = 0; i < r.rough_ms.size(); ++i) {
                EXPECT_EQ(m.RoughRangeMs[i], r.rough_ms[i]);
                EXPECT_EQ(m.RoughRangeMod[i], r.rough_mod[i]);
            }
            for (size_t i = 0; i < r.fine_pr.size(); ++i) {
                EXPECT_EQ(m.FinePsRng[i], r.fine_pr[i]);
                EXPECT_EQ(m.FinePhRng[i], r.fine_ph[i]);
                EXPECT_EQ(m.LockTime[i], r.lock[i]);
                EXPECT_EQ(m.HalfCycle[i], r.half[i]);
                EXPECT_EQ(m.Cnr[i], r.cnr[i]);
            }
        } else {
            RtcmRawMsm7 m = NewRtcmRawMsm7();
            const utils::Result<int> res = m.DecodeMsm(encode::EncodeMsm7Frame(r));
            ASSERT_TRUE(res.ok()) << res.err.String();
            // MSM7 adds 4 bits of extended info and a 14-bit rough rate per satellite, 36 bits in
            // all, and widens each cell to 20 + 24 + 10 + 1 + 10 + 15 = 80 bits.
            EXPECT_EQ(res.value,
                      169 + m.Header.CellBits() + 36 * m.Header.SatNum + 80 * m.Header.CellNum);
            for (size_t i = 0; i < r.rough_ms.size(); ++i) {
                EXPECT_EQ(m.RoughRangeMs[i], r.rough_ms[i]);
                EXPECT_EQ(m.ExtSatInfo[i], r.ext_info[i]);
                EXPECT_EQ(m.RoughRangeMod[i], r.rough_mod[i]);
                EXPECT_EQ(m.RoughPhRngRate[i], r.rough_rate[i]);
            }
            for (size_t i = 0; i < r.fine_pr.size(); ++i) {
                EXPECT_EQ(m.FinePsRng[i], r.fine_pr[i]);
                EXPECT_EQ(m.FinePhRng[i], r.fine_ph[i]);
                EXPECT_EQ(m.LockTime[i], r.lock[i]);
                EXPECT_EQ(m.HalfCycle[i], r.half[i]);
                EXPECT_EQ(m.Cnr[i], r.cnr[i]);
                EXPECT_EQ(m.FinePhRngRate[i], r.fine_rate[i]);
            }
        }
    }
}

TEST(ObsReportTest, Conversions) {
    // The most negative MSM4 fine value of each field converts to 0; otherwise one unit is 2^-24
    // ms for DF400 and 2^-29 ms for DF401, times 299792.458 m per ms.
    EXPECT_EQ(PsRng0To1_DF400(-16384), 0);
    EXPECT_EQ(PsRng0To1_DF400(1), 0.017869022965431212);
    EXPECT_EQ(PsRng0To1_DF400(1), 299792.458 / 16777216);
    EXPECT_EQ(PhRng0To1_DF401(-2097152), 0);
    EXPECT_EQ(PhRng0To1_DF401(1), 299792.458 / 536870912);
    // A rough-range integer of 255 adds nothing here, leaving 512/1024 ms, half of 299792.458 m.
    EXPECT_EQ(MsmRoughRange(255, 512), 0.5 * 299792.458);
    EXPECT_NEAR(MsmRoughRange(255, 512), 149896.229, 1e-9);
    EXPECT_NEAR(MsmRoughRange(70, 0), 20985472.06, 1e-8);

    // MSM7 fine pseudoranges use 2^-29 ms units with no zero for the minimum, so −524288 = −2^19
    // gives −2^-10 ms × 299792.458 = −292.766072265625 m; phase units are 2^-31 ms, and C/N0 is in
    // 1/16 steps, so 720 reads 45.0.
    RtcmRawMsm7 m7;
    m7.FinePsRng[0] = -524288;
    m7.FinePhRng[0] = 1;
    m7.Cnr[0] = 720;
    EXPECT_EQ(m7.GetPsRngV(0), -292.766072265625);
    EXPECT_EQ(m7.GetPhRngV(0), 299792.458 / 2147483648.0);
    EXPECT_EQ(m7.GetCnrV(0), 45.0);
}

// A one-satellite, one-signal message on G07 signal 2 (1C) with fine pseudorange 1 and C/N0 720;
// every other field stays zero.
MsmRaw GpsHeader(uint32_t epoch) {
    MsmRaw r;
    r.msg_id = 1077;
    r.epoch = epoch;
    r.sat_mask = MsmRaw::SatBit(7);
    r.sig_mask = MsmRaw::SigBit(2);
    r.cell_mask = 1;
    r.rough_ms = {70};
    r.fine_pr = {1};
    r.cnr = {720};
    return r;
}

// The detail line for GpsHeader: 70 ms rough range, fine pseudorange 1 × 2^-29 ms ≈ 0.0006 m, and
// C/N0 720 / 16 = 45.00.
const char kGpsDetails[] =
    "[an]details:\nG07\tRoughR 20985472.0600\t1C\t 20985472.061 (0.0006)      110279400.000 "
    "(0.0000)      0         0         45.00     \n";

TEST(ObsReportTest, TimeAnomaly) {
    // Epoch 2024-05-15 10:00:00 (Wednesday), TOW 295200000.
    const MsmRaw r = GpsHeader(295200000);
    // The frame is built once; each case changes only the analyzer's clock, and the zero StartT
    // turns the anomaly check on.
    const Bytes frame = encode::EncodeMsm7Frame(r);
    struct Case {
        const char* line;
        utils::Time now;
        bool anomaly;
        const char* between;
    };
    // The threshold lies between 239 and 241 s and applies to the absolute gap, so a clock 300 s
    // behind the message is reported as 300.00.
    const Case cases[] = {
        {"239 s behind the clock", kClock.Add(std::chrono::seconds(239)), false, "239.00"},
        {"241 s behind the clock", kClock.Add(std::chrono::seconds(241)), true, "241.00"},
        {"300 s ahead of the clock", kClock.Add(std::chrono::seconds(-300)), true, "300.00"},
        {"on time", kClock, false, "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<Printed> got;
        auto a = NewRecordingAnalyzer(&got, c.now, utils::Time());
        a->InputBuf(frame);
        std::vector<std::pair<int, std::string>> want;
        // When reported, the anomaly line comes before the report, at its own level, with the
        // frame as space-separated hex.
        if (c.anomaly) {
            want.emplace_back(kReportLevelTimeAnomaly,
                              std::string("[时间异常]时间相差") + c.between +
                                  "秒, msgid:1077, buf:" + utils::BufToHexStr(frame, 0, " "));
        }
        want.emplace_back(
            0, std::string("[an]msgid:1077, t:2024-05-15 10:00:00, between:") + c.between);
        want.emplace_back(0,
                          "[an]header:\nmsgid:1077, staid:0, tow:295200000, IODS:0, Clock "
                          "Steering/External Clock:0/0,Smoothing Type(Interval):0/0\r\n");
        want.emplace_back(0, "[an]sig: 1C(02)\r\n");
        want.emplace_back(0, kGpsDetails);
        want.emplace_back(kReportLevelRaw, RawLine(frame));
        ExpectLines(got, 1077, 295200000, want);
    }
}

TEST(ObsReportTest, StartTSwitchesTheAnomalyCheckOff) {
    std::vector<Printed> got;
    // The clock is 48 hours ahead, far past the threshold, yet with StartT set only the five
    // report lines appear.
    auto a = NewRecordingAnalyzer(&got, kClock.Add(std::chrono::hours(48)), kClock);
    a->InputBuf(encode::EncodeMsm7Frame(GpsHeader(295200000)));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].text, "[an]msgid:1077, t:2024-05-15 10:00:00, between:172800.00");
}

TEST(ObsReportTest, TowZeroOnSaturdayNightIsNextSunday) {
    MsmRaw r = GpsHeader(0);
    r.msg_id = 1074;
    std::vector<Printed> got;
    // At Saturday 23:59:59 a tow of 0 is one second ahead and resolves to the next Sunday rather
    // than six days back; the 1 s gap stays below the anomaly threshold.
    auto a = NewRecordingAnalyzer(&got, utils::Time::Date(2024, 5, 18, 23, 59, 59), utils::Time());
    a->InputBuf(encode::EncodeMsm4Frame(r));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].text, "[an]msgid:1074, t:2024-05-19 00:00:00, between:1.00");
    EXPECT_EQ(got[0].tow, 0u);
}

TEST(ObsReportTest, FilterDropsEveryLineOfOtherMessages) {
    std::vector<Printed> got;
    auto a = NewRecordingAnalyzer(&got, kClock, utils::Time());
    // Only message 1077 is accepted, and the frame below is 1074.
    a->OnPrint = [&got](uint16_t msgid, uint32_t tow, int level, const std::string& text) {
        got.push_back({msgid, tow, level, text});
        return msgid == 1077;
    };
    testsupport::CaptureLoggerScope log;
    MsmRaw r = GpsHeader(100);  // far from the clock: the anomaly line is offered too
    r.msg_id = 1074;
    a->InputBuf(encode::EncodeMsm4Frame(r));
    // Six lines, the anomaly line and the five report lines, reach the hook although each is
    // refused, and none is logged at info level.
    EXPECT_EQ(got.size(), 6u);
    EXPECT_TRUE(log->Texts(LogCall::InfoText).empty());
}

TEST(ObsReportTest, HeaderShorterThan169Bits) {
    MsmRaw r = GpsHeader(295200000);
    Bytes payload = encode::EncodeMsm7Payload(r);
    payload.resize(18);  // with the CRC bytes: 168 bits
    // The decoder's buffer runs over the CRC bytes, so 18 payload bytes give 21 bytes = 168 bits,
    // one short of the 169-bit header.
    const Bytes frame = encode::EncodeFrame(payload);
    std::vector<Printed> got;
    auto a = NewRecordingAnalyzer(&got, kClock, utils::Time());
    // A leftover TOW of 5 shows the report uses the failed header's zero values, including TOW 0,
    // rather than the previous message's.
    a->dispatch.last_tow = 5;
    a->InputBuf(frame);
    // With msgid 0 and tow 0 the time is the start of the clock's week, Sunday 2024-05-12, 295200
    // s before the clock, so the anomaly line appears as well.
    ExpectLines(got, 1077, 0,
                {{kReportLevelTimeAnomaly, "[时间异常]时间相差295200.00秒, msgid:0, buf:" +
                                               utils::BufToHexStr(frame, 0, " ")},
                 {0, "[an]msgid:0, t:2024-05-12 00:00:00, between:295200.00"},
                 {0,
                  "[an]header:\nmsgid:0, staid:0, tow:0, IODS:0, Clock Steering/External "
                  "Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
                 {0, "[an]sig: \r\n"},
                 {0, "[an]details:\n"},
                 {kReportLevelRaw, RawLine(frame)}});
}

TEST(ObsReportTest, CutCellMaskListsTheSatellitesWithoutSignals) {
    MsmRaw r;
    r.msg_id = 1074;
    r.sta_id = 9;
    r.epoch = 295200000;
    for (int prn = 1; prn <= 30; ++prn) r.sat_mask |= MsmRaw::SatBit(prn);
    r.sig_mask = MsmRaw::SigBit(2) | MsmRaw::SigBit(8);  // 60 cells: 229 bits needed
    // 60 one bits fill a cell mask of 30 × 2 cells.
    r.cell_mask = ~uint64_t{0} >> 4;
    Bytes payload = encode::EncodeMsm4Payload(r);
    payload.resize(22);  // 176 + 24 CRC bits
    // 200 bits fall short of the 229 needed, so decoding stops at the cell mask while the
    // satellite mask is kept.
    const Bytes frame = encode::EncodeFrame(payload);
    std::vector<Printed> got;
    auto a = NewRecordingAnalyzer(&got);
    a->InputBuf(frame);
    std::string details = "[an]details:\n";
    // Each satellite is listed with a zero rough range and no signals, and the sig line is empty
    // because no cell was decoded.
    for (int prn = 1; prn <= 30; ++prn) details += utils::Sprintf("G%.2d\tRoughR 0.0000\t\n", prn);
    ExpectLines(got, 1074, 295200000,
                {{0, "[an]msgid:1074, t:2024-05-15 10:00:00, between:0.00"},
                 {0,
                  "[an]header:\nmsgid:1074, staid:9, tow:295200000, IODS:0, Clock "
                  "Steering/External Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
                 {0, "[an]sig: \r\n"},
                 {0, details},
                 {kReportLevelRaw, RawLine(frame)}});
}

TEST(ObsReportTest, MoreThan64CellsListTheSatellitesWithoutSignals) {
    // 13 satellites x 5 signals: a 65-bit cell mask, which the encoder refuses to write.
    encode::BitWriter w;
    w.PutU(1127, 12);
    w.PutU(0, 12);
    w.PutU(295186000, 30);
    w.PutU(0, 19);  // DF393 .. DF418
    // The top 13 bits select satellites 1 to 13.
    w.PutU(~uint64_t{0} << 51, 64);
    // Bits 30 to 26 are signals 2 to 6, giving 13 × 5 = 65 cells.
    w.PutU(0x7C000000, 32);  // signals 2..6
    // 640 more bits make the frame long enough that the cell count, not the length, is what fails.
    for (int i = 0; i < 10; ++i) w.PutU(~uint64_t{0}, 64);
    const Bytes frame = encode::EncodeFrame(w.Bytes());

    RtcmRawMsm7 m;
    EXPECT_EQ(m.DecodeMsm(frame).err.Message(), "单元数13 x 5 = 65, 超过64 bits");
    // The satellite count survives the failure, but no cell is counted.
    EXPECT_EQ(m.Header.SatNum, 13);
    EXPECT_EQ(m.Header.CellNum, 0);

    std::vector<Printed> got;
    auto a = NewRecordingAnalyzer(&got);
    a->InputBuf(frame);
    std::string details = "[an]details:\n";
    for (int prn = 1; prn <= 13; ++prn) details += utils::Sprintf("C%.2d\tRoughR 0.0000\t\n", prn);
    // BeiDou's 14 s adjustment turns epoch 295186000 into tow 295200000, matching the clock, so
    // between is 0.00.
    ExpectLines(got, 1127, 295200000,
                {{0, "[an]msgid:1127, t:2024-05-15 10:00:00, between:0.00"},
                 {0,
                  "[an]header:\nmsgid:1127, staid:0, tow:295200000, IODS:0, Clock "
                  "Steering/External Clock:0/0,Smoothing Type(Interval):0/0\r\n"},
                 {0, "[an]sig: \r\n"},
                 {0, details},
                 {kReportLevelRaw, RawLine(frame)}});
}

// A "frame" without CRC bytes: the three header bytes and the given payload bytes.
Bytes WithoutCrc(const Bytes& payload, size_t keep) {
    // Bytes 1 and 2 stay zero, and the buffer ends right after `keep` payload bytes, so the
    // decoder meets the cut itself with no CRC bytes to read into.
    Bytes f(keep + 3, 0);
    f[0] = 0xD3;
    std::copy_n(payload.begin(), keep, f.begin() + 3);
    return f;
}

TEST(ObsReportTest, BodyCutAfterTheRoughRanges) {
    const MsmCase& c = kMsmCases[0];  // GPS MSM4: 2 satellites, 3 cells
    ASSERT_FALSE(c.msm7);
    // 169 + 4 + 2 x 18 = 209 bits: 27 bytes leave 7 bits, less than one fine pseudorange.
    RtcmRawMsm4 m;
    // 27 bytes are 216 bits: the header and 4-bit cell mask end at 173, the two satellites' rough
    // ranges at 209, and the first 15-bit fine pseudorange would need bits 209 to 223.
    const utils::Result<int> res = m.DecodeMsm(WithoutCrc(encode::EncodeMsm4Payload(c.raw), 27));
    EXPECT_EQ(res.value, 209);
    EXPECT_EQ(res.err.Message(), "bits 209..223 read beyond the 216 bits of the buffer");
    // Values read before the cut are kept; nothing past it is filled.
    EXPECT_EQ(m.RoughRangeMs[1], 255);
    EXPECT_EQ(m.RoughRangeMod[1], 512);
    for (int h = 0; h < 64; ++h) EXPECT_EQ(m.FinePsRng[h], 0) << h;
    auto obs = std::make_unique<RtcmRawMsmObs>();
    // The observation takes the header and then the raw values; with no cell value read,
    // ExtractSignMask is 0 and each satellite prints with its rough range and no signals.
    obs->Header.CopyInfoFrom(m.Header);
    m.WriteToObs(*obs);
    EXPECT_EQ(obs->ExtractSignMask(), 0u);
    EXPECT_EQ(obs->PrintWithRaw(), "G05\tRoughR 20985472.0600\t\nG12\tRoughR 149896.2290\t\n");
}

TEST(ObsReportTest, BodyCutInsideTheCellsKeepsWhatWasRead) {
    const MsmCase& c = kMsmCases[6];  // GPS MSM7: 2 satellites, 6 cells
    ASSERT_TRUE(c.msm7);
    // Header 175 bits, satellites 72, fine pseudoranges 120, fine phase ranges 144: cut inside
    // the lock times, after three of them (511 + 30 = 541 bits; 68 bytes = 544 bits).
    RtcmRawMsm7 m;
    // The returned position is the end of the third lock time; a fourth would need bits 541 to 550
    // of the 544 present.
    const utils::Result<int> res = m.DecodeMsm(WithoutCrc(encode::EncodeMsm7Payload(c.raw), 68));
    EXPECT_EQ(res.value, 541);
    EXPECT_FALSE(res.ok());
    for (size_t h = 0; h < 6; ++h) {
        EXPECT_EQ(m.FinePsRng[h], c.raw.fine_pr[h]);
        EXPECT_EQ(m.FinePhRng[h], c.raw.fine_ph[h]);
        EXPECT_EQ(m.LockTime[h], h < 3 ? c.raw.lock[h] : 0) << h;
        // C/N0 values come after the lock times and half-cycle flags, so none of them was reached.
        EXPECT_EQ(m.Cnr[h], 0);
    }
}

TEST(ObsReportTest, BodyShortByLessThanTheCrcIsReadWithoutError) {
    const MsmCase& c = kMsmCases[6];
    Bytes payload = encode::EncodeMsm7Payload(c.raw);
    // 175 header bits, 72 satellite bits and 6 × 80 cell bits make 727, which pads to 91 bytes.
    ASSERT_EQ(payload.size(), 91u);  // 727 bits
    // Dropping 2 bytes leaves 712 payload bits; with the 24 CRC bits the buffer holds 736, enough
    // for 727, so decoding succeeds. The last C/N0 ends at bit 637, inside the kept payload, so it
    // still matches the row.
    payload.resize(payload.size() - 2);
    RtcmRawMsm7 m;
    const utils::Result<int> res = m.DecodeMsm(encode::EncodeFrame(payload));
    EXPECT_TRUE(res.ok()) << res.err.String();
    EXPECT_EQ(res.value, 727);
    EXPECT_EQ(m.Cnr[5], c.raw.cnr[5]);
}

}  // namespace
}  // namespace gnss
