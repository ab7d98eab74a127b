/*
 * Renders one self-contained HTML page of stream-health figures: RenderReport writes the head,
 * style and title, then calls Section once per input, and WriteReportFile saves the page. Each
 * Section turns the totals into cards, findings and tables, and the binned history into inline SVG
 * plots. All plots share one geometry and one time axis from TimeAxis, which place bin b at X(b,
 * bins). LinePlot draws latency and satellite counts, RateStrips draws a sliding-window rate per
 * message number, and HeatStrip draws mean CNR per satellite and signal. Stream text and labels go
 * through Esc before they enter the markup.
 */
#include "health/html_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "rtcm/sat_sig_naming.hpp"
#include "rtcm/stream_stats_text.hpp"
#include "utils/fmt/fmt.hpp"

namespace health {
namespace {

// Marks a bin without a value; LinePlot lifts the pen there, so the line breaks.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Plot geometry (SVG user units).
constexpr double kW = 900, kH = 250;
// The 150-unit right margin leaves room for the legend and the nominal-rate text.
constexpr double kLeft = 58, kRight = 150, kTop = 14, kBottom = 36;
// With these numbers the plot area is 900-58-150 = 692 units wide and 250-14-36 = 200 units high.
constexpr double kPw = kW - kLeft - kRight, kPh = kH - kTop - kBottom;

// Okabe-Ito: told apart by people with colour-vision deficiencies and still distinct in print;
// after the first seven the lines are dashed as well.
const char* const kSeriesColours[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                      "#E69F00", "#56B4E9", "#000000"};
// Chosen by series index i/7%4 in the latency plot. Series 0 to 6 are solid, 7 to 13 use "6 3",
// and so on.
const char* const kDashes[] = {"", "6 3", "2 3", "8 3 2 3"};

// Uses the same colours as the first six entries of kSeriesColours, so a constellation keeps one
// colour in the table swatch and in the satellite plot.
const char* SysColour(uint8_t sys) {
    switch (sys) {
        case gnss::kNaviSysGps:
            return "#0072B2";
        case gnss::kNaviSysGlonass:
            return "#D55E00";
        case gnss::kNaviSysGalileo:
            return "#009E73";
        case gnss::kNaviSysBeiDou:
            return "#CC79A7";
        case gnss::kNaviSysQzss:
            return "#E69F00";
        case gnss::kNaviSysSbas:
            return "#56B4E9";
        default:
            return "#000000";
    }
}

// Escapes the five characters that matter in HTML text and in attribute values quoted with either
// quote mark.
std::string Esc(std::string_view s) {
    std::string o;
    o.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            case '&':
                o += "&amp;";
                break;
            case '<':
                o += "&lt;";
                break;
            case '>':
                o += "&gt;";
                break;
            case '"':
                o += "&quot;";
                break;
            case '\'':
                o += "&#39;";
                break;
            default:
                o += c;
        }
    }
    return o;
}

// One decimal place is enough for SVG coordinates and keeps the markup short.
std::string N(double v) { return utils::Sprintf("%.1f", v); }

// Shows seconds only when asked; TimeAxis asks only when its ticks are less than a minute apart.
std::string Clock(const utils::Time& t, bool seconds) {
    const auto b = t.UTC().Broken();
    return seconds ? utils::Sprintf("%.2d:%.2d:%.2d", b.hour, b.minute, b.second)
                   : utils::Sprintf("%.2d:%.2d", b.hour, b.minute);
}

std::string DateTime(const utils::Time& t) {
    if (t.IsZero()) return "-";
    const auto b = t.UTC().Broken();
    return utils::Sprintf("%.4d-%.2d-%.2d %s UTC", b.year, b.month, b.day, Clock(t, true));
}

// Example: 45.26 gives "45.3 s", 125 gives "2 min 5 s", 7260 gives "2 h 1 min". Above two minutes
// the value is rounded to whole seconds first.
std::string DurationText(double s) {
    if (s < 120) return utils::Sprintf("%g s", std::round(s * 10) / 10);
    const auto total = static_cast<int64_t>(std::llround(s));
    if (total < 7200) return utils::Sprintf("%d min %d s", total / 60, total % 60);
    return utils::Sprintf("%d h %d min", total / 3600, total % 3600 / 60);
}

