// Earth-centred, earth-fixed coordinates to geodetic latitude, longitude and height on WGS-84.
#pragma once

namespace gis {

inline constexpr double kWgs84A = 6378137.0;              // semi-major axis, metres
inline constexpr double kWgs84E2 = 0.006694379990141317;  // first eccentricity squared
inline constexpr double kPi = 3.141592653589793;

struct GeodeticPos {
    double Lat = 0;     // radians
    double Lon = 0;     // radians
    double Height = 0;  // metres above the ellipsoid
};

// Iterates the latitude until the auxiliary z changes by no more than 0.1 mm. The iteration is a
// monotone map that settles within a few steps for any point outside the innermost ~43 km of the
// earth; for points inside it, where convergence can become arbitrarily slow, it is cut off after
// a fixed number of steps so that no input can stall the caller.
GeodeticPos Ecef2Pos(double x, double y, double z);

// Radians to degrees.
double R2D(double rad);

}  // namespace gis
