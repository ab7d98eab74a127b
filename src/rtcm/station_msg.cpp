#include "rtcm/station_msg.hpp"

#include "gis/ecef.hpp"
#include "rtcm/bit_reader.hpp"
#include "rtcm/gnss_time.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/text/strings.hpp"
#include "utils/text/time_util.hpp"

namespace gnss {

namespace {

void logDecodeError(const BitReadError& e) {
    utils::GlobalLogger()->Err("解码rtcm,msm出现了异常:", e.what());
}

// DF025-DF027: 38-bit signed, 0.0001 m.
double ecefField(std::span<const uint8_t> buf, int pos) {
    return utils::Round64(static_cast<double>(GetBitI64(buf, pos, 38)) * 0.0001, 5);
}

}  // namespace

std::string GnssStation::NaviIndicatorText() const {
    std::string s;
    if ((NaviIndicator & 8) != 0) s += "GPS,";
    if ((NaviIndicator & 4) != 0) s += "GLO,";
    if ((NaviIndicator & 2) != 0) s += "GLA,";
    if ((NaviIndicator & 1) != 0) s += "REF,";
    return s;
}

int DecodeRtcm1005V1(GnssStation& sta, std::span<const uint8_t> buf, int start) {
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
        logDecodeError(e);
        return -1;
    }
    return start + 152;
}

std::string Gnss1033Rec::String() const {
    // The texts come from the stream: control bytes in them must not reach a terminal.
    using utils::EscapeControlChars;
    return utils::Sprintf(
        "[%d],StationID:%d,AntennaDescriptor:%s, %d,AntennaSerialNumber:%s,Receiver(type/"
        "firmware/serial):%s,%s,%s",
        MsgId, StaId, EscapeControlChars(AntDescriptor), AntSetupId,
        EscapeControlChars(AntSerialNo), EscapeControlChars(RcvType),
        EscapeControlChars(RcvFirmware), EscapeControlChars(RcvSerialNo));
}

int DecodeRtcm1033(Gnss1033Rec& rec, std::span<const uint8_t> buf, int start) {
    int pos = start;
    // Count and characters of one text; the text is set only once it is wholly inside buf.
    auto readText = [&](std::string& out) {
        const int n = GetBitU8(buf, pos, 8);
        pos += 8;
        if (n > 31) {
            utils::GlobalLogger()->Errf("[解码异常]字符超过31:%s", utils::BufToHexStr(buf, 0, ""));
        }
        if (n == 0) return;
        CheckBitRange(buf, pos, 8 * n);
        std::string s;
        s.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(GetBitU8(buf, pos + 8 * i, 8)));
        out = std::move(s);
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
        logDecodeError(e);
        return -1;
    }
    return pos;
}

void PrintStationReport(const ReportScope& r) {
    GnssStation sta;
    DecodeRtcm1005V1(sta, r.frame, 24);
    const utils::Time t = TOW2Time(r.clock.RefTime(), *r.last_tow);
    const gis::GeodeticPos p = gis::Ecef2Pos(sta.X, sta.Y, sta.Z);
    r.Printf(kReportLevelMsg,
             "[%s]msgid:%d, t:%s, vrs-satid:%d, NaviIndicatorText:%s, x, y, z:%.6f, %.6f, %.6f, "
             "lng:%.6f, lat:%.6f, height:%.6f",
             r.id, r.msgid, utils::DateTimeString2(t), sta.StaId, sta.NaviIndicatorText(), sta.X,
             sta.Y, sta.Z, gis::R2D(p.Lon), gis::R2D(p.Lat), p.Height);
    r.Raw();
}

void Print1033Report(const ReportScope& r) {
    Gnss1033Rec rec;
    DecodeRtcm1033(rec, r.frame, 24);
    const utils::Time t = TOW2Time(r.clock.RefTime(), *r.last_tow);
    r.Printf(kReportLevelMsg, "[%s]msgid:%d, t:%s, %s", r.id, r.msgid, utils::DateTimeString2(t),
             rec.String());
    r.Raw();
}

}  // namespace gnss
