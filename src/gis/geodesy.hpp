// Distances on the earth and timed tracks through fixed points, longitudes (x) and latitudes (y)
// in degrees.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "utils/fmt/error.hpp"

namespace gis {

// Great-circle distance in metres between (x1, y1) and (x2, y2) on a sphere of radius 6378137 m
// (spherical law of cosines).
double CalcuDis(double x1, double y1, double x2, double y2);

// A track through fixed points; each point carries the time value at which it is reached, the
// time from one point to the next coming from onCalcuTEvent (usually distance / speed).
class GenPoint {
public:
    using CalcuTFunc = std::function<uint64_t(double x1, double y1, double x2, double y2)>;
    // Receives a line that is not a point; false stops the parsing.
    using BadLineFunc = std::function<bool(std::string_view line)>;

    uint64_t startT = 0;  // time value of the first point
    CalcuTFunc onCalcuTEvent;
    bool Recycle = false;  // PosAt runs the track in a loop

    // Appends a point reached onCalcuTEvent(last point, this point) after the last one (at
    // startT for the first). Without onCalcuTEvent: "onCalcuTEvent is nil, 无法计算时间刻度".
    utils::Error AddFxiedPoint(double x, double y);
    // Adds a point per line of "x y" (lines also separated by ";", the numbers also by "," or a
    // tab); returns how many were added. A line that is not one point goes to bad (when set).
    int AddFxiedPointFromParseText(std::string_view text, const BadLineFunc& bad = {});

    // Time value of the last point added: the length of the track in time units.
    uint64_t MaxT() const { return maxT; }
    size_t Count() const { return fixedT.size(); }
    const std::vector<double>& FixedX() const { return fixedX; }
    const std::vector<double>& FixedY() const { return fixedY; }
    const std::vector<uint64_t>& FixedT() const { return fixedT; }

    // The position at time value t, interpolated linearly between the two points around it;
    // before the first point the first, after the last the last (or, with Recycle, t taken
    // modulo the track's length). False when the track has no point.
    bool PosAt(uint64_t t, double* x, double* y) const;

private:
    uint64_t maxT = 0;
    std::vector<double> fixedX;
    std::vector<double> fixedY;
    std::vector<uint64_t> fixedT;
};

}  // namespace gis