// Any number that MsgID2NaviSys maps to a system and whose last digit is 1 to 7 is named as that
// system's MSM of that digit. Other numbers come from the table, 4001 to 4095 are proprietary, and
// unknown ones give empty text.
std::string MsgName(uint16_t id) {
    const uint8_t sys = gnss::MsgID2NaviSys(id);
    if (sys != 0 && id % 10 >= 1 && id % 10 <= 7) {
        return utils::Sprintf("%s MSM%d", gnss::NaviSysName(sys), id % 10);
    }
    switch (id) {
        case 1001:
        case 1002:
        case 1003:
        case 1004:
            return "GPS observations (legacy)";
        case 1005:
            return "Station position";
        case 1006:
            return "Station position and antenna height";
        case 1007:
        case 1008:
            return "Antenna descriptor";
        case 1009:
        case 1010:
        case 1011:
        case 1012:
            return "GLONASS observations (legacy)";
        case 1013:
            return "System parameters";
        case 1019:
            return "GPS ephemeris";
        case 1020:
            return "GLONASS ephemeris";
        case 1033:
            return "Receiver and antenna descriptors";
        case 1041:
            return "NavIC ephemeris";
        case 1042:
            return "BeiDou ephemeris";
        case 1044:
            return "QZSS ephemeris";
        case 1045:
        case 1046:
            return "Galileo ephemeris";
        case 1230:
            return "GLONASS code-phase biases";
        default:
            break;
    }
    if (id >= 4001 && id <= 4095) return "Proprietary";
    return "";
}

// Steps of 1, 2 or 5 times a power of ten giving about `count` ticks up to `max`.
double NiceStep(double max, int count) {
    // The negated test also catches NaN as well as zero and negative values.
    if (!(max > 0)) return 1;
    const double raw = max / count;
    const double p = std::pow(10, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * p >= raw) return m * p;
    }
    return 10 * p;
}

// Time steps in seconds a person reads easily.
double TimeStep(double span_s) {
    // The first step that gives at most seven ticks over the span. Example: one hour (3600 s)
    // gives 3600/300 = 12 ticks, which is too many; 600 gives 6, so ticks are every ten minutes.
    static const double kSteps[] = {1,     2,     5,     10,    15,     30,    60,
                                    120,   300,   600,   900,   1800,   3600,  7200,
                                    10800, 21600, 43200, 86400, 172800, 604800};
    for (const double s : kSteps) {
        if (span_s / s <= 7) return s;
    }
    return 604800;
}

// One line of a LinePlot. The key becomes data-series, and v is indexed by history bin.
struct Series {
    std::string key;    // data-series
    std::string label;  // legend
    std::string colour;
    std::string dash;
    std::vector<double> v;  // per bin; NaN = no value
};

// Places a point at the centre of its bin. Example: bin 0 of 100 lies at 58 + 0.005·692 = 61.46.
double X(size_t bin, size_t bins) {
    return kLeft + (static_cast<double>(bin) + 0.5) / static_cast<double>(bins) * kPw;
}

// The time axis under a plot of `bins` bins from hist.t0.
void TimeAxis(std::string& o, const gnss::StatsHistory& h, double top, double height) {
    // Ticks fall on whole multiples of the step in absolute UTC seconds, so labels read as round
    // clock times. Example: t0 at 10:03:20 with a 600 s step puts the first tick at 10:10.
    const double bin_s = h.BinSeconds();
    const double span = bin_s * static_cast<double>(h.bins);
    const double step = TimeStep(span);
    const double t0 = static_cast<double>(h.t0.UnixNano()) / 1e9;
    const double first = std::ceil(t0 / step) * step;
    const double y = top + height;
    utils::AppendSprintf(o, "<line class=\"axis\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>\n",
                         N(kLeft), N(y), N(kLeft + kPw), N(y));
    // The 1e-9 lets a tick that falls exactly on the end of the span be drawn despite
    // floating-point drift.
    for (double t = first; t <= t0 + span + 1e-9; t += step) {
        const double x = kLeft + (t - t0) / span * kPw;
        const utils::Time at = utils::Time::FromUnixNano(static_cast<int64_t>(t * 1e9), true);
        utils::AppendSprintf(o,
                             "<line class=\"grid\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>"
                             "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\">%s</text>\n",
                             N(x), N(top), N(x), N(y), N(x), N(y + 14), Clock(at, step < 60));
    }
    utils::AppendSprintf(
        o, "<text x=\"%s\" y=\"%s\" text-anchor=\"middle\">UTC (%s per point)</text>\n",
        N(kLeft + kPw / 2), N(y + 29), Esc(DurationText(bin_s)));
}

