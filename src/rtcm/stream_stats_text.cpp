#include "rtcm/stream_stats_text.hpp"

#include <charconv>
#include <cmath>

#include "rtcm/sat_sig_naming.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/json_builder.hpp"

namespace gnss {
namespace {

std::string JsonStr(std::string_view s) { return "\"" + utils::EscapeJsonStrSimple(s) + "\""; }

// Rounded to a tenth of a millisecond: the samples are floats.
std::string Ms(double v) { return utils::Sprintf("%g", std::round(v * 10) / 10); }

std::string SigCode(uint8_t sys, uint8_t sig) {
    const std::string code = GetSignCode(sys, sig - 1);
    return code.empty() ? utils::Sprintf("(%.2d)", sig) : code;
}

// A block of -stats is written for every few seconds of a capture that may span days: its lines
// are put together with these rather than the general formatter, which would cost more than
// gathering the figures. Each writes what the printf verb in its comment would.

// "%*d"
template <class Int>
void PutInt(std::string& o, Int v, int width = 0) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    const auto n = static_cast<int>(r.ptr - b);
    if (n < width) o.append(static_cast<size_t>(width - n), ' ');
    o.append(b, r.ptr);
}

// "%.*d": at least `digits` digits, zeros in front
void PutDigits(std::string& o, int v, int digits) {
    char b[16];
    const auto r = std::to_chars(b, b + sizeof b, v);
    const auto n = static_cast<int>(r.ptr - b);
    if (v >= 0 && n < digits) o.append(static_cast<size_t>(digits - n), '0');
    o.append(b, r.ptr);
}

// "%.1f" or "%.2f"
void PutFixed(std::string& o, double v, int prec) {
    // A figure of everyday size, not near a rounding tie, is rounded from its scaled value: below
    // 2^32 the product is off the exact one by less than 5e-7, so it lies on the same side of
    // the tie. Ties, signs and the unusual go to to_chars, which rounds the exact binary value.
    const uint64_t unit = prec == 1 ? 10 : 100;
    const double x = v * static_cast<double>(unit);
    if (!std::signbit(v) && x < 4294967296.0) {
        const double whole = std::floor(x);
        const double frac = x - whole;
        if (std::abs(frac - 0.5) > 1e-6) {
            const auto q = static_cast<uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
            PutInt(o, q / unit);
            o += '.';
            const uint64_t f = q % unit;
            if (unit == 100 && f < 10) o += '0';
            PutInt(o, f);
            return;
        }
    }
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, prec);
    if (!std::isfinite(v) || r.ec != std::errc()) {
        utils::AppendSprintf(o, prec == 1 ? "%.1f" : "%.2f", v);
        return;
    }
    o.append(b, r.ptr);
}

// "%*s" (width > 0) and "%-*s" (width < 0) of ASCII text
void PutPadded(std::string& o, std::string_view s, int width) {
    const auto pad = static_cast<size_t>(std::abs(width)) > s.size()
                         ? static_cast<size_t>(std::abs(width)) - s.size()
                         : 0;
    if (width > 0) o.append(pad, ' ');
    o += s;
    if (width < 0) o.append(pad, ' ');
}

// "%.4d-%.2d-%.2d" and "%.2d:%.2d:%.2d"
void PutDate(std::string& o, const utils::Time::Fields& b) {
    PutDigits(o, b.year, 4);
    o += '-';
    PutDigits(o, b.month, 2);
    o += '-';
    PutDigits(o, b.day, 2);
}
void PutClock(std::string& o, const utils::Time::Fields& b) {
    PutDigits(o, b.hour, 2);
    o += ':';
    PutDigits(o, b.minute, 2);
    o += ':';
    PutDigits(o, b.second, 2);
}

std::string Clock(const utils::Time& t) {
    std::string s;
    PutClock(s, t.UTC().Broken());
    return s;
}

void PutSpan(std::string& o, const StatsFigures& f) {
    if (f.start.IsZero()) {
        o += "(no time)";
        return;
    }
    const auto a = f.start.UTC().Broken();
    const auto b = f.end.UTC().Broken();
    PutDate(o, a);
    o += ' ';
    PutClock(o, a);
    o += " .. ";
    if (a.year != b.year || a.month != b.month || a.day != b.day) {
        PutDate(o, b);
        o += ' ';
    }
    PutClock(o, b);
    o += " UTC";
}

