#include "rtcm/rtcm_obs.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "rtcm/bit_reader.hpp"
#include "rtcm/gnss_time.hpp"
#include "rtcm/sat_sig_naming.hpp"
#include "utils/fmt/compiled_format.hpp"
#include "utils/fmt/fixed.hpp"
#include "utils/text/strings.hpp"

namespace gnss {

namespace {

// The observation columns are the bulk of a report; they are written straight into the builder
// with the bytes Sprintf would give ("%.Nf" is ToCharsFixed, "%d" to_chars' integer form).
const utils::CompiledFormat kFixed2("%.2f");
const utils::CompiledFormat kFixed3("%.3f");
const utils::CompiledFormat kFixed4("%.4f");
const utils::CompiledFormat kParenFixed4("(%.4f)");
const utils::CompiledFormat kDetails1(
    "msgid:%d, staid:%d, tow:%d, IODS:%d, Clock Steering/External Clock:%d/%d,");
const utils::CompiledFormat kDetails2("Smoothing Type(Interval):%d/%d\r\n");
const utils::CompiledFormat kSignal("%s(%.2d)");

void appendSpaces(std::string& sb, size_t n) { sb.append(n, ' '); }

// "%.Nf" of v into buf (at least 64 bytes); the length, or 0 when it does not fit.
size_t fixedText(char* buf, double v, int prec) {
    const auto r = utils::ToCharsFixed(buf, buf + 64, v, prec);
    return r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf) : 0;
}

// `text` padded on the right with spaces to `width` (AppendFixedStr with a space fill).
void appendLeft(std::string& sb, std::string_view text, size_t width) {
    sb.append(text);
    if (text.size() < width) appendSpaces(sb, width - text.size());
}

// "(%.4f)" padded to 14.
void appendParenFixed4(std::string& sb, double v) {
    char buf[80];
    buf[0] = '(';
    const size_t n = fixedText(buf + 1, v, 4);
    if (n == 0) {
        utils::AppendSuffixForWidth(sb, kParenFixed4.Format(v), 14, " ");
        return;
    }
    buf[n + 1] = ')';
    appendLeft(sb, {buf, n + 2}, 14);
}

template <class Int>
void appendIntLeft(std::string& sb, Int v, size_t width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    appendLeft(sb, {buf, static_cast<size_t>(r.ptr - buf)}, width);
}

// RinexFormatFloat, appended.
void appendRinexFloat(std::string& sb, double v) {
    if (v == 0) {
        appendSpaces(sb, 14);
        return;
    }
    char buf[64];
    const size_t n = fixedText(buf, v, 3);
    if (n == 0) {
        sb.append(RinexFormatFloat(v));
        return;
    }
    if (n < 13) appendSpaces(sb, 13 - n);
    sb.append(buf, n);
    sb.push_back(' ');
}

}  // namespace

void RtcmRawObsHeader::CopyInfoFrom(const RtcmRawMsmHeader& h) {
    NaviSys = h.NaviSys;
    MsgId = h.MsgId;
    StaId = h.StaId;
    TOW = h.GetTOW();
    IODS = h.IODS;
    ClockSteering = h.ClockSteering;
    ExtClock = h.ExtClock;
    SmoothType = h.SmoothType;
    SmoothInterval = h.SmoothInterval;
}

std::string RtcmRawObsHeader::Details() const {
    std::string out;
    AppendDetails(out);
    return out;
}

void RtcmRawObsHeader::AppendDetails(std::string& out) const {
    kDetails1.Append(out, MsgId, StaId, TOW, IODS, ClockSteering, ExtClock);
    kDetails2.Append(out, SmoothType, SmoothInterval);
}

bool RtcmRawObsSat::IsValid(int j) const {
    const auto s = static_cast<size_t>(j);
    return PsRng[s] != 0 || PhRng[s] != 0;
}

uint32_t RtcmRawObsSat::FillSignMask(uint32_t mask) const {
    for (int j = 0; j < kMaxSigs; ++j) {
        if (IsValid(j)) mask |= uint32_t{1} << (31 - j);
    }
    return mask;
}

double RtcmRawObsSat::GetPsPng(int j) const { return RoughR + PsRng[static_cast<size_t>(j)]; }

