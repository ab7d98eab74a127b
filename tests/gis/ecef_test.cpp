#include "gis/ecef.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace gis {
namespace {

// Reference values from a 50-digit iteration of the exact geodetic relations.
TEST(EcefTest, StationsAgainstReference) {
    const struct {
        const char* line;
        double x, y, z;
        double lat, lon, h;
    } cases[] = {
        {"switch-legacy 175", 3169984.8538, 579957.1034, 5485941.2195, 59.7365842841929,
         10.3677536582977, 226.96659},
        {"switch-legacy 1014", 4037498.1850, 1097034.0533, 4798909.2110, 49.1072869667232,
         15.20092606409, 702.6411972},
        {"trimble 349", 830573.1625, -4803148.5253, 4100083.9344, 40.258242716827,
         -80.1892817996957, 269.2719881},
        {"STR17", -4467102.3061, 2683039.5304, -3666949.9820, -35.3155387576666, 149.010049949799,
         800.0322813},
        {"USCL00CHL0", 1762489.6191, -5027633.8438, -3496008.8438, -33.4498456432336,
         -70.6813513568233, 570.768663},
        {"javad", 2156253.2226, 944971.0584, 5908310.5253, 68.4066639696303, 23.665281786291,
         403.5706382},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const GeodeticPos p = Ecef2Pos(c.x, c.y, c.z);
        EXPECT_NEAR(R2D(p.Lat), c.lat, 1e-9);
        EXPECT_NEAR(R2D(p.Lon), c.lon, 1e-9);
        EXPECT_NEAR(p.Height, c.h, 1e-4);
    }
}

TEST(EcefTest, SpecialPoints) {
    // On the equator: no iteration step at all.
    GeodeticPos p = Ecef2Pos(6378137, 0, 0);
    EXPECT_EQ(p.Lat, 0);
    EXPECT_EQ(p.Lon, 0);
    EXPECT_EQ(p.Height, 0);
    // The north pole.
    p = Ecef2Pos(0, 0, 6356752.3142);
    EXPECT_EQ(p.Lat, kPi / 2);
    EXPECT_EQ(p.Lon, 0);
    EXPECT_NEAR(p.Height, 0, 1e-4);
    // The south pole and the centre take -90 degrees.
    EXPECT_EQ(Ecef2Pos(0, 0, -6356752.3142).Lat, -kPi / 2);
    p = Ecef2Pos(0, 0, 0);
    EXPECT_EQ(p.Lat, -kPi / 2);
    EXPECT_EQ(p.Height, -6378137);
    EXPECT_EQ(R2D(kPi), 180);
    EXPECT_EQ(R2D(-kPi / 2), -90);
}

TEST(EcefTest, PointsDeepInsideTheEarthDoNotStall) {
    // Near r = a * e2 the latitude iteration is almost neutral; it must still end (a stall
    // shows as the test's time-out).
    for (double r : {42697.0, 42697.67, 42697.6727, 40000.0, 45000.0, 1.0, 1e-3}) {
        for (double z : {0.0, 1e-9, 1e-3, -1e-3, 0.5, 1000.0}) {
            const GeodeticPos p = Ecef2Pos(r, 0, z);
            EXPECT_TRUE(std::isfinite(p.Lat) && std::isfinite(p.Height)) << r << " " << z;
        }
    }
}

}  // namespace
}  // namespace gis
