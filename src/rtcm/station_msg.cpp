#include "rtcm/station_msg.hpp"

#include <charconv>
#include <cmath>

#include "gis/ecef.hpp"
#include "rtcm/bit_reader.hpp"
#include "rtcm/gnss_time.hpp"
#include "utils/fmt/compiled_format.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/fmt/format_detail.hpp"
#include "utils/text/strings.hpp"
#include "utils/text/time_util.hpp"

namespace gnss {

namespace {

// DF025-DF027: 38-bit signed, 0.0001 m.
// Rounded to five places as utils::Round64(v, 5) does, with its power of ten written out: the
// full report decodes every 1005 frame, and pow was a tenth of that.
double ecefField(std::span<const uint8_t> buf, int pos) {
    constexpr double kScale = 100000.0;  // exactly std::pow(10.0, 5)
    return std::round(static_cast<double>(GetBitI64(buf, pos, 38)) * 0.0001 * kScale) / kScale;
}

void appendInt(std::string& out, int v) {
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// "%.6f" without a temporary text.
void appendFixed6(std::string& out, double v) {
    utils::fmt_detail::AppendFloat(out, v, 'f', 6, 64);
}

const utils::CompiledFormat kDecodeErr("%s%s");
const utils::CompiledFormat kOverlongText("[解码异常]字符超过31:%s");

// The decode error of a station message, logged at error level as it always was.
void raiseDecodeErr(const ReportScope& r, const utils::Error& err,
                    const utils::SourceLocation& site = utils::SourceLocation::current()) {
    r.Raise(utils::LogCall::Err, site, kDecodeErr, kStationDecodeErrPrefix, err.Message());
}

// The start both station lines share, "[%s]msgid:%d, t:%s, ", in the emptied line buffer. These
// messages carry no time: t is the last MSM epoch's time of week placed near the reference time.
std::string& composeStationLine(const ReportScope& r) {
    const utils::Time t = TOW2Time(r.clock.RefTime(), *r.last_tow);
    std::string& line = r.Compose();
    line.push_back('[');
    line.append(r.id);
    line.append("]msgid:");
    appendInt(line, r.msgid);
    line.append(", t:");
    line.append(DateText(t).View());
    line.append(", ");
    return line;
}

// Indexed by the four flag bits.
constexpr std::string_view kNaviIndicatorTexts[16] = {
    "",         "REF,",         "GLA,",         "GLA,REF,",         "GLO,",     "GLO,REF,",
    "GLO,GLA,", "GLO,GLA,REF,", "GPS,",         "GPS,REF,",         "GPS,GLA,", "GPS,GLA,REF,",
    "GPS,GLO,", "GPS,GLO,REF,", "GPS,GLO,GLA,", "GPS,GLO,GLA,REF,",
};

}  // namespace

std::string GnssStation::NaviIndicatorText() const { return std::string(NaviIndicatorView()); }

std::string_view GnssStation::NaviIndicatorView() const {
    return kNaviIndicatorTexts[NaviIndicator & 0x0F];
}

utils::Result<int> DecodeRtcm1005V1(GnssStation& sta, std::span<const uint8_t> buf, int start) {
    try {
        sta.MsgId = GetBitU16(buf, start, 12);
        sta.StaId = GetBitU16(buf, start + 12, 12);
        sta.ItrfYear = GetBitU8(buf, start + 24, 6);
        sta.NaviIndicator = GetBitU8(buf, start + 30, 4);
        sta.X = ecefField(buf, start + 34);
        sta.SingleRcvOsc = GetBitU8(buf, start + 72, 1);
        sta.Reserved = GetBitU8(buf, start + 73, 1);
        sta.Y = ecefField(buf, start + 74);
        sta.QuarterCycle = GetBitU8(buf, start + 112, 2);
        sta.Z = ecefField(buf, start + 114);
    } catch (const BitReadError& e) {
        return {-1, utils::Error(e.what())};
    }
    return {start + 152, {}};
}

std::string Gnss1033Rec::String() const {
    std::string out;
    AppendTo(out);
    return out;
}

void Gnss1033Rec::AppendTo(std::string& out) const {
    // "[%d],StationID:%d,AntennaDescriptor:%s, %d,AntennaSerialNumber:%s,
    // Receiver(type/firmware/serial):%s,%s,%s". The texts come from the stream: control bytes in
    // them must not reach a terminal.
    using utils::AppendEscapedControlChars;
    out.push_back('[');
    appendInt(out, MsgId);
    out.append("],StationID:");
    appendInt(out, StaId);
    out.append(",AntennaDescriptor:");
    AppendEscapedControlChars(out, AntDescriptor);
    out.append(", ");
    appendInt(out, AntSetupId);
    out.append(",AntennaSerialNumber:");
    AppendEscapedControlChars(out, AntSerialNo);
    out.append(",Receiver(type/firmware/serial):");
    AppendEscapedControlChars(out, RcvType);
    out.push_back(',');
    AppendEscapedControlChars(out, RcvFirmware);
    out.push_back(',');
    AppendEscapedControlChars(out, RcvSerialNo);
}

void Gnss1033Rec::Clear() {
    MsgId = 0;
    StaId = 0;
    AntDescriptor.clear();
    AntSetupId = 0;
    AntSerialNo.clear();
    RcvType.clear();
    RcvFirmware.clear();
    RcvSerialNo.clear();
    OverlongTexts = 0;
}

utils::Result<int> DecodeRtcm1033(Gnss1033Rec& rec, std::span<const uint8_t> buf, int start) {
    int pos = start;
    // Count and characters of one text; the text is set only once it is wholly inside buf.
    auto readText = [&](std::string& out) {
        const int n = GetBitU8(buf, pos, 8);
        pos += 8;
        if (n > 31) ++rec.OverlongTexts;
        if (n == 0) return;
        CheckBitRange(buf, pos, 8 * n);
        out.clear();
        for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(GetBitU8(buf, pos + 8 * i, 8)));
        pos += 8 * n;
    };
    try {
        rec.MsgId = GetBitU16(buf, pos, 12);
        rec.StaId = GetBitU16(buf, pos + 12, 12);
        pos += 24;
        readText(rec.AntDescriptor);
        rec.AntSetupId = GetBitU8(buf, pos, 8);
        pos += 8;
        readText(rec.AntSerialNo);
        readText(rec.RcvType);
        readText(rec.RcvFirmware);
        readText(rec.RcvSerialNo);
    } catch (const BitReadError& e) {
        return {-1, utils::Error(e.what())};
    }
    return {pos, {}};
}

void PrintStationReport(const ReportScope& r) {
    GnssStation sta;
    const utils::Result<int> res = DecodeRtcm1005V1(sta, r.frame, 24);
    if (!res.ok()) raiseDecodeErr(r, res.err);
    const gis::GeodeticPos p = gis::Ecef2Pos(sta.X, sta.Y, sta.Z);
    // "[%s]msgid:%d, t:%s, vrs-satid:%d, NaviIndicatorText:%s, x, y, z:%.6f, %.6f, %.6f,
    // lng:%.6f, lat:%.6f, height:%.6f", written in place.
    std::string& line = composeStationLine(r);
    line.append("vrs-satid:");
    appendInt(line, sta.StaId);
    line.append(", NaviIndicatorText:");
    line.append(sta.NaviIndicatorView());
    line.append(", x, y, z:");
    appendFixed6(line, sta.X);
    line.append(", ");
    appendFixed6(line, sta.Y);
    line.append(", ");
    appendFixed6(line, sta.Z);
    line.append(", lng:");
    appendFixed6(line, gis::R2D(p.Lon));
    line.append(", lat:");
    appendFixed6(line, gis::R2D(p.Lat));
    line.append(", height:");
    appendFixed6(line, p.Height);
    r.Emit(kReportLevelMsg);
    r.Raw();
}

void Print1033Report(const ReportScope& r, Gnss1033Rec& rec) {
    rec.Clear();
    const utils::Result<int> res = DecodeRtcm1033(rec, r.frame, 24);
    // Each over-long text was logged as it was met, all before a decode error could stop the
    // decoding.
    for (int i = 0; i < rec.OverlongTexts; ++i) {
        r.Raise(utils::LogCall::Errf, utils::SourceLocation::current(), kOverlongText,
                utils::BufToHexStr(r.frame, 0, ""));
    }
    if (!res.ok()) raiseDecodeErr(r, res.err);
    // "[%s]msgid:%d, t:%s, %s", written in place.
    std::string& line = composeStationLine(r);
    rec.AppendTo(line);
    r.Emit(kReportLevelMsg);
    r.Raw();
}

}  // namespace gnss
