/*
 * Checks CalcuDis, the great-circle distance in metres between two (longitude, latitude) points in
 * degrees, and GenPoint, which turns fixed points into a timed track. GenPoint takes the seconds
 * between each point and the one before from onCalcuTEvent and adds them up from startT, stopping
 * at UINT64_MAX. PosAt then gives a position for any time, wrapping round when Recycle is set.
 * Text input sends bad lines to a handler that decides whether parsing goes on.
 */
#include "gis/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace gis {
namespace {

TEST(CalcuDis, KnownGreatCircleDistances) {
    // Reference values from the atan2 (Vincenty) great-circle formula on the same 6378137 m
    // sphere, which stays accurate where the law of cosines does.
    struct Case {
        const char* line;
        double x1, y1, x2, y2, metres;
    };
    const Case cases[] = {
        {"one degree of longitude on the equator", 0, 0, 1, 0, 111319.4908},
        {"Beijing to Shanghai", 116.4074, 39.9042, 121.4737, 31.2304, 1068505.8063},
        {"London to New York", -0.1278, 51.5074, -74.0060, 40.7128, 5576462.1226},
        {"half the equator", 0, 0, 180, 0, 20037508.3428},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NEAR(CalcuDis(c.x1, c.y1, c.x2, c.y2), c.metres, 0.001);
        EXPECT_NEAR(CalcuDis(c.x2, c.y2, c.x1, c.y1), c.metres, 0.001);
    }
}

TEST(CalcuDis, PointWithItselfIsZeroNotNaN) {
    // The law of cosines loses precision for tiny angles (about 0.1 m); it must never give NaN.
    for (const double lat : {0.0, 30.4228, 45.0, 89.9, -60.5}) {
        SCOPED_TRACE(lat);
        const double d = CalcuDis(114.466, lat, 114.466, lat);
        EXPECT_FALSE(std::isnan(d));
        EXPECT_NEAR(d, 0, 0.2);
    }
}

// Turns a distance into whole seconds: metres divided by metres per minute gives minutes, times 60
// gives seconds, and the cast truncates, so 111.3195 m at 100 m/min is 66.79 s and becomes 66.
uint64_t SecondsAtSpeed(double x1, double y1, double x2, double y2, double metres_per_minute) {
    return static_cast<uint64_t>(CalcuDis(x1, y1, x2, y2) / metres_per_minute * 60);
}

TEST(GenPoint, TrackFromTextWithSpeedHasItsTimesAndTotal) {
    GenPoint g;
    g.startT = 0;
    g.onCalcuTEvent = [](double x1, double y1, double x2, double y2) {
        return SecondsAtSpeed(x1, y1, x2, y2, 100);
    };
    // Four points a thousandth of a degree apart along the equator and a meridian, written with
    // every separator the list allows.
    const std::string text = "114.000 0.000\r\n114.001,0.000;114.001\t0.001\n\n114.000  0.001\n";
    // CRLF ends a line like LF, and the blank line adds nothing. Comma, semicolon, tab and
    // repeated spaces all split a pair, so exactly four points come out.
    ASSERT_EQ(g.AddFxiedPointFromParseText(text), 4);
    // 0.001 degree on a 6378137 m sphere: 111.3195 m, 66.79 s at 100 m/min.
    const std::vector<uint64_t> want = {0, 66, 132, 198};
    EXPECT_EQ(g.FixedT(), want);
    EXPECT_EQ(g.MaxT(), 198u);
    EXPECT_EQ(g.FixedX(), (std::vector<double>{114.000, 114.001, 114.001, 114.000}));
    EXPECT_EQ(g.FixedY(), (std::vector<double>{0.000, 0.000, 0.001, 0.001}));

    double x = 0, y = 0;
    // t = 33 is half of the first 66 s segment, so x lies midway between 114.000 and 114.001.
    ASSERT_TRUE(g.PosAt(33, &x, &y));
    EXPECT_NEAR(x, 114.0005, 1e-9);
    EXPECT_NEAR(y, 0, 1e-12);
    ASSERT_TRUE(g.PosAt(1000, &x, &y));  // after the end: the last point
    EXPECT_EQ(x, 114.000);
    EXPECT_EQ(y, 0.001);
    g.Recycle = true;
    // 264 is one full 198 s round plus 66, which is the time of the second point.
    ASSERT_TRUE(g.PosAt(198 + 66, &x, &y));  // once round, then to the second point
    EXPECT_EQ(x, 114.001);
    EXPECT_EQ(y, 0.000);
}

TEST(GenPoint, FirstPointIsAtStartT) {
    GenPoint g;
    g.startT = 500;
    g.onCalcuTEvent = [](double, double, double, double) -> uint64_t { return 10; };
    // AddFxiedPoint returns an error value that tests false on success. The first point takes
    // startT itself, not startT plus a step.
    ASSERT_FALSE(g.AddFxiedPoint(1, 2));
    EXPECT_EQ(g.MaxT(), 500u);
    ASSERT_FALSE(g.AddFxiedPoint(3, 4));
    EXPECT_EQ(g.FixedT(), (std::vector<uint64_t>{500, 510}));
}

TEST(GenPoint, TimesSaturateInsteadOfWrapping) {
    GenPoint g;
    // Each step is UINT64_MAX - 1, so the second point already holds that value. The third point's
    // true sum would overflow, so it is clamped to UINT64_MAX.
    g.onCalcuTEvent = [](double, double, double, double) { return UINT64_MAX - 1; };
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(g.AddFxiedPoint(i, i));
    EXPECT_EQ(g.FixedT(), (std::vector<uint64_t>{0, UINT64_MAX - 1, UINT64_MAX}));
}

TEST(GenPoint, WithoutTimeFunctionEveryPointIsRefused) {
    GenPoint g;
    EXPECT_EQ(g.AddFxiedPoint(1, 2).Message(), "onCalcuTEvent is nil, 无法计算时间刻度");
    std::vector<std::string> bad;
    // With no time function every line is refused and handed to the handler, so nothing is added
    // even though both lines are well formed.
    EXPECT_EQ(g.AddFxiedPointFromParseText("1 2\n3 4",
                                           [&bad](std::string_view l) {
                                               bad.emplace_back(l);
                                               return true;
                                           }),
              0);
    EXPECT_EQ(bad, (std::vector<std::string>{"1 2", "3 4"}));
    double x, y;
    EXPECT_FALSE(g.PosAt(0, &x, &y));
}

TEST(GenPoint, BadLinesGoToTheHandler) {
    struct Case {
        const char* line;
        std::string text;
        bool keep_going;
        int added;
        std::vector<std::string> bad;
    };
    // In the first case only 5 6 and 8 9 hold exactly two finite numbers. So 2 points are added,
    // and the other four lines reach the handler in order.
    const Case cases[] = {
        {"three numbers, one number, words, NaN",
         "1 2 3\n4\n5 6\nx y\n7 nan\n8 9",
         true,
         2,
         {"1 2 3", "4", "x y", "7 nan"}},
        {"a handler that answers false stops there", "1 2\nbad\n3 4", false, 1, {"bad"}},
        {"blank lines are not bad", "\n  \n1 2\n\t\n", true, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        GenPoint g;
        g.onCalcuTEvent = [](double, double, double, double) -> uint64_t { return 1; };
        std::vector<std::string> bad;
        EXPECT_EQ(g.AddFxiedPointFromParseText(c.text,
                                               [&](std::string_view l) {
                                                   bad.emplace_back(l);
                                                   // Returning false stops parsing at that bad line, so
                                                   // in the second case 3 4 is never read and only 1 2
                                                   // is added.
                                                   return c.keep_going;
                                               }),
                  c.added);
        EXPECT_EQ(bad, c.bad);
        EXPECT_EQ(g.Count(), static_cast<size_t>(c.added));
    }
}

}  // namespace
}  // namespace gis
