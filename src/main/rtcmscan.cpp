// rtcmscan: runs RTCM 3 captures through the analyzer offline.
//
//   rtcmscan [-msgid N] [-t TIME] [-summary] [-json] FILE...     ("-" reads standard input)
//   rtcmscan -check COMMAND [-conf TEXT]
//
// By default every report line the live program would log is written to standard output, in
// order and without loss (CRC failures included). -msgid keeps only the lines of one message
// number, as the live program's filter does. -t gives an RFC 3339 reference time: times of week
// are placed in the week around it and the time-anomaly check is off. -summary prints a table per
// file instead (-json: the same as one JSON object per file and line). A file that cannot be
// read is named in a one-line error on standard error; the others are still processed and the
// exit status is 1. SIGINT (Ctrl-C) or SIGTERM stops the reading: what was read is reported (its
// summary too), standard output is flushed with every line whole, and the exit status is 0
// unless a file failed; a second signal ends the program at once.
//
// -check is a dry run for comm-line commands: the line is created (nothing is started or
// connected) and its settings are printed as one JSON object; a rejected command prints the
// creation error on standard error and exits 1.
//
// Live sources: a FILE that holds "://" is a comm-line command ("ntripclt://user:pass@host:2101/M",
// "tcp://host:port", ...; -conf gives its configuration) or an NTRIP 2.0 address
// ("http://user:pass@host:2101/MOUNT", "https://..." over TLS). It is read until -for DURATION
// has passed or SIGINT / SIGTERM arrives; every received byte also goes, unchanged and in order,
// to each -save COMMAND line ("filew://1/rec/%Y%m%d-%H.rtcm3", "tcpsvr://:5000", ...). A -save
// line that fails is reported once and tried again; the scan goes on.
//   rtcmscan -sourcetable HOST:PORT [-tls] [-json] prints a caster's mount points.
//
// Stream health: -stats SECONDS prints a block of figures every SECONDS of epoch time (-json: one
// JSON object per block and line), -html FILE writes a report with plots, and the summary gains
// the same figures over the whole file. Each of these replaces the report lines.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gis/ecef.hpp"
#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "rtcm/gnss_time.hpp"
#include "rtcm/msm_header.hpp"
#include "rtcm/sat_sig_naming.hpp"
#include "rtcm/station_msg.hpp"
#include "rtcm/tow_timeline.hpp"
#include "gnssio/describe.hpp"
#include "gnssio/live_source.hpp"
#include "gnssio/registry.hpp"
#include "gnssio/source_table.hpp"
#include "rtcm/stream_stats.hpp"
#include "rtcm/stream_stats_text.hpp"
#include "health/file_feed.hpp"
#include "health/html_report.hpp"
#include "health/live_feed.hpp"
#include "utils/flag/flag.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/platform/platform.hpp"
#include "utils/text/json_builder.hpp"
#include "utils/text/strings.hpp"
#include "utils/text/time_util.hpp"

