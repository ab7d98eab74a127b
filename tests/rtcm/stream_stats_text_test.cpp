// The health blocks as text and JSON, written field by field: every figure must read exactly as
// the general formatter's verb for it would write it.
#include "rtcm/stream_stats_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rtcm/sat_sig_naming.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnss {
namespace {

const utils::Time kStart = utils::Time::Date(2024, 5, 15, 10, 0, 0);

// One constellation whose means are all `v`, in a block with one message number.
StatsFigures WithMeans(double v) {
    StatsFigures f;
    f.start = kStart;
    f.end = kStart.Add(std::chrono::seconds(10));
    MsgFigures m;
    m.msgid = 1077;
    m.frames = 10;
    m.bytes = 3880;
    m.epochs = 10;
    m.nominal_s = 1;
    f.msgs.push_back(m);
    SysFigures s;
    s.sys = kNaviSysGps;
    s.epochs = 10;
    s.sats_mean = v;
    s.sats_max = 9;
    s.sigs_mean = v;
    s.sigs_max = 2;
    s.cnr_mean = v;
    s.cnr = {{2, v, 90}, {15, v, 90}};
    f.systems.push_back(s);
    return f;
}

// The constellation's line as the format strings write it.
std::string SysLine(const StatsFigures& f) {
    const SysFigures& s = f.systems.front();
    std::string o =
        utils::Sprintf("%-8s epochs %d, satellites %.1f (max %d), signals %.1f (max %d), CNR ",
                       "GPS", s.epochs, s.sats_mean, s.sats_max, s.sigs_mean, s.sigs_max);
    utils::AppendSprintf(o, "%.1f dB-Hz:", s.cnr_mean);
    for (const auto& c : s.cnr) {
        utils::AppendSprintf(o, " %s %.1f", GetSignCode(kNaviSysGps, c.sig - 1), c.mean_dbhz);
    }
    return o + "\n";
}

std::string LastLine(const std::string& text) {
    const size_t end = text.size() - 1;
    return text.substr(text.rfind('\n', end - 1) + 1);
}

// Ties in decimal that are not ties in binary (8.35 is 8.3499999…), exact binary ties (8.25,
// 0.125), values next to a tie, the very small and large, and what has no digits at all.
const double kValues[] = {0,
                          0.05,
                          0.15,
                          0.25,
                          0.35,
                          0.45,
                          0.125,
                          0.375,
                          1.005,
                          2.675,
                          8.25,
                          8.35,
                          41.85,
                          43.95,
                          99.95,
                          99.995,
                          0.049999999,
                          0.0500000001,
                          1e-9,
                          123456.789,
                          429496729.55,
                          4294967295.9,
                          5e9,
                          1e300,
                          -0.0,
                          -1.25,
                          -0.04,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};

TEST(StatsTextTest, MeansReadAsTheFormatWritesThem) {
    for (const double v : kValues) {
        SCOPED_TRACE(utils::Sprintf("%v", v));
        const StatsFigures f = WithMeans(v);
        EXPECT_EQ(LastLine(StatsText(f, "-- stats")), SysLine(f));
        const std::string json = StatsJson(f, "");
        const std::string mean = utils::Sprintf("\"satellites_mean\":%.2f,", v);
        EXPECT_NE(json.find(mean), std::string::npos) << json;
        const std::string cnr =
            utils::Sprintf("\"%s\":%.2f,\"%s\":%.2f}", GetSignCode(kNaviSysGps, 1), v,
                           GetSignCode(kNaviSysGps, 14), v);
        EXPECT_NE(json.find(cnr), std::string::npos) << json;
    }
    // Means as the model makes them: sums of sixteenths over counts of cells or epochs.
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        const double v = static_cast<double>(x >> 12) / 16 / static_cast<double>(1 + (x & 4095));
        const StatsFigures f = WithMeans(v);
        ASSERT_EQ(LastLine(StatsText(f, "-- stats")), SysLine(f)) << utils::Sprintf("%v", v);
        ASSERT_NE(StatsJson(f, "").find(utils::Sprintf("\"satellites_mean\":%.2f,", v)),
                  std::string::npos)
            << utils::Sprintf("%v", v);
    }
}

TEST(StatsTextTest, HeadingAndMessageRowsKeepTheirColumns) {
    StatsFigures f = WithMeans(8);
    f.frames = 1234567;
    f.bytes = 98765432109;
    f.crc_failures = 3;
    f.skipped_bytes = 17;
    MsgFigures wide;
    wide.msgid = 4095;
    wide.frames = 123456789;  // wider than its column
    wide.bytes = 12;
    wide.epochs = 0;
    wide.nominal_s = 0.2;
    wide.gaps = 1234567;
    wide.missing = 0;
    f.msgs.push_back(wide);
    MsgFigures slow;
    slow.msgid = 1033;
    slow.frames = 1;
    slow.nominal_s = 30;
    f.msgs.push_back(slow);
    const std::string text = StatsText(f, "-- health");
    std::string want =
        "-- health 2024-05-15 10:00:00 .. 10:00:10 UTC: frames 1234567, bytes 98765432109, CRC "
        "failures 3, bytes skipped 17\n"
        "msgid  frames    bytes  epochs     rate   gaps missing  latency ms min/median/p95/max\n";
    for (const auto& m : f.msgs) {
        want += utils::Sprintf("%5d %7d %8d %7d %8s %6d %7d  -\n", m.msgid, m.frames, m.bytes,
                               m.epochs, RateText(m.nominal_s), m.gaps, m.missing);
    }
    want += SysLine(f);
    EXPECT_EQ(text, want);

    // A block over midnight names the second day; odd epochs are named when there are some.
    f.start = utils::Time::Date(2024, 12, 31, 23, 59, 55);
    f.end = utils::Time::Date(2025, 1, 1, 0, 0, 5);
    f.odd_epochs = 2;
    const std::string over = StatsText(f, "-- stats");
    EXPECT_EQ(over.substr(0, over.find(": ")),
              "-- stats 2024-12-31 23:59:55 .. 2025-01-01 00:00:05 UTC");
    EXPECT_NE(StatsText(f, "-- stats").find("bytes skipped 17, epochs out of sequence 2\n"),
              std::string::npos);
    f.start = utils::Time();
    EXPECT_EQ(StatsText(f, "-- stats").substr(0, 20), "-- stats (no time): ");
}

}  // namespace
}  // namespace gnss