// A line plot: y axis from 0, one <g class="series"> per series, a legend on the right.
std::string LinePlot(const std::string& name, const std::string& title, const std::string& unit,
                     const gnss::StatsHistory& h, const std::vector<Series>& series) {
    // NaN bins are skipped. If every value is NaN or zero, ymax stays 0.
    double ymax = 0;
    for (const auto& s : series) {
        for (const double v : s.v) {
            if (!std::isnan(v)) ymax = std::max(ymax, v);
        }
    }
    // An empty or all-zero plot is scaled as if its maximum were 1. That gives a step of 0.2 and a
    // top of 0.2.
    const double step = NiceStep(ymax > 0 ? ymax : 1, 5);
    // Rounds the top up to a whole step. Example: ymax 37 with step 10 gives 40. Y then maps 0 to
    // y 214 and 40 to y 14.
    const double top_value = std::max(step, std::ceil(ymax / step) * step);
    const auto Y = [top_value](double v) { return kTop + kPh - v / top_value * kPh; };

    std::string o;
    utils::AppendSprintf(o,
                         "<svg data-plot=\"%s\" viewBox=\"0 0 %g %g\" role=\"img\" "
                         "aria-label=\"%s\">\n<title>%s</title>\n",
                         name, kW, kH, Esc(title), Esc(title));
    // The half-step slack keeps the top gridline from being lost to floating-point accumulation.
    for (double v = 0; v <= top_value + step / 2; v += step) {
        utils::AppendSprintf(o,
                             "<line class=\"grid\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>"
                             "<text x=\"%s\" y=\"%s\" text-anchor=\"end\">%g</text>\n",
                             N(kLeft), N(Y(v)), N(kLeft + kPw), N(Y(v)), N(kLeft - 6), N(Y(v) + 4),
                             v);
    }
    utils::AppendSprintf(o,
                         "<text x=\"14\" y=\"%s\" text-anchor=\"middle\" "
                         "transform=\"rotate(-90 14 %s)\">%s</text>\n",
                         N(kTop + kPh / 2), N(kTop + kPh / 2), Esc(unit));
    TimeAxis(o, h, kTop, kPh);
    for (size_t i = 0; i < series.size(); ++i) {
        const Series& s = series[i];
        utils::AppendSprintf(o, "<g class=\"series\" data-series=\"%s\">", Esc(s.key));
        std::string d;
        // A NaN bin clears pen, so the next value starts a new subpath with M instead of joining
        // across the gap with L.
        bool pen = false;
        size_t points = 0;
        // Values past h.bins are ignored so a longer series cannot run off the plot.
        for (size_t b = 0; b < s.v.size() && b < h.bins; ++b) {
            if (std::isnan(s.v[b])) {
                pen = false;
                continue;
            }
            utils::AppendSprintf(d, "%s%s %s", pen ? "L" : "M", N(X(b, h.bins)), N(Y(s.v[b])));
            pen = true;
            ++points;
        }
        const std::string dash = s.dash.empty() ? "" : " stroke-dasharray=\"" + s.dash + "\"";
        if (!d.empty()) {
            utils::AppendSprintf(o, "<path d=\"%s\" stroke=\"%s\"%s/>", d, s.colour, dash);
        }
        // A lone point would not show as a line.
        if (points == 1) {
            for (size_t b = 0; b < s.v.size(); ++b) {
                if (!std::isnan(s.v[b])) {
                    utils::AppendSprintf(o, "<circle cx=\"%s\" cy=\"%s\" r=\"2.5\" fill=\"%s\"/>",
                                         N(X(b, h.bins)), N(Y(s.v[b])), s.colour);
                }
            }
        }
        // Legend entries stack 16 units apart from the top of the plot, in series order.
        const double ly = kTop + 8 + static_cast<double>(i) * 16;
        utils::AppendSprintf(o,
                             "<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" stroke=\"%s\" "
                             "stroke-width=\"2.5\"%s/><text x=\"%s\" y=\"%s\">%s</text></g>\n",
                             N(kW - kRight + 12), N(ly), N(kW - kRight + 36), N(ly), s.colour, dash,
                             N(kW - kRight + 42), N(ly + 4), Esc(s.label));
    }
    o += "</svg>\n";
    return o;
}