std::string Seconds(std::chrono::nanoseconds d) {
    return utils::Sprintf("%g", std::chrono::duration<double>(d).count());
}

}  // namespace

std::string_view NaviSysName(uint8_t sys) {
    static const char* const kNames[] = {"unknown", "GPS",  "GLONASS", "Galileo",
                                         "SBAS",    "QZSS", "BeiDou"};
    return sys < 7 ? kNames[sys] : "unknown";
}

std::string RateText(double nominal_s) {
    if (nominal_s <= 0) return "-";
    if (nominal_s <= 1.0) return utils::Sprintf("%g Hz", std::round(10.0 / nominal_s) / 10);
    return utils::Sprintf("%g s", std::round(nominal_s * 10) / 10);
}

std::string IsoUtc(const utils::Time& t) {
    if (t.IsZero()) return "";
    const auto b = t.UTC().Broken();
    std::string s = utils::Sprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", b.year, b.month, b.day, b.hour,
                                   b.minute, b.second);
    const int64_t ms = ((t.UnixNano() % 1000000000 + 1000000000) % 1000000000) / 1000000;
    if (ms != 0) utils::AppendSprintf(s, ".%.3d", ms);
    return s + "Z";
}

std::string StatsText(const StatsFigures& f, std::string_view heading) {
    std::string o;
    o.reserve(256 + 80 * (f.msgs.size() + f.systems.size()));
    o += heading;
    o += ' ';
    PutSpan(o, f);
    o += ": frames ";
    PutInt(o, f.frames);
    o += ", bytes ";
    PutInt(o, f.bytes);
    o += ", CRC failures ";
    PutInt(o, f.crc_failures);
    o += ", bytes skipped ";
    PutInt(o, f.skipped_bytes);
    if (f.odd_epochs > 0) {
        o += ", epochs out of sequence ";
        PutInt(o, f.odd_epochs);
    }
    o += '\n';
    if (!f.msgs.empty()) {
        o += "msgid  frames    bytes  epochs     rate   gaps missing  latency ms "
             "min/median/p95/max\n";
    }
    // Most message numbers share a rate.
    double rate_of = -1;
    std::string rate;
    for (const auto& m : f.msgs) {
        if (m.nominal_s != rate_of) {
            rate_of = m.nominal_s;
            rate = RateText(rate_of);
        }
        // "%5d %7d %8d %7d %8s %6d %7d  "
        PutInt(o, int{m.msgid}, 5);
        o += ' ';
        PutInt(o, m.frames, 7);
        o += ' ';
        PutInt(o, m.bytes, 8);
        o += ' ';
        PutInt(o, m.epochs, 7);
        o += ' ';
        PutPadded(o, rate, 8);
        o += ' ';
        PutInt(o, m.gaps, 6);
        o += ' ';
        PutInt(o, m.missing, 7);
        o += "  ";
        if (m.latency.n == 0) {
            o += "-\n";
        } else {
            utils::AppendSprintf(o, "%s/%s/%s/%s\n", Ms(m.latency.min_ms), Ms(m.latency.median_ms),
                                 Ms(m.latency.p95_ms), Ms(m.latency.max_ms));
        }
    }
    for (const auto& s : f.systems) {
        // "%-8s epochs %d, satellites %.1f (max %d), signals %.1f (max %d), CNR "
        PutPadded(o, NaviSysName(s.sys), -8);
        o += " epochs ";
        PutInt(o, s.epochs);
        o += ", satellites ";
        PutFixed(o, s.sats_mean, 1);
        o += " (max ";
        PutInt(o, s.sats_max);
        o += "), signals ";
        PutFixed(o, s.sigs_mean, 1);
        o += " (max ";
        PutInt(o, s.sigs_max);
        o += "), CNR ";
        if (s.cnr.empty()) {
            o += "-";
        } else {
            PutFixed(o, s.cnr_mean, 1);  // "%.1f dB-Hz:"
            o += " dB-Hz:";
            for (const auto& c : s.cnr) {
                o += ' ';  // " %s %.1f"
                o += SigCode(s.sys, c.sig);
                o += ' ';
                PutFixed(o, c.mean_dbhz, 1);
            }
        }
        o += '\n';
    }
    if (!f.outages.empty() || f.clock_steps > 0) {
        utils::AppendSprintf(o, "stream   outages %d", f.outages.size());
        for (const auto& g : f.outages) {
            utils::AppendSprintf(o, ", %s for %s s%s", Clock(g.start), Seconds(g.duration),
                                 g.open ? " (still silent)" : "");
        }
        utils::AppendSprintf(o, "; clock steps %d\n", f.clock_steps);
    }
    return o;
}

