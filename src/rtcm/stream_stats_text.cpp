/*
 * Renders a StatsFigures, either one block or the whole run, as a plain-text report (StatsText) or
 * as a single JSON object (StatsJson). Small local helpers format times, durations, rates and
 * signal names for both writers. Times are broken down in UTC to whole seconds. IsoUtc adds
 * milliseconds only when they are nonzero and gives an empty string for a zero time. Both writers
 * walk messages, constellations and outages in the order the figures already hold them, and they
 * show latency only when it has samples.
 */
#include "rtcm/stream_stats_text.hpp"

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
    // SignalCnr.sig is 1..32 while GetSignCode takes the signal index from zero, hence sig - 1. A
    // signal without a known code is shown by its number, e.g. sig 7 gives "(07)".
    const std::string code = GetSignCode(sys, sig - 1);
    return code.empty() ? utils::Sprintf("(%.2d)", sig) : code;
}

std::string Clock(const utils::Time& t) {
    const auto b = t.UTC().Broken();
    return utils::Sprintf("%.2d:%.2d:%.2d", b.hour, b.minute, b.second);
}

std::string Date(const utils::Time& t) {
    const auto b = t.UTC().Broken();
    return utils::Sprintf("%.4d-%.2d-%.2d", b.year, b.month, b.day);
}

// A zero start means no stream time was known. The end date is repeated only when the span crosses
// midnight UTC, so a one-day span reads "date hh:mm:ss .. hh:mm:ss UTC".
std::string Span(const StatsFigures& f) {
    if (f.start.IsZero()) return "(no time)";
    std::string s = Date(f.start) + " " + Clock(f.start) + " .. ";
    if (Date(f.end) != Date(f.start)) s += Date(f.end) + " ";
    return s + Clock(f.end) + " UTC";
}

std::string Seconds(std::chrono::nanoseconds d) {
    return utils::Sprintf("%g", std::chrono::duration<double>(d).count());
}

}  // namespace

std::string_view NaviSysName(uint8_t sys) {
    static const char* const kNames[] = {"unknown", "GPS",  "GLONASS", "Galileo",
                                         "SBAS",    "QZSS", "BeiDou"};
    // Only codes 0..6 index the table. Any other code falls back to "unknown" instead of reading
    // past it.
    return sys < 7 ? kNames[sys] : "unknown";
}

// A nominal interval of 0 means fewer than two epochs. Intervals up to one second are shown as a
// rate rounded to 0.1 Hz, e.g. 0.2 s gives round(50) / 10 = "5 Hz". Longer ones are shown as
// seconds, e.g. 30 s gives "30 s".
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
    // C++ % keeps the sign of a negative count, so adding 1e9 and taking the remainder again keeps
    // the fraction in 0..999999999 for times before 1970. Example: -1500000000 ns gives
    // -500000000, then 500000000, then 500 ms.
    const int64_t ms = ((t.UnixNano() % 1000000000 + 1000000000) % 1000000000) / 1000000;
    if (ms != 0) utils::AppendSprintf(s, ".%.3d", ms);
    return s + "Z";
}

std::string StatsText(const StatsFigures& f, std::string_view heading) {
    std::string o;
    utils::AppendSprintf(o, "%s %s: frames %d, bytes %d, CRC failures %d, bytes skipped %d",
                         heading, Span(f), f.frames, f.bytes, f.crc_failures, f.skipped_bytes);
    if (f.odd_epochs > 0) utils::AppendSprintf(o, ", epochs out of sequence %d", f.odd_epochs);
    o += '\n';
    // The column heading is printed only when at least one message row follows.
    if (!f.msgs.empty()) {
        o += "msgid  frames    bytes  epochs     rate   gaps missing  latency ms "
             "min/median/p95/max\n";
    }
    for (const auto& m : f.msgs) {
        utils::AppendSprintf(o, "%5d %7d %8d %7d %8s %6d %7d  ", m.msgid, m.frames, m.bytes,
                             m.epochs, RateText(m.nominal_s), m.gaps, m.missing);
        // A file has no arrival times, so its messages have no latency samples and show "-".
        if (m.latency.n == 0) {
            o += "-\n";
        } else {
            utils::AppendSprintf(o, "%s/%s/%s/%s\n", Ms(m.latency.min_ms), Ms(m.latency.median_ms),
                                 Ms(m.latency.p95_ms), Ms(m.latency.max_ms));
        }
    }
    for (const auto& s : f.systems) {
        utils::AppendSprintf(o,
                             "%-8s epochs %d, satellites %.1f (max %d), signals %.1f (max %d), "
                             "CNR ",
                             NaviSysName(s.sys), s.epochs, s.sats_mean, s.sats_max, s.sigs_mean,
                             s.sigs_max);
        // An empty cnr list means no cell carried a CNR, so the mean is not printed.
        if (s.cnr.empty()) {
            o += "-";
        } else {
            utils::AppendSprintf(o, "%.1f dB-Hz:", s.cnr_mean);
            for (const auto& c : s.cnr) {
                utils::AppendSprintf(o, " %s %.1f", SigCode(s.sys, c.sig), c.mean_dbhz);
            }
        }
        o += '\n';
    }
    // The stream line appears only when there was an outage or a clock step, so a file report
    // normally leaves it out.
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
    // The "file" key is written only when a name is given.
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
        utils::AppendSprintf(o,
                             "%s{\"msgid\":%d,\"frames\":%d,\"bytes\":%d,\"epochs\":%d,"
                             "\"nominal_s\":%g,\"gaps\":%d,\"missing\":%d",
                             sep, m.msgid, m.frames, m.bytes, m.epochs, m.nominal_s, m.gaps,
                             m.missing);
        // Without samples the latency_ms object is left out rather than written as zeros.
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
        utils::AppendSprintf(o,
                             "%s{\"name\":%s,\"epochs\":%d,\"satellites_mean\":%.2f,"
                             "\"satellites_max\":%d,\"signals_mean\":%.2f,\"signals_max\":%d,"
                             "\"satellites\":[",
                             sep, JsonStr(NaviSysName(s.sys)), s.epochs, s.sats_mean, s.sats_max,
                             s.sigs_mean, s.sigs_max);
        const char* s2 = "";
        // In DF394 order satellite 1 is the most significant bit, so satellite p is bit 64 - p.
        // With p in 1..64 the shift stays within 0..63.
        for (int prn = 1; prn <= 64; ++prn) {
            if ((s.sat_mask >> (64 - prn)) & 1u) {
                o += s2 + JsonStr(GetPrnStrCode(static_cast<uint8_t>(prn), s.sys));
                s2 = ",";
            }
        }
        o += "],\"cnr_dbhz\":{";
        s2 = "";
        for (const auto& c : s.cnr) {
            // Signal codes become the object's keys, each mapped to its mean CNR with two
            // decimals.
            utils::AppendSprintf(o, "%s%s:%.2f", s2, JsonStr(SigCode(s.sys, c.sig)), c.mean_dbhz);
            s2 = ",";
        }
        o += "}}";
        sep = ",";
    }
    o += "]}";
    return o;
}

}  // namespace gnss