// Viridis, sampled: dark for weak signals, yellow for strong ones, readable in grey print.
std::string CnrColour(double cnr) {
    // Five colour stops. Values between them are interpolated linearly per channel.
    static const int kStops[][3] = {
        {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
    // Maps 20 to 55 dB-Hz onto 0 to 4 and clamps outside that range. Example: 40 dB-Hz gives
    // 20/35·4 ≈ 2.29, which is 29% of the way from stop 2 to stop 3.
    const double f = std::clamp((cnr - 20) / 35, 0.0, 1.0) * 4;
    // Capping i at 3 keeps f = 4 (55 dB-Hz and above) on the last segment with r = 1, instead of
    // reading past the table.
    const auto i = std::min(static_cast<int>(f), 3);
    const double r = f - i;
    int c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = static_cast<int>(std::lround(kStops[i][k] + (kStops[i + 1][k] - kStops[i][k]) * r));
    }
    return utils::Sprintf("#%.2x%.2x%.2x", c[0], c[1], c[2]);
}

// One 9-unit row per satellite and signal key in h.cnr, so the SVG height grows with the number of
// keys. Bins without data leave the grey band showing.
std::string HeatStrip(const gnss::StatsHistory& h) {
    constexpr double kRow = 9;
    const double rows = static_cast<double>(h.cnr.size());
    const double height = kTop + rows * kRow + kBottom + 24;
    std::string o;
    utils::AppendSprintf(o,
                         "<svg data-plot=\"cnr\" viewBox=\"0 0 %g %s\" role=\"img\" "
                         "aria-label=\"CNR per satellite and signal\">\n"
                         "<title>CNR per satellite and signal</title>\n",
                         kW, N(height));
    // Width of one bin. Runs of bins are drawn as multiples of it.
    const double bw = kPw / static_cast<double>(h.bins);
    size_t r = 0;
    for (const auto& [key, v] : h.cnr) {
        const double y = kTop + static_cast<double>(r) * kRow;
        const std::string label =
            gnss::GetPrnStrCode(key.prn, key.sys) + " " + gnss::GetSignCode(key.sys, key.sig - 1);
        utils::AppendSprintf(
            o,
            "<g class=\"series\" data-series=\"%s\"><rect class=\"band\" "
            "x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>"
            "<text class=\"small\" x=\"%s\" y=\"%s\" text-anchor=\"end\">%s</text>",
            Esc(label), N(kLeft), N(y), N(kPw), N(kRow - 1), N(kLeft - 4), N(y + kRow - 2),
            Esc(label));
        // Runs of equal colour (1 dB-Hz steps) become one rectangle.
        size_t b = 0;
        while (b < v.size() && b < h.bins) {
            if (v[b].n == 0) {
                ++b;
                continue;
            }
            // The mean is rounded to whole dB-Hz before comparing. Example: means 41.2, 40.8 and
            // 41.4 all round to 41 and become one rectangle three bins wide.
            const double q = std::round(v[b].sum / v[b].n);
            size_t e = b + 1;
            while (e < v.size() && e < h.bins && v[e].n > 0 && std::round(v[e].sum / v[e].n) == q) {
                ++e;
            }
            utils::AppendSprintf(o,
                                 "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" "
                                 "fill=\"%s\"/>",
                                 N(kLeft + static_cast<double>(b) * bw), N(y),
                                 utils::Sprintf("%.2f", static_cast<double>(e - b) * bw),
                                 N(kRow - 1), CnrColour(q));
            b = e;
        }
        o += "</g>\n";
        ++r;
    }
    TimeAxis(o, h, kTop, rows * kRow);
    // Colour key.
    const double ky = kTop + rows * kRow + kBottom + 4;
    // 36 swatches of 5 units cover 20 to 55 dB-Hz across 180 units. That is why the "55 dB-Hz"
    // label is anchored at kLeft + 180.
    for (int i = 0; i < 36; ++i) {
        utils::AppendSprintf(o, "<rect x=\"%s\" y=\"%s\" width=\"5\" height=\"10\" fill=\"%s\"/>",
                             N(kLeft + i * 5), N(ky), CnrColour(20 + i));
    }
    utils::AppendSprintf(o,
                         "\n<text x=\"%s\" y=\"%s\">20</text><text x=\"%s\" y=\"%s\" "
                         "text-anchor=\"end\">55 dB-Hz</text><text x=\"%s\" y=\"%s\">mean CNR per "
                         "point; light grey: not tracked</text>\n",
                         N(kLeft), N(ky + 20), N(kLeft + 180), N(ky + 20), N(kLeft + 196),
                         N(ky + 9));
    o += "</svg>\n";
    return o;
}

// One strip per message number, each on its own scale (message rates differ a hundredfold): the
// epochs per second over a window of at least the nominal interval, and the nominal rate dashed.
std::string RateStrips(const gnss::StatsHistory& h, const gnss::StatsFigures& f) {
    constexpr double kRow = 30, kGap = 6;
    const double rows = static_cast<double>(h.epochs.size());
    const double height = kTop + rows * (kRow + kGap) + kBottom;
    const double bin_s = h.BinSeconds();
    std::string o;
    utils::AppendSprintf(o,
                         "<svg data-plot=\"rate\" viewBox=\"0 0 %g %s\" role=\"img\" "
                         "aria-label=\"Epochs per second of each message number\">\n"
                         "<title>Epochs per second of each message number</title>\n",
                         kW, N(height));
    size_t r = 0;
    for (const auto& [id, v] : h.epochs) {
        double nominal_s = 0;
        for (const auto& m : f.msgs) {
            // A message number missing from the totals keeps nominal_s = 0. That gives a one-bin
            // window and no dashed line.
            if (m.msgid == id) nominal_s = m.nominal_s;
        }
        // Window length in bins. Example: a nominal 30 s with 10 s bins gives k = 3; the 1e-9
        // stops a ratio like 3.0000001 from rounding up to 4. A nominal interval no longer than
        // one bin gives k = 1.
        const size_t k = nominal_s > bin_s
                             ? static_cast<size_t>(std::ceil(nominal_s / bin_s - 1e-9))
                             : size_t{1};
        std::vector<double> rate(h.bins, 0);
        double sum = 0, vmax = 0;
        for (size_t b = 0; b < h.bins; ++b) {
            // Sliding sum: bin b is added and bin b-k dropped. Early bins divide by the b+1 bins
            // that exist so far. Example: epochs [1,0,0,1,...] with k = 3 and 10 s bins give 1/30
            // per second at b = 2, which is exactly the nominal rate.
            sum += b < v.size() ? v[b] : 0;
            if (b >= k) sum -= k <= b && b - k < v.size() ? v[b - k] : 0;
            const size_t n = std::min(b + 1, k);
            rate[b] = sum / (static_cast<double>(n) * bin_s);
        }
        // Drawn once a window is full, and without the last bin, which the end of the stream cut
        // short; a short stream is drawn whole.
        const bool whole = h.bins < k + 2;
        // Starts at the first full window (bin k-1) and stops before the last bin. When bins < k+2
        // that would leave almost nothing, so the whole row is drawn.
        const size_t from = whole ? 0 : k - 1;
        const size_t to = whole ? h.bins : h.bins - 1;
        for (size_t b = from; b < to; ++b) vmax = std::max(vmax, rate[b]);
        const double nominal_rate = nominal_s > 0 ? 1 / nominal_s : 0;
        // The top is at least 1.25 times the nominal rate, so the dashed line sits at or below 80%
        // of the row. The 1e-9 keeps Y from dividing by zero on an all-zero row.
        const double top = std::max({vmax, nominal_rate * 1.25, 1e-9});
        const double y0 = kTop + static_cast<double>(r) * (kRow + kGap);
        const auto Y = [&](double x) { return y0 + kRow - x / top * kRow; };
        // Colours cycle every seven rows.
        const char* colour = kSeriesColours[r % 7];
        utils::AppendSprintf(o,
                             "<g class=\"series\" data-series=\"%d\"><rect class=\"band\" "
                             "x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>"
                             "<text x=\"%s\" y=\"%s\" text-anchor=\"end\">%d</text>"
                             "<text x=\"%s\" y=\"%s\">%s</text>",
                             id, N(kLeft), N(y0), N(kPw), N(kRow), N(kLeft - 6),
                             N(y0 + kRow / 2 + 4), id, N(kW - kRight + 8), N(y0 + kRow / 2 + 4),
                             Esc(gnss::RateText(nominal_s)));
        if (nominal_rate > 0) {
            utils::AppendSprintf(o,
                                 "<line class=\"nominal\" x1=\"%s\" y1=\"%s\" x2=\"%s\" "
                                 "y2=\"%s\"/>",
                                 N(kLeft), N(Y(nominal_rate)), N(kLeft + kPw), N(Y(nominal_rate)));
        }
        std::string d;
        for (size_t b = from; b < to; ++b) {
            utils::AppendSprintf(d, "%s%s %s", b == from ? "M" : "L", N(X(b, h.bins)),
                                 N(Y(rate[b])));
        }
        utils::AppendSprintf(o, "<path d=\"%s\" stroke=\"%s\"/></g>\n", d, colour);
        ++r;
    }
    TimeAxis(o, h, kTop, rows * (kRow + kGap) - kGap);
    o += "</svg>\n";
    return o;
}

// Both texts are escaped here. A bad card gets the class that draws the orange border and coloured
// value.
std::string Card(const std::string& label, const std::string& value, bool bad = false) {
    return utils::Sprintf(
        "<div class=\"card%s\"><div class=\"v\">%s</div><div class=\"l\">%s</div></div>\n",
        bad ? " bad" : "", Esc(value), Esc(label));
}

// Lists per-message gaps first, then CRC failures, skipped bytes, outages, odd epochs and clock
// steps, each only when present.
std::string Findings(const gnss::StatsFigures& f, const std::vector<gnss::Outage>& outages) {
    std::vector<std::string> items;
    uint64_t gaps = 0, missing = 0;
    for (const auto& m : f.msgs) {
        if (m.gaps == 0) continue;
        gaps += m.gaps;
        missing += m.missing;
        items.push_back(utils::Sprintf("%d (%s): %d gap%s, %d missing epoch%s at %s", m.msgid,
                                       MsgName(m.msgid), m.gaps, m.gaps == 1 ? "" : "s", m.missing,
                                       m.missing == 1 ? "" : "s", gnss::RateText(m.nominal_s)));
    }
    // The all-clear line is put first, and only when there was at least one message number and no
    // gaps at all.
    if (gaps == 0 && !f.msgs.empty()) {
        items.insert(items.begin(),
                     "Every message number arrived at its nominal rate without a gap.");
    }
    if (f.crc_failures > 0) {
        items.push_back(utils::Sprintf("%d frames failed their CRC check.", f.crc_failures));
    }
    if (f.skipped_bytes > 0) {
        items.push_back(
            utils::Sprintf("%d bytes were not part of any good frame.", f.skipped_bytes));
    }
    for (const auto& g : outages) {
        items.push_back(
            utils::Sprintf("Outage: no data from %s for %s%s.", DateTime(g.start),
                           DurationText(std::chrono::duration<double>(g.duration).count()),
                           g.open ? " (still silent at the end)" : ""));
    }
    if (f.odd_epochs > 0) {
        items.push_back(utils::Sprintf(
            "%d MSM epochs lay far off the stream's time and were left out of rates and plots.",
            f.odd_epochs));
    }
    if (f.clock_steps > 0) {
        items.push_back(utils::Sprintf(
            "The system clock stepped %d times; latency windows restarted there.", f.clock_steps));
    }
    std::string o = "<ul class=\"findings\">\n";
    // Each finding is escaped as a whole, so message names and times built above need no escaping
    // of their own.
    for (const auto& i : items) o += "<li>" + Esc(i) + "</li>\n";
    return o + "</ul>\n";
}

// Section ids run s1, s2 and so on from index. Tables are always written; the plots only when the
// history has bins.
void Section(std::string& o, const ReportSection& s, size_t index) {
    const gnss::StatsFigures f = s.stats->Total();
    const gnss::StatsHistory& h = s.stats->History();
    // A stream without a start time reports a span of 0 s instead of subtracting from a zero time.
    const double span_s =
        f.start.IsZero() ? 0 : std::chrono::duration<double>(f.end.Sub(f.start)).count();
    utils::AppendSprintf(o, "<section id=\"s%d\">\n<h2>%s</h2>\n", index, Esc(s.name));
    utils::AppendSprintf(o, "<p class=\"span\">%s &ndash; %s (%s)</p>\n", DateTime(f.start),
                         DateTime(f.end), Esc(DurationText(span_s)));
    uint64_t gaps = 0, missing = 0;
    for (const auto& m : f.msgs) {
        gaps += m.gaps;
        missing += m.missing;
    }
    o += "<div class=\"cards\">\n";
    o += Card("bytes read", utils::Sprintf("%d", s.bytes));
    o += Card("good frames", utils::Sprintf("%d", f.frames));
    o += Card("message numbers", utils::Sprintf("%d", f.msgs.size()));
    o += Card("constellations", utils::Sprintf("%d", f.systems.size()));
    o += Card("gaps / missing epochs", utils::Sprintf("%d / %d", gaps, missing), gaps > 0);
    o += Card("CRC failures", utils::Sprintf("%d", f.crc_failures), f.crc_failures > 0);
    o += Card("bytes skipped", utils::Sprintf("%d", f.skipped_bytes), f.skipped_bytes > 0);
    o += Card("outages", utils::Sprintf("%d", s.stats->Outages().size()),
              !s.stats->Outages().empty());
    o += "</div>\n";
    o += Findings(f, s.stats->Outages());

    // Station.
    o += "<h3>Station</h3>\n";
    if (s.stations.empty() && s.descriptors.empty()) {
        o += "<p class=\"note\">The stream carried no station message (1005, 1006, 1033).</p>\n";
    }
    if (!s.stations.empty()) {
        o += "<table><thead><tr><th>station</th><th>message</th><th>X (m)</th><th>Y (m)</th>"
             "<th>Z (m)</th><th>latitude (&deg;)</th><th>longitude (&deg;)</th>"
             "<th>height (m)</th></tr></thead><tbody>\n";
        for (const auto& st : s.stations) {
            utils::AppendSprintf(o,
                                 "<tr><td>%d</td><td>%d</td><td>%.4f</td><td>%.4f</td>"
                                 "<td>%.4f</td><td>%.8f</td><td>%.8f</td><td>%.4f</td></tr>\n",
                                 st.sta.StaId, st.msgid, st.sta.X, st.sta.Y, st.sta.Z, st.lat_deg,
                                 st.lon_deg, st.height_m);
        }
        o += "</tbody></table>\n";
    }
    if (!s.descriptors.empty()) {
        o += "<table><thead><tr><th>station</th><th>antenna</th><th>setup</th>"
             "<th>antenna serial</th><th>receiver</th><th>firmware</th>"
             "<th>receiver serial</th></tr></thead><tbody>\n";
        for (const auto& d : s.descriptors) {
            utils::AppendSprintf(o,
                                 "<tr><td>%d</td><td>%s</td><td>%d</td><td>%s</td><td>%s</td>"
                                 "<td>%s</td><td>%s</td></tr>\n",
                                 d.StaId, Esc(d.AntDescriptor), d.AntSetupId, Esc(d.AntSerialNo),
                                 Esc(d.RcvType), Esc(d.RcvFirmware), Esc(d.RcvSerialNo));
        }
        o += "</tbody></table>\n";
    }

    // Inventory.
    o += "<h3>Messages</h3>\n<table><thead><tr><th>message</th><th>content</th><th>frames</th>"
         "<th>bytes</th><th>epochs</th><th>rate</th><th>gaps</th><th>missing</th>"
         "<th>latency min / median / p95 / max (ms)</th></tr></thead><tbody>\n";
    for (const auto& m : f.msgs) {
        std::string lat = "&ndash;";
        if (m.latency.n > 0) {
            lat = utils::Sprintf("%.0f / %.0f / %.0f / %.0f", m.latency.min_ms, m.latency.median_ms,
                                 m.latency.p95_ms, m.latency.max_ms);
        }
        utils::AppendSprintf(o,
                             "<tr><td>%d</td><td>%s</td><td>%d</td><td>%d</td><td>%d</td>"
                             "<td>%s</td><td%s>%d</td><td>%d</td><td>%s</td></tr>\n",
                             m.msgid, Esc(MsgName(m.msgid)), m.frames, m.bytes, m.epochs,
                             Esc(gnss::RateText(m.nominal_s)), m.gaps > 0 ? " class=\"bad\"" : "",
                             m.gaps, m.missing, lat);
    }
    o += "</tbody></table>\n";
    if (!f.systems.empty()) {
        o += "<table><thead><tr><th>constellation</th><th>epochs</th>"
             "<th>satellites per epoch (max)</th><th>satellites seen</th>"
             "<th>mean CNR per signal (dB-Hz)</th></tr></thead><tbody>\n";
        for (const auto& y : f.systems) {
            std::string sats, cnr;
            for (int prn = 1; prn <= 64; ++prn) {
                // PRN 1 sits in the most significant bit of the mask: prn 1 tests bit 63 and prn
                // 64 tests bit 0.
                if ((y.sat_mask >> (64 - prn)) & 1u) {
                    sats += (sats.empty() ? "" : " ") +
                            gnss::GetPrnStrCode(static_cast<uint8_t>(prn), y.sys);
                }
            }
            for (const auto& c : y.cnr) {
                cnr += utils::Sprintf("%s%s %.1f", cnr.empty() ? "" : ", ",
                                      gnss::GetSignCode(y.sys, c.sig - 1), c.mean_dbhz);
            }
            utils::AppendSprintf(o,
                                 "<tr><td><span class=\"sw\" style=\"color:%s\">&#9632;</span> %s"
                                 "</td><td>%d</td><td>%.1f (%d)</td><td class=\"sats\">%s</td>"
                                 "<td>%s</td></tr>\n",
                                 SysColour(y.sys), gnss::NaviSysName(y.sys), y.epochs, y.sats_mean,
                                 y.sats_max, Esc(sats), cnr.empty() ? "&ndash;" : Esc(cnr));
        }
        o += "</tbody></table>\n";
    }

    // Without bins every plot would divide by zero width, so the section ends here after its
    // tables.
    if (h.bins == 0) {
        o += "<p class=\"note\">No epoch time was found, so there is nothing to plot.</p>\n";
        o += "</section>\n";
        return;
    }
    o += "<h3>Message rate</h3>\n<figure>\n";
    o += RateStrips(h, f);
    o += "<figcaption>Epochs per second of each message number (several frames of one MSM epoch "
         "count once), over a window of at least its nominal interval; the dashed line is the "
         "nominal rate. A dip is a gap; a line at zero, a message that stopped.</figcaption>\n"
         "</figure>\n";

    // Latency.
    o += "<h3>Latency</h3>\n";
    if (h.latency_ms.empty()) {
        o += "<p class=\"note\">Latency needs arrival times, which only a live source has; a file "
             "has none.</p>\n";
    } else {
        std::vector<Series> lat;
        size_t i = 0;
        for (const auto& [id, v] : h.latency_ms) {
            // The key and legend label are both the message number. Colour cycles every seven
            // series and the dash pattern changes with each further seven.
            Series ser{std::to_string(id), std::to_string(id), kSeriesColours[i % 7],
                       kDashes[i / 7 % 4], std::vector<double>(h.bins, kNaN)};
            for (size_t b = 0; b < v.size() && b < h.bins; ++b) {
                // Mean of the bin. Bins with no samples stay NaN and break the line.
                if (v[b].n > 0) ser.v[b] = v[b].sum / v[b].n;
            }
            lat.push_back(std::move(ser));
            ++i;
        }
        o += "<figure>\n";
        o += LinePlot("latency", "Mean latency of each MSM message", "ms", h, lat);
        o += "<figcaption>Arrival time minus the epoch time in UTC, averaged per point."
             "</figcaption>\n</figure>\n";
    }

    // Satellites.
    if (!h.sats.empty()) {
        std::vector<Series> sats;
        for (const auto& [sys, v] : h.sats) {
            Series ser{std::string(gnss::NaviSysName(sys)), std::string(gnss::NaviSysName(sys)),
                       SysColour(sys), "", std::vector<double>(h.bins, kNaN)};
            for (size_t b = 0; b < v.size() && b < h.bins; ++b) {
                if (v[b].n > 0) ser.v[b] = v[b].sum / v[b].n;
            }
            sats.push_back(std::move(ser));
        }
        o += "<h3>Satellites</h3>\n<figure>\n";
        o += LinePlot("satellites", "Satellites per epoch of each constellation", "satellites", h,
                      sats);
        o += "<figcaption>Satellites per epoch of each constellation, averaged per point; a break "
             "in a line is time without an epoch of that constellation.</figcaption>\n</figure>\n";
    }
    if (!h.cnr.empty()) {
        o += "<h3>Signal strength</h3>\n<figure>\n";
        o += HeatStrip(h);
        o += "<figcaption>Carrier-to-noise ratio of each satellite and signal over time. Weak "
             "signals are dark, strong ones bright.</figcaption>\n</figure>\n";
    }
    o += "</section>\n";
}

// Under print, each section starts a new page and figures and tables are kept unbroken.
const char kStyle[] = R"(
body{font-family:system-ui,"Segoe UI","DejaVu Sans",Arial,sans-serif;color:#1a1a1a;background:#fff;
margin:0 auto;max-width:1100px;padding:16px 24px;line-height:1.4}
h1{font-size:1.5em;margin:0 0 4px}h2{font-size:1.25em;border-bottom:2px solid #0072B2;
padding-bottom:2px;margin-top:28px}h3{font-size:1.05em;margin:20px 0 6px}
.meta,.span,.note,figcaption{color:#444;font-size:.9em}
.cards{display:flex;flex-wrap:wrap;gap:8px;margin:10px 0}
.card{border:1px solid #bbb;border-radius:4px;padding:6px 12px;min-width:110px}
.card .v{font-size:1.25em;font-weight:600}.card .l{font-size:.8em;color:#444}
.card.bad{border-color:#D55E00;border-width:2px}.card.bad .v,td.bad{color:#A33C00;font-weight:600}
table{border-collapse:collapse;margin:6px 0 10px;font-size:.88em}
th,td{border:1px solid #ccc;padding:3px 8px;text-align:right;vertical-align:top}
th{background:#eef3f8}td:nth-child(2){text-align:left}td.sats{text-align:left;max-width:380px}
.sw{font-size:1.2em}
figure{margin:6px 0 14px}svg{width:100%;height:auto;display:block;font-size:11px}
svg text{fill:#1a1a1a}svg .small{font-size:8px}
svg path{fill:none;stroke-width:1.8;stroke-linejoin:round}
svg .grid{stroke:#ddd;stroke-width:1}svg .axis{stroke:#555;stroke-width:1}
svg .band{fill:#f0f0f0}svg .nominal{stroke:#777;stroke-width:1;stroke-dasharray:4 3}
@media print{body{max-width:none;padding:0}section{break-before:page}figure,table{break-inside:avoid}
.card{border-color:#888}}
@page{margin:12mm}
)";

}  // namespace

// The title names the input only when there is exactly one section.
std::string RenderReport(const std::vector<ReportSection>& sections, const utils::Time& generated) {
    std::string title = "Stream health";
    if (sections.size() == 1) title += ": " + sections[0].name;
    std::string o =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    utils::AppendSprintf(o, "<title>%s</title>\n<style>%s</style>\n</head>\n<body>\n", Esc(title),
                         kStyle);
    utils::AppendSprintf(o,
                         "<h1>%s</h1>\n<p class=\"meta\">Report made %s by ntripwatch's "
                         "rtcmscan. Times are UTC (GNSS times converted with their leap "
                         "seconds); rates and gaps come from the epoch times in the stream."
                         "</p>\n",
                         Esc(title), DateTime(generated));
    // An empty list still gives a valid page, with a note in place of sections.
    if (sections.empty()) o += "<p class=\"note\">No input could be read.</p>\n";
    for (size_t i = 0; i < sections.size(); ++i) Section(o, sections[i], i + 1);
    o += "</body>\n</html>\n";
    return o;
}

bool WriteReportFile(const std::string& path, const std::vector<ReportSection>& sections,
                     const std::string& tool) {
    // The page is rendered before the file is opened, so an unwritable path costs the render but
    // leaves no partial file from a failed render.
    const std::string doc = RenderReport(sections, utils::Time::NowUTC());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", tool.c_str(), path.c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(doc.data(), 1, doc.size(), f) == doc.size();
    // errno is saved right after fwrite because fclose may change it. A short write then reports
    // the write's error, and otherwise fclose's error is reported.
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "%s: %s: %s\n", tool.c_str(), path.c_str(),
                     std::strerror(ok ? errno : err));
        // Failures are reported on stderr as "tool: path: reason", and the caller only sees false.
        return false;
    }
    return true;
}

}  // namespace health