std::string StatsJson(const StatsFigures& f, std::string_view file) {
    std::string o = "{";
    if (!file.empty()) o += "\"file\":" + JsonStr(file) + ",";
    utils::AppendSprintf(o,
                         "\"start\":%s,\"end\":%s,\"frames\":%d,\"bytes\":%d,\"crc_failures\":%d,"
                         "\"skipped_bytes\":%d,\"odd_epochs\":%d,\"clock_steps\":%d,\"outages\":[",
                         JsonStr(IsoUtc(f.start)), JsonStr(IsoUtc(f.end)), f.frames, f.bytes,
                         f.crc_failures, f.skipped_bytes, f.odd_epochs, f.clock_steps);
    const char* sep = "";
    for (const auto& g : f.outages) {
        utils::AppendSprintf(o, "%s{\"start\":%s,\"seconds\":%s,\"open\":%t}", sep,
                             JsonStr(IsoUtc(g.start)), Seconds(g.duration), g.open);
        sep = ",";
    }
    o += "],\"messages\":[";
    sep = "";
    for (const auto& m : f.msgs) {
        // "%s{\"msgid\":%d,\"frames\":%d,\"bytes\":%d,\"epochs\":%d,\"nominal_s\":%g,\"gaps\":%d,
        // \"missing\":%d"
        o += sep;
        o += "{\"msgid\":";
        PutInt(o, int{m.msgid});
        o += ",\"frames\":";
        PutInt(o, m.frames);
        o += ",\"bytes\":";
        PutInt(o, m.bytes);
        o += ",\"epochs\":";
        PutInt(o, m.epochs);
        utils::AppendSprintf(o, ",\"nominal_s\":%g", m.nominal_s);
        o += ",\"gaps\":";
        PutInt(o, m.gaps);
        o += ",\"missing\":";
        PutInt(o, m.missing);
        if (m.latency.n > 0) {
            utils::AppendSprintf(o,
                                 ",\"latency_ms\":{\"n\":%d,\"min\":%s,\"median\":%s,\"p95\":%s,"
                                 "\"max\":%s}",
                                 m.latency.n, Ms(m.latency.min_ms), Ms(m.latency.median_ms),
                                 Ms(m.latency.p95_ms), Ms(m.latency.max_ms));
        }
        o += "}";
        sep = ",";
    }
    o += "],\"constellations\":[";
    sep = "";
    for (const auto& s : f.systems) {
        // "%s{\"name\":%s,\"epochs\":%d,\"satellites_mean\":%.2f,\"satellites_max\":%d,
        // \"signals_mean\":%.2f,\"signals_max\":%d,\"satellites\":["
        o += sep;
        o += "{\"name\":";
        o += JsonStr(NaviSysName(s.sys));
        o += ",\"epochs\":";
        PutInt(o, s.epochs);
        o += ",\"satellites_mean\":";
        PutFixed(o, s.sats_mean, 2);
        o += ",\"satellites_max\":";
        PutInt(o, s.sats_max);
        o += ",\"signals_mean\":";
        PutFixed(o, s.sigs_mean, 2);
        o += ",\"signals_max\":";
        PutInt(o, s.sigs_max);
        o += ",\"satellites\":[";
        const char* s2 = "";
        for (int prn = 1; prn <= 64; ++prn) {
            if ((s.sat_mask >> (64 - prn)) & 1u) {
                o += s2 + JsonStr(GetPrnStrCode(static_cast<uint8_t>(prn), s.sys));
                s2 = ",";
            }
        }
        o += "],\"cnr_dbhz\":{";
        s2 = "";
        for (const auto& c : s.cnr) {
            o += s2;  // "%s%s:%.2f"
            o += JsonStr(SigCode(s.sys, c.sig));
            o += ':';
            PutFixed(o, c.mean_dbhz, 2);
            s2 = ",";
        }
        o += "}}";
        sep = ",";
    }
    o += "]}";
    return o;
}

}  // namespace gnss
