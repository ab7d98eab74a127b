/*
 * Computes great-circle distances on a sphere and keeps a track of fixed points, each stamped with
 * a time value. Points enter through AddFxiedPoint, either directly or line by line from
 * AddFxiedPointFromParseText. Each time value is the previous one plus the result of
 * onCalcuTEvent, and fixedX, fixedY and fixedT grow together. PosAt interpolates a position from
 * those vectors.
 */
#include "gis/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "gis/ecef.hpp"
#include "utils/text/split.hpp"
#include "utils/text/strings.hpp"

namespace gis {

namespace {

// The WGS 84 equatorial radius, used here as the radius in every direction.
constexpr double kSphereRadius = 6378137.0;

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s.swap(out);
}

// Rejects an infinite or NaN result even when the parser accepts the text.
bool readCoord(std::string_view text, double* out) {
    return utils::ParseFloat(text, out) == utils::NumError::None && std::isfinite(*out);
}

}  // namespace

// Uses pi/2 - asin(c), which equals acos(c). Example: (0, 0) to (90, 0) gives c = 0 and 6378137 *
// pi/2, about 10018754 m.
double CalcuDis(double x1, double y1, double x2, double y2) {
    const double phi1 = y1 * kPi / 180;
    const double phi2 = y2 * kPi / 180;
    const double dlambda = x2 * kPi / 180 - x1 * kPi / 180;
    const double c =
        std::cos(dlambda) * (std::cos(phi2) * std::cos(phi1)) + std::sin(phi2) * std::sin(phi1);
    // Rounding can put c a hair outside [-1, 1] for a point and itself (or its antipode), where
    // asin would give NaN instead of 0 (or half the circumference).
    return kSphereRadius * (kPi / 2 - std::asin(std::clamp(c, -1.0, 1.0)));
}

utils::Error GenPoint::AddFxiedPoint(double x, double y) {
    if (!onCalcuTEvent) return utils::Error("onCalcuTEvent is nil, 无法计算时间刻度");
    if (fixedT.empty()) {
        maxT = startT;
    } else {
        // Saturates, so the times never run backwards whatever the function returns.
        const uint64_t span = onCalcuTEvent(fixedX.back(), fixedY.back(), x, y);
        const uint64_t last = fixedT.back();
        // Example: a last point at 130 and a span of 30 give 160.
        maxT = span > UINT64_MAX - last ? UINT64_MAX : last + span;
    }
    fixedT.push_back(maxT);
    fixedX.push_back(x);
    fixedY.push_back(y);
    return {};
}

int GenPoint::AddFxiedPointFromParseText(std::string_view text, const BadLineFunc& bad) {
    std::string s(text);
    replaceAll(s, ";", "\n");
    replaceAll(s, "\r\n", "\n");
    replaceAll(s, ",", " ");
    replaceAll(s, "\t", " ");
    // Two passes shrink a run of up to four blanks to one, so "1,  2" becomes "1 2". Wider runs
    // still parse because the y text is trimmed.
    replaceAll(s, "  ", " ");
    replaceAll(s, "  ", " ");

    int added = 0;
    std::string_view rest = s;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view raw = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const std::string_view line = utils::TrimBlanks(raw);
        if (line.empty()) continue;
        bool ok = false;
        const size_t blank = line.find(' ');
        if (blank != std::string_view::npos) {
            double x = 0, y = 0;
            // A failing AddFxiedPoint also makes the line bad, so without onCalcuTEvent every line
            // goes to bad.
            ok = readCoord(line.substr(0, blank), &x) &&
                 readCoord(utils::TrimBlanks(line.substr(blank + 1)), &y) && !AddFxiedPoint(x, y);
        }
        if (ok) {
            ++added;
        } else if (bad && !bad(line)) {
            break;
        }
    }
    return added;
}

bool GenPoint::PosAt(uint64_t t, double* x, double* y) const {
    if (fixedT.empty()) return false;
    // Example: startT 100, maxT 160 and t 250 give 100 + 150 % 60 = 130. A t of 160 maps back to
    // 100, the first point.
    if (Recycle && maxT > startT && t > startT) t = startT + (t - startT) % (maxT - startT);
    if (t <= fixedT.front()) {
        *x = fixedX.front();
        *y = fixedY.front();
        return true;
    }
    if (t >= fixedT.back()) {
        *x = fixedX.back();
        *y = fixedY.back();
        return true;
    }
    // The first point reached after t; the one before it is reached at or before t.
    const size_t i = std::clamp<size_t>(
        static_cast<size_t>(std::upper_bound(fixedT.begin(), fixedT.end(), t) - fixedT.begin()), 1,
        fixedT.size() - 1);
    const double span = static_cast<double>(fixedT[i] - fixedT[i - 1]);
    // Example: points at 100 (x 0) and 130 (x 3) with t 110 give f = 1/3 and x = 1.
    const double f = span > 0 ? static_cast<double>(t - fixedT[i - 1]) / span : 1.0;
    *x = fixedX[i - 1] + (fixedX[i] - fixedX[i - 1]) * f;
    *y = fixedY[i - 1] + (fixedY[i] - fixedY[i - 1]) * f;
    return true;
}

}  // namespace gis