namespace {

constexpr size_t kProgressThreshold = 10u * 1000 * 1000;
// Years -t accepts: GPS time begins in 1980, and the date arithmetic is exact well past 2200.
constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2200;
const char* const kSysNames[] = {"unknown", "GPS", "GLONASS", "Galileo", "SBAS", "QZSS", "BeiDou"};

// The report lines, each followed by a newline, gathered into large blocks for stdout: one
// fwrite per block costs less than a locked fwrite and putc per line. Whatever else writes to
// stdout while reports are coming (the logger, the live reader's flush, the end of a file)
// flushes the block first, so every line keeps its place.
class ReportBlock {
public:
    void Add(std::string_view text) {
        buf_.append(text);
        buf_.push_back('\n');
        if (buf_.size() >= kBlock) Flush();
    }
    void Flush() {
        if (buf_.empty()) return;
        std::fwrite(buf_.data(), 1, buf_.size(), stdout);
        buf_.clear();
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    std::string buf_;
};
ReportBlock g_reports;

// Writes each message at once to standard output as one line; nothing is queued or dropped.
class StdoutLogger final : public utils::ILogger {
public:
    void Close() override {
        g_reports.Flush();
        std::fflush(stdout);
    }
    void Log(utils::LogCall call, std::string_view, std::string_view format,
             std::span<const utils::FmtArg> args, const utils::SourceLocation&) override {
        g_reports.Flush();
        // A format without values is the finished line (the report lines come this way).
        std::string text = utils::LogCallHasFormat(call) && args.empty()
                               ? std::string(format)
                               : utils::LogMessageText(call, format, args);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
};

// The report lines into the report block: the same stream as the logger's lines, so a CRC failure
// stays in its place among the reports.
class StdoutSink final : public gnss::ReportSink {
public:
    void Line(const gnss::ReportLine& line) override { g_reports.Add(line.text); }
};

class SilentLogger final : public utils::ILogger {
public:
    void Close() override {}
    void Log(utils::LogCall, std::string_view, std::string_view, std::span<const utils::FmtArg>,
             const utils::SourceLocation&) override {}
};

// RFC 3339: 2024-05-15T10:00:00Z, 2024-05-15T18:00:00.5+08:00 ("t" or a space may stand for "T").
// The year as written goes to *year.
std::optional<utils::Time> ParseRfc3339(std::string_view s, int* year) {
    auto num = [&s](size_t pos, size_t n, int* out) {
        if (pos + n > s.size()) return false;
        int v = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        *out = v;
        return true;
    };
    int y, mo, d, h, mi, sec;
    if (!num(0, 4, &y) || s.size() < 20 || s[4] != '-' || !num(5, 2, &mo) || s[7] != '-' ||
        !num(8, 2, &d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !num(11, 2, &h) ||
        s[13] != ':' || !num(14, 2, &mi) || s[16] != ':' || !num(17, 2, &sec)) {
        return std::nullopt;
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    *year = y;
    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int64_t scale = 100000000;
        const size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    int64_t offset_sec = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!num(pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !num(pos + 4, 2, &om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset_sec = (s[pos] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const utils::Time t = utils::Time::Date(y, mo, d, h, mi, sec, static_cast<int>(nanos), true);
    return t.Add(std::chrono::seconds(-offset_sec)).UTC();
}

struct MsgCount {
    uint64_t frames = 0;
    uint64_t bytes = 0;
};

struct SysStats {
    uint64_t epochs = 0;  // MSM messages
    uint32_t first_tow = 0, last_tow = 0;
    utils::Time first_t, last_t;
    uint64_t sat_mask = 0;  // satellites (DF394 order) and signals (DF395 order) seen
    uint32_t sig_mask = 0;
};

// Satellite and signal numbers seen, in ascending order.
std::vector<uint8_t> SatsOf(const SysStats& s) {
    gnss::RtcmRawMsmHeader h;
    h.SatMask = s.sat_mask;
    return h.ExtractSats();
}
std::vector<uint8_t> SigsOf(const SysStats& s) {
    gnss::RtcmRawMsmHeader h;
    h.SigMask = s.sig_mask;
    return h.ExtractSigs();
}

struct StationSeen {
    uint16_t msgid;
    gnss::GnssStation sta;
    gis::GeodeticPos pos;
};

// What one file held.
struct FileStats {
    std::string name;
    uint64_t bytes = 0;
    uint64_t frames = 0;
    uint64_t frame_bytes = 0;
    uint64_t crc_failures = 0;
    std::map<uint16_t, MsgCount> per_msg;
    std::map<uint8_t, SysStats> per_sys;
    std::set<uint16_t> station_ids;
    std::vector<StationSeen> stations;           // distinct positions, in order of appearance
    std::vector<gnss::Gnss1033Rec> descriptors;  // distinct records, in order of appearance
    utils::Time ref;                             // where the first time of week is placed
    // Millions of frames come through Collect: the figures of a message number or constellation
    // are found by index once known, and a frame that repeats the last 1005/1006 or 1033 frame
    // (stations send the same position and descriptors over and over) is not decoded again.
    gnss::TowTimeline timeline{utils::Time()};
    std::array<MsgCount*, 4096> msg_slot{};
    std::array<SysStats*, 256> sys_slot{};
    int last_station_id = -1;
    std::vector<uint8_t> last_1005, last_1033;
    bool last_1005_failed = false, last_1033_failed = false;
    // Frames with a good CRC whose content could not be decoded (an MSM header, a 1005/1006 or a
    // 1033 cut short): left out of the figures above, counted here, the first one described.
    uint64_t decode_errors = 0;
    std::string first_decode_error;
};

void NoteDecodeError(FileStats& st, uint16_t msgid, const utils::Error& err) {
    if (st.decode_errors++ == 0) {
        st.first_decode_error = utils::Sprintf("%d frame: %s", msgid, err.Message());
    }
}

// False when `frame` repeats `last`, which then holds it.
bool NewFrame(std::vector<uint8_t>& last, std::span<const uint8_t> frame) {
    if (std::equal(frame.begin(), frame.end(), last.begin(), last.end())) return false;
    last.assign(frame.begin(), frame.end());
    return true;
}

void NoteStationId(FileStats& st, uint16_t id) {
    if (st.last_station_id == id) return;
    st.last_station_id = id;
    st.station_ids.insert(id);
}

// `msm` is the frame's MSM header as the stream statistics read it (null when the frame is not
// an MSM frame or its header could not be read).
void Collect(FileStats& st, std::span<const uint8_t> frame, const gnss::RtcmRawMsmHeader* msm) {
    const uint16_t msgid = gnss::GetRtcmMsgId(frame, 24);
    ++st.frames;
    st.frame_bytes += frame.size();
    MsgCount*& slot = st.msg_slot[msgid & 0xFFF];
    if (slot == nullptr) slot = &st.per_msg[msgid];
    MsgCount& mc = *slot;
    ++mc.frames;
    mc.bytes += frame.size();
    if (gnss::RtcmIsMsm4(msgid) || gnss::RtcmIsMsm7(msgid)) {
        if (msm == nullptr) {
            gnss::RtcmRawMsmHeader h;
            NoteDecodeError(st, msgid, h.Decode(frame.subspan(3)).err);
            return;
        }
        const gnss::RtcmRawMsmHeader& h = *msm;
        NoteStationId(st, h.StaId);
        SysStats*& sys_slot = st.sys_slot[h.NaviSys];
        if (sys_slot == nullptr) sys_slot = &st.per_sys[h.NaviSys];
        SysStats& s = *sys_slot;
        const uint32_t tow = h.GetTOW();
        // Each epoch is placed in the week around the one before, so a capture that runs over a
        // week boundary keeps counting forward.
        const utils::Time t = st.timeline.Place(tow);
        if (s.epochs++ == 0) {
            s.first_tow = tow;
            s.first_t = t;
        }
        s.last_tow = tow;
        s.last_t = t;
        s.sat_mask |= h.SatMask;
        s.sig_mask |= h.SigMask;
    } else if (msgid == 1005 || msgid == 1006) {
        // A repeat of a frame that failed fails again.
        if (!NewFrame(st.last_1005, frame)) {
            if (st.last_1005_failed) ++st.decode_errors;
            return;
        }
        StationSeen seen{msgid, {}, {}};
        const auto r = gnss::DecodeRtcm1005V1(seen.sta, frame, 24);
        st.last_1005_failed = static_cast<bool>(r.err);
        if (r.err) {
            NoteDecodeError(st, msgid, r.err);
            return;
        }
        NoteStationId(st, seen.sta.StaId);
        const auto same = [&seen](const StationSeen& o) {
            return o.sta.StaId == seen.sta.StaId && o.sta.X == seen.sta.X &&
                   o.sta.Y == seen.sta.Y && o.sta.Z == seen.sta.Z;
        };
        if (std::none_of(st.stations.begin(), st.stations.end(), same)) {
            seen.pos = gis::Ecef2Pos(seen.sta.X, seen.sta.Y, seen.sta.Z);
            st.stations.push_back(seen);
        }
    } else if (msgid == 1033) {
        if (!NewFrame(st.last_1033, frame)) {
            if (st.last_1033_failed) ++st.decode_errors;
            return;
        }
        gnss::Gnss1033Rec rec;
        const auto r = gnss::DecodeRtcm1033(rec, frame, 24);
        st.last_1033_failed = static_cast<bool>(r.err);
        if (r.err) {
            NoteDecodeError(st, msgid, r.err);
            return;
        }
        NoteStationId(st, rec.StaId);
        const std::string text = rec.String();
        if (std::none_of(st.descriptors.begin(), st.descriptors.end(),
                         [&text](const gnss::Gnss1033Rec& o) { return o.String() == text; })) {
            st.descriptors.push_back(rec);
        }
    }
}

std::string SysName(uint8_t sys) { return sys < 7 ? kSysNames[sys] : "unknown"; }

std::string SatList(const SysStats& s, uint8_t sys) {
    std::string out;
    for (const uint8_t prn : SatsOf(s)) {
        if (!out.empty()) out += ' ';
        out += gnss::GetPrnStrCode(prn, sys);
    }
    return out;
}

std::string SigName(uint8_t sys, uint8_t sig) {
    return utils::Sprintf("%s(%.2d)", gnss::GetSignCode(sys, sig - 1), sig);
}

std::string SigList(const SysStats& s, uint8_t sys) {
    std::string out;
    for (const uint8_t sig : SigsOf(s)) {
        if (!out.empty()) out += ' ';
        out += SigName(sys, sig);
    }
    return out;
}

void PrintSummary(const FileStats& st, const gnss::StreamStats& health) {
    std::string o;
    utils::AppendSprintf(o, "== %s\n", st.name);
    utils::AppendSprintf(
        o, "bytes %d, frames %d (%d bytes), CRC failures %d, bytes outside frames %d\n", st.bytes,
        st.frames, st.frame_bytes, st.crc_failures, st.bytes - st.frame_bytes);
    if (st.decode_errors > 0) {
        utils::AppendSprintf(o, "frames that could not be decoded %d, the first a %s\n",
                             st.decode_errors, st.first_decode_error);
    }
    o += "msgid    frames      bytes\n";
    for (const auto& [id, c] : st.per_msg) {
        utils::AppendSprintf(o, "%5d %9d %10d\n", id, c.frames, c.bytes);
    }
    for (const auto& [sys, s] : st.per_sys) {
        utils::AppendSprintf(o,
                             "%-8s epochs %d, first %d (%s), last %d (%s)\n"
                             "         satellites %d: %s\n         signals %d: %s\n",
                             SysName(sys), s.epochs, s.first_tow, utils::DateTimeString2(s.first_t),
                             s.last_tow, utils::DateTimeString2(s.last_t),
                             std::popcount(s.sat_mask), SatList(s, sys), std::popcount(s.sig_mask),
                             SigList(s, sys));
    }
    o += "station ids seen:";
    for (const uint16_t id : st.station_ids) utils::AppendSprintf(o, " %d", id);
    o += '\n';
    for (const auto& s : st.stations) {
        utils::AppendSprintf(o,
                             "station %d (%d): x, y, z %.4f, %.4f, %.4f; lat %.8f, lng %.8f, "
                             "height %.4f\n",
                             s.sta.StaId, s.msgid, s.sta.X, s.sta.Y, s.sta.Z, gis::R2D(s.pos.Lat),
                             gis::R2D(s.pos.Lon), s.pos.Height);
    }
    // The texts as the report lines show them: control characters written as "\xHH".
    using utils::EscapeControlChars;
    for (const auto& d : st.descriptors) {
        utils::AppendSprintf(o,
                             "descriptors of station %d: antenna \"%s\", setup %d, serial \"%s\"; "
                             "receiver \"%s\", firmware \"%s\", serial \"%s\"\n",
                             d.StaId, EscapeControlChars(d.AntDescriptor), d.AntSetupId,
                             EscapeControlChars(d.AntSerialNo), EscapeControlChars(d.RcvType),
                             EscapeControlChars(d.RcvFirmware), EscapeControlChars(d.RcvSerialNo));
    }
    o += gnss::StatsText(health.Total(), "-- health");
    std::fwrite(o.data(), 1, o.size(), stdout);
}

// Control characters (which JSON would carry raw) are written as in the report lines, "\xHH".
std::string JsonStr(std::string_view s) {
    return "\"" + utils::EscapeJsonStrSimple(utils::EscapeControlChars(s)) + "\"";
}

void PrintJson(const FileStats& st, const gnss::StreamStats& health) {
    std::string o = "{";
    utils::AppendSprintf(o,
                         "\"file\":%s,\"bytes\":%d,\"frames\":%d,\"frame_bytes\":%d,"
                         "\"crc_failures\":%d,\"bytes_outside_frames\":%d,",
                         JsonStr(st.name), st.bytes, st.frames, st.frame_bytes, st.crc_failures,
                         st.bytes - st.frame_bytes);
    if (st.decode_errors > 0) {
        // Present only when there were any, so that the objects of clean files stay as they were.
        utils::AppendSprintf(o, "\"decode_errors\":%d,\"first_decode_error\":%s,", st.decode_errors,
                             JsonStr(st.first_decode_error));
    }
    o += "\"messages\":[";
    bool first = true;
    for (const auto& [id, c] : st.per_msg) {
        utils::AppendSprintf(o, "%s{\"msgid\":%d,\"frames\":%d,\"bytes\":%d}", first ? "" : ",", id,
                             c.frames, c.bytes);
        first = false;
    }
    o += "],\"constellations\":[";
    first = true;
    for (const auto& [sys, s] : st.per_sys) {
        utils::AppendSprintf(o,
                             "%s{\"name\":%s,\"epochs\":%d,\"first_tow\":%d,\"first\":%s,"
                             "\"last_tow\":%d,\"last\":%s,\"satellites\":[",
                             first ? "" : ",", JsonStr(SysName(sys)), s.epochs, s.first_tow,
                             JsonStr(utils::DateTimeString2(s.first_t)), s.last_tow,
                             JsonStr(utils::DateTimeString2(s.last_t)));
        first = false;
        bool f2 = true;
        for (const uint8_t prn : SatsOf(s)) {
            o += (f2 ? "" : ",") + JsonStr(gnss::GetPrnStrCode(prn, sys));
            f2 = false;
        }
        o += "],\"signals\":[";
        f2 = true;
        for (const uint8_t sig : SigsOf(s)) {
            o += (f2 ? "" : ",") + JsonStr(SigName(sys, sig));
            f2 = false;
        }
        o += "]}";
    }
    o += "],\"station_ids\":[";
    first = true;
    for (const uint16_t id : st.station_ids) {
        utils::AppendSprintf(o, "%s%d", first ? "" : ",", id);
        first = false;
    }
    o += "],\"stations\":[";
    first = true;
    for (const auto& s : st.stations) {
        utils::AppendSprintf(o,
                             "%s{\"msgid\":%d,\"station_id\":%d,\"x\":%.4f,\"y\":%.4f,\"z\":%.4f,"
                             "\"lat\":%.8f,\"lng\":%.8f,\"height\":%.4f}",
                             first ? "" : ",", s.msgid, s.sta.StaId, s.sta.X, s.sta.Y, s.sta.Z,
                             gis::R2D(s.pos.Lat), gis::R2D(s.pos.Lon), s.pos.Height);
        first = false;
    }
    o += "],\"descriptors\":[";
    first = true;
    for (const auto& d : st.descriptors) {
        utils::AppendSprintf(o,
                             "%s{\"station_id\":%d,\"antenna\":%s,\"setup_id\":%d,"
                             "\"antenna_serial\":%s,\"receiver\":%s,\"firmware\":%s,"
                             "\"receiver_serial\":%s}",
                             first ? "" : ",", d.StaId, JsonStr(d.AntDescriptor), d.AntSetupId,
                             JsonStr(d.AntSerialNo), JsonStr(d.RcvType), JsonStr(d.RcvFirmware),
                             JsonStr(d.RcvSerialNo));
        first = false;
    }
    o += "],\"health\":" + gnss::StatsJson(health.Total(), "") + "}\n";
    std::fwrite(o.data(), 1, o.size(), stdout);
}

struct Options {
    int64_t msgid = 0;
    utils::Time start;  // zero: live reference
    bool summary = false;
    bool json = false;
    double stats_s = 0;  // 0: no blocks
    std::string html;    // empty: no report
    gnssio::LiveRunOptions live;
};

// A flag that may be given many times; each value is kept.
class RepeatedString final : public utils::Value {
public:
    explicit RepeatedString(std::vector<std::string>* out) : out_(out) {}
    utils::Error Set(std::string_view text) override {
        out_->emplace_back(text);
        return {};
    }
    std::string String() const override { return out_->empty() ? "" : out_->back(); }

private:
    std::vector<std::string>* out_;
};

// Each file's figures, kept for the HTML report written at the end.
std::vector<health::ReportSection> g_sections;

std::vector<health::ReportStation> StationsOf(const FileStats& st) {
    std::vector<health::ReportStation> out;
    for (const auto& s : st.stations) {
        out.push_back({s.msgid, s.sta, gis::R2D(s.pos.Lat), gis::R2D(s.pos.Lon), s.pos.Height});
    }
    return out;
}

// Runs one input through a fresh analyzer; false (after the error line) when it cannot be read.
bool ScanFile(const std::string& path, const Options& opt) {
    const bool is_stdin = path == "-";
    const bool live = gnssio::IsLiveSource(path);
    std::string name = is_stdin ? "stdin" : path;
    if (live) {
        // Shown in summaries and messages: never with a password.
        const auto src = gnssio::LiveSourceCommand(path, opt.live.conf);
        name = src.err ? gnssio::ShowCmdLine(path) : src.value.shown;
    }
    int fd = live ? -2 : is_stdin ? utils::platform::StdinFd() : -1;
    if (!live && !is_stdin) {
        if (const int err = utils::platform::OpenRead(path, &fd); err != 0) {
            std::fflush(stdout);
            std::fprintf(stderr, "rtcmscan: %s: %s\n", path.c_str(),
                         utils::platform::ErrnoText(err).c_str());
            return false;
        }
    }
    const uint64_t size = live ? 0 : utils::platform::RegularFileSize(fd);
    const bool progress = utils::platform::IsTerminal(2);

    FileStats st;
    st.name = name;
    auto a = gnss::NewGnssRtcmAnalyzer(name);
    a->StartT = opt.start;
    st.ref = opt.start.IsZero() ? a->NowUTC() : opt.start;
    st.timeline = gnss::TowTimeline(st.ref);
    const bool summary = opt.summary || opt.json || opt.stats_s > 0 || !opt.html.empty();
    gnss::StreamStats::Options hopt;
    hopt.block = std::chrono::nanoseconds(static_cast<int64_t>(opt.stats_s * 1e9));
    hopt.ref = st.ref;
    hopt.history = !opt.html.empty();
    auto health = std::make_shared<gnss::StreamStats>(hopt);
    health->OnBlock = [&name, &opt](const gnss::StatsFigures& b) {
        const std::string text =
            opt.json ? gnss::StatsJson(b, name) + "\n" : gnss::StatsText(b, "-- stats");
        std::fwrite(text.data(), 1, text.size(), stdout);
    };
    health::FileFeed feed(*a, *health);
    std::optional<health::LiveFeed> lfeed;
    if (live) lfeed.emplace(*a, *health);
    const uint16_t want = static_cast<uint16_t>(opt.msgid);
    a->Sink = std::make_shared<gnss::FilterSink>(
        [summary, want](const gnss::ReportLine& l) {
            return !summary && (want == 0 || l.msgid == want);
        },
        std::make_shared<StdoutSink>());
    a->Reports = !summary;
    if (summary) {
        a->OnFrame = [&st, &feed, &health, &lfeed](std::span<const uint8_t> frame) {
            lfeed ? lfeed->Frame(frame) : feed.Frame(frame);
            Collect(st, frame, health->LastMsmHeader());
        };
    }
    a->OnCrcFailure = [&st, &health, &lfeed] {
        ++st.crc_failures;
        lfeed ? lfeed->CrcFailure() : health->AddCrcFailure();
    };

    // Large blocks: one read (and one wait for input) per megabyte of a file.
    constexpr size_t kBlock = 1 << 20;
    const auto buf = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    // A file known to be large shows progress from the start; a stream of unknown size once it
    // has passed the threshold.
    uint64_t next_progress = size > kProgressThreshold ? 1000 * 1000 : kProgressThreshold;
    bool shown = false;
    bool stopped = false;
    if (live) {
        const auto r = gnssio::RunLiveSource(
            path, opt.live,
            [&](std::span<const uint8_t> block, const gnssio::LiveArrival& at) {
                if (summary) {
                    lfeed->Feed(block, {at.mono, at.utc});
                } else {
                    a->InputBuf(block);
                    g_reports.Flush();
                }
                st.bytes += block.size();
                // A live reader watches the lines as they come.
                std::fflush(stdout);
            },
            [&](const gnssio::LiveArrival& now) {
                if (summary) lfeed->Idle({now.mono, now.utc});
                std::fflush(stdout);
            });
        if (r.err) {
            std::fflush(stdout);
            std::fprintf(stderr, "rtcmscan: %s\n", r.err.Message().c_str());
            return false;
        }
        stopped = r.value.by_signal;
    }
    while (!live) {
        // A stop is seen between blocks even on an idle pipe.
        if (!utils::platform::WaitInputOrStop(fd)) {
            stopped = true;
            break;
        }
        size_t n = 0;
        if (const int err = utils::platform::ReadSome(fd, buf.get(), kBlock, &n); err != 0) {
            if (!is_stdin) utils::platform::CloseFd(fd);
            if (shown) std::fprintf(stderr, "\r\033[K");
            std::fflush(stdout);
            std::fprintf(stderr, "rtcmscan: %s: %s\n", path.c_str(),
                         utils::platform::ErrnoText(err).c_str());
            return false;
        }
        if (n == 0) break;
        if (summary) {
            feed.Feed({buf.get(), n});
        } else {
            a->InputBuf(buf.get(), n);
            g_reports.Flush();
        }
        st.bytes += static_cast<uint64_t>(n);
        if (progress && st.bytes >= next_progress && (size == 0 || size > kProgressThreshold)) {
            if (size > 0) {
                std::fprintf(stderr, "\r%s: %3d%% of %.1f MB", name.c_str(),
                             static_cast<int>(st.bytes * 100 / size),
                             static_cast<double>(size) / 1e6);
            } else {
                std::fprintf(stderr, "\r%s: %.1f MB", name.c_str(),
                             static_cast<double>(st.bytes) / 1e6);
            }
            shown = true;
            next_progress += 1000 * 1000;
        }
    }
    if (!is_stdin && !live) utils::platform::CloseFd(fd);
    // A frame cut off by the end of the file is dropped, but frames it may have hidden are not.
    a->rtcmRaw.EndStream();
    g_reports.Flush();
    if (shown) std::fprintf(stderr, "\r\033[K");
    lfeed ? lfeed->Finish() : feed.Finish();
    if (opt.json) {
        PrintJson(st, *health);
    } else if (opt.summary) {
        PrintSummary(st, *health);
    }
    if (!opt.html.empty()) {
        g_sections.push_back({name, st.bytes, health, StationsOf(st), st.descriptors});
    }
    std::fflush(stdout);
    if (stopped) {
        std::fprintf(stderr, "rtcmscan: %s: stopped by %s after %llu bytes\n", name.c_str(),
                     utils::platform::SignalName(utils::platform::StopSignalReceived()).c_str(),
                     static_cast<unsigned long long>(st.bytes));
    }
    return true;
}

int RunCheck(const std::string& cmd, const std::string& conf, size_t nargs) {
    if (cmd.empty() || nargs > 0) {
        std::fprintf(stderr, "usage: rtcmscan -check COMMAND [-conf TEXT] (no FILE)\n");
        return 2;
    }
    const auto r = gnssio::CheckCommandLine(cmd, conf);
    if (r.err) {
        std::fprintf(stderr, "%s\n", r.err.Message().c_str());
        return 1;
    }
    std::printf("%s\n", r.value.c_str());
    return 0;
}

int RunSourceTable(const std::string& address, bool tls, bool json, size_t nargs) {
    if (nargs > 0) {
        std::fprintf(stderr, "usage: rtcmscan -sourcetable HOST:PORT [-tls] [-json] (no FILE)\n");
        return 2;
    }
    const auto r = gnssio::FetchSourceTable(address, tls);
    if (r.err) {
        std::fprintf(stderr, "rtcmscan: -sourcetable: %s\n", r.err.Message().c_str());
        return 1;
    }
    const auto entries = gnssio::ParseSourceTable(r.value);
    const std::string out =
        json ? gnssio::SourceTableJson(entries) : gnssio::SourceTableText(entries);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    utils::platform::PrepareConsole();
    const std::vector<std::string> args = utils::platform::CommandLineArgs(argc, argv);
    utils::FlagSet fs(args[0], utils::ExitOnError);
    Options opt;
    fs.Int64Var(&opt.msgid, "msgid", 0, "report only this message number (0: all)");
    const std::string* start = fs.String("t", "", "RFC 3339 reference `time`");
    fs.BoolVar(&opt.summary, "summary", false, "print a summary table per file");
    fs.BoolVar(&opt.json, "json", false, "print the summary as one JSON object per file");
    const std::string* check =
        fs.String("check", "", "dry run: create the comm line of this `command` and print it");
    const std::string* conf = fs.String("conf", "", "configuration `text` of the -check command");
    fs.Float64Var(&opt.stats_s, "stats", 0, "print the stream's health every `SECONDS`");
    fs.StringVar(&opt.html, "html", "", "write a health report with plots to `FILE` (HTML)");
    fs.Var(std::make_shared<RepeatedString>(&opt.live.saves), "save",
           "also send every received byte to the comm line of this `command` (repeatable)");
    fs.DurationVar(&opt.live.duration, "for", std::chrono::nanoseconds(0),
                   "stop a live source after this `duration` (90s, 2h; 0: until Ctrl-C)");
    const std::string* table =
        fs.String("sourcetable", "", "print the source table of the caster at `host:port`");
    const bool* tls = fs.Bool("tls", false, "fetch the -sourcetable over TLS");
    fs.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
    const bool any_live = std::any_of(fs.Args().begin(), fs.Args().end(),
                                      [](const std::string& a) { return gnssio::IsLiveSource(a); });
    if (!table->empty()) return RunSourceTable(*table, *tls, opt.json, fs.NArg());
    if (!check->empty() || (!conf->empty() && !any_live)) {
        return RunCheck(*check, *conf, fs.NArg());
    }
    opt.live.conf = *conf;
    if (!any_live && (!opt.live.saves.empty() || opt.live.duration.count() != 0)) {
        std::fprintf(stderr, "rtcmscan: -save and -for need a live source (a command with ://)\n");
        return 2;
    }
    if (opt.live.duration.count() < 0) {
        std::fprintf(stderr, "rtcmscan: -for must not be negative\n");
        return 2;
    }
    if (!start->empty()) {
        int year = 0;
        const auto t = ParseRfc3339(*start, &year);
        if (!t) {
            std::fprintf(stderr, "rtcmscan: -t %s: not an RFC 3339 time\n", start->c_str());
            return 2;
        }
        if (year < kFirstYear || year > kLastYear) {
            std::fprintf(stderr, "rtcmscan: -t %s: the year must be %d to %d\n", start->c_str(),
                         kFirstYear, kLastYear);
            return 2;
        }
        opt.start = *t;
    }
    if (!(opt.stats_s >= 0 && opt.stats_s <= 1e7)) {
        std::fprintf(stderr, "rtcmscan: -stats %g: not a number of seconds (0 to 10000000)\n",
                     opt.stats_s);
        return 2;
    }
    if (fs.NArg() == 0) {
        std::fprintf(stderr, "usage: rtcmscan [options] FILE... (- for standard input)\n");
        fs.PrintDefaults();
        return 2;
    }
    // Big stdout buffer: a capture gives tens of thousands of lines.
    static char outbuf[1 << 20];
    std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    if (opt.summary || opt.json || opt.stats_s > 0 || !opt.html.empty()) {
        utils::SetGlobalLogger(std::make_shared<SilentLogger>());
    } else {
        utils::SetGlobalLogger(std::make_shared<StdoutLogger>());
    }
    if (any_live) utils::SetGlobalLogger(gnssio::NewLiveLogger(utils::GlobalLogger(), "rtcmscan"));
    // Ctrl-C and SIGTERM only ask the reading to stop (see WaitInputOrStop); should the
    // handlers fail to install, the signals keep their default action.
    (void)utils::platform::InstallStopSignals();
    int status = 0;
    for (const auto& path : fs.Args()) {
        if (!ScanFile(path, opt)) status = 1;
        if (utils::platform::StopSignalReceived() != 0) break;
    }
    std::fflush(stdout);
    if (!opt.html.empty() && !health::WriteReportFile(opt.html, g_sections, "rtcmscan")) {
        status = 1;
    }
    return status;
}
