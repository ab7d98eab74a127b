/*
 * Converts earth-centred x, y, z in metres to WGS-84 latitude and longitude in radians and height
 * in metres, iterating an auxiliary z until it settles; R2D turns radians into degrees.
 */
#include "gis/ecef.hpp"

#include <cmath>

namespace gis {

namespace {
// Ordinary points settle in under ten steps.
constexpr int kMaxSteps = 1000;
}  // namespace

GeodeticPos Ecef2Pos(double x, double y, double z) {
    const double r2 = x * x + y * y;
    double zp = z;
    double zk = 0;
    double v = kWgs84A;
    // With z = 0 the condition is false at once, so v stays kWgs84A, the radius at latitude 0, and
    // the height is sqrt(r2) minus it.
    for (int step = 0; std::fabs(zp - zk) > 0.0001 && step < kMaxSteps; ++step) {
        zk = zp;
        const double sinp = zp / std::sqrt(r2 + zp * zp);
        v = kWgs84A / std::sqrt(1 - kWgs84E2 * sinp * sinp);
        zp = z + v * kWgs84E2 * sinp;
    }
    GeodeticPos p;
    // Within 1e-6 m of the axis the longitude is undefined, so it is set to 0 and the latitude to
    // a pole chosen by the sign of z.
    if (r2 > 1e-12) {
        p.Lat = std::atan(zp / std::sqrt(r2));
        p.Lon = std::atan2(y, x);
    } else {
        p.Lat = z > 0 ? kPi / 2 : -kPi / 2;
        p.Lon = 0;
    }
    p.Height = std::sqrt(r2 + zp * zp) - v;
    return p;
}

double R2D(double rad) { return rad * 180 / kPi; }

}  // namespace gis