double RtcmRawObsSat::WaveLen(uint8_t navi_sys, int sig) const {
    if (navi_sys == kNaviSysGlonass && GloChannel != kNoGloChannel) {
        return GloSigWaveLen(sig, GloChannel);
    }
    return SigWaveLen(navi_sys, sig, Prn);
}

double RtcmRawObsSat::GetPhPng(uint8_t navi_sys, int sig) const {
    const double wl = WaveLen(navi_sys, sig);
    if (wl == 0 || sig < 1 || sig > kMaxSigs) return 0;
    return (RoughR + PhRng[static_cast<size_t>(sig - 1)]) / wl;
}

void RtcmRawObsSat::PrintWithRaw(uint8_t navi_sys, utils::BytesBuilder& sb,
                                 const WaveLenMissFn& miss) const {
    std::string out;
    AppendWithRaw(navi_sys, out, miss);
    sb.AppendStr(out);
}

void RtcmRawObsSat::AppendWithRaw(uint8_t navi_sys, std::string& sb,
                                  const WaveLenMissFn& miss) const {
    if (navi_sys == 0) return;
    sb.append(GetPrnStrCode(Prn, navi_sys));
    sb.append("\tRoughR ");
    char rough[64];
    const size_t rn = fixedText(rough, RoughR, 4);
    if (rn == 0) {
        kFixed4.Append(sb, RoughR);
    } else {
        sb.append(rough, rn);
    }
    sb.push_back('\t');
    for (int j = 0; j < kMaxSigs; ++j) {
        if (!IsValid(j)) continue;
        const auto s = static_cast<size_t>(j);
        sb.append(GetSignCode(navi_sys, j));
        sb.push_back('\t');
        appendRinexFloat(sb, GetPsPng(j));
        appendParenFixed4(sb, PsRng[s]);
        if (WaveLen(navi_sys, j + 1) == 0) {
            // Without a carrier the phase cannot be given in cycles; leave the column blank.
            if (miss) miss(Prn, j + 1);
            appendSpaces(sb, 14);
        } else {
            appendRinexFloat(sb, GetPhPng(navi_sys, j + 1));
        }
        appendParenFixed4(sb, PhRng[s]);
        appendIntLeft(sb, LockTime[s], 10);
        appendIntLeft(sb, HalfCycle[s], 10);
        char cnr[64];
        const size_t n = fixedText(cnr, Cnr[s], 2);
        if (n == 0) {
            utils::AppendSuffixForWidth(sb, kFixed2.Format(Cnr[s]), 10, "");
        } else {
            appendLeft(sb, {cnr, n}, 10);
        }
    }
    sb.push_back('\n');
}

utils::Time RtcmRawMsmObs::GetMsgTime(const utils::Time& ref) const {
    return TOW2Time(ref, Header.TOW);
}

uint32_t RtcmRawMsmObs::ExtractSignMask() const {
    uint32_t mask = 0;
    for (const RtcmRawObsSat& sat : Sats) {
        if (sat.Prn != 0) mask = sat.FillSignMask(mask);
    }
    return mask;
}

std::string RtcmRawMsmObs::PrintWithRaw(const WaveLenMissFn& miss) const {
    std::string out;
    AppendWithRaw(out, miss);
    return out;
}

void RtcmRawMsmObs::AppendWithRaw(std::string& out, const WaveLenMissFn& miss) const {
    for (const RtcmRawObsSat& sat : Sats) {
        if (sat.Prn != 0) sat.AppendWithRaw(Header.NaviSys, out, miss);
    }
}

std::string PrintRtcmInfoFromMask(uint8_t navi_sys, uint32_t mask) {
    std::string out;
    AppendRtcmInfoFromMask(out, navi_sys, mask);
    return out;
}

void AppendRtcmInfoFromMask(std::string& out, uint8_t navi_sys, uint32_t mask) {
    bool first = true;
    for (int i = 0; i < kMaxSigs; ++i) {
        if (GetBitValue0(mask, 31 - i) == 0) continue;
        if (!first) out.push_back(' ');
        first = false;
        kSignal.Append(out, GetSignCode(navi_sys, i), i + 1);
    }
}

std::string RinexFormatFloat(double v) {
    if (v == 0) return std::string(14, ' ');
    std::string s = kFixed3.Format(v);
    if (s.size() < 13) s.insert(0, 13 - s.size(), ' ');
    s.push_back(' ');
    return s;
}

}  // namespace gnss
