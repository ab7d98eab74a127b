#include "rtcm/rtcm_obs.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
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
const utils::CompiledFormat kFixed[] = {
    utils::CompiledFormat("%.0f"), utils::CompiledFormat("%.1f"), utils::CompiledFormat("%.2f"),
    utils::CompiledFormat("%.3f"), utils::CompiledFormat("%.4f"),
};
const utils::CompiledFormat kDetails1(
    "msgid:%d, staid:%d, tow:%d, IODS:%d, Clock Steering/External Clock:%d/%d,");
const utils::CompiledFormat kDetails2("Smoothing Type(Interval):%d/%d\r\n");
const utils::CompiledFormat kSignal("%s(%.2d)");

// Writes rows of columns into the end of a text through a pointer. Row() makes room for one
// signal's columns at once; the columns then write without checks, and a run of spaces is one
// copy of 16 (a few stores, no call), the bytes past it being overwritten by what follows or cut
// off at the end. Text() checks, and the rare long forms make room again.
class Columns {
public:
    explicit Columns(std::string& out) : out_(out), len_(out.size()) {}
    ~Columns() { out_.resize(len_); }
    Columns(const Columns&) = delete;
    Columns& operator=(const Columns&) = delete;

    // Room for one more row of columns, numbers of up to kNumber characters included.
    void Row() { grow(kRow); }
    // Any text, checked; a Row() is needed before the next unchecked column.
    void Text(std::string_view t) {
        if (t.empty()) return;  // an unlisted signal's code has no bytes to copy
        grow(t.size());
        std::memcpy(at(), t.data(), t.size());
        len_ += t.size();
    }
    void Char(char c) { out_[len_++] = c; }
    void Spaces(size_t n) {
        if (n > kSpaces.size()) [[unlikely]] {
            manySpaces(n);
            return;
        }
        std::memcpy(at(), kSpaces.data(), kSpaces.size());
        len_ += n;
    }
    // "%.Nf" of v, left-aligned in `width`, between `open` and `close` when they are not 0.
    void FixedLeft(double v, int prec, size_t width, char open = 0, char close = 0) {
        const size_t from = len_;
        if (open != 0) Char(open);
        Fixed(v, prec);
        if (close != 0) Char(close);
        const size_t n = len_ - from;
        if (n < width) Spaces(width - n);
    }
    // RinexFormatFloat: "%.3f" right-aligned in 13 and a space; 14 spaces for 0.
    void Rinex(double v) {
        if (v == 0) {
            Spaces(14);
            return;
        }
        const auto r = utils::ToCharsFixed(at(), at() + kNumber, v, 3, 13);
        if (r.ec != std::errc()) {
            Text(RinexFormatFloat(v));
            Row();
            return;
        }
        len_ = static_cast<size_t>(r.ptr - out_.data());
        Char(' ');
    }
    template <class Int>
    void IntLeft(Int v, size_t width) {
        const auto r = std::to_chars(at(), at() + 24, v);
        const auto n = static_cast<size_t>(r.ptr - at());
        len_ += n;
        if (n < width) Spaces(width - n);
    }
    void Fixed(double v, int prec) {
        const auto r = utils::ToCharsFixed(at(), at() + kNumber, v, prec);
        if (r.ec == std::errc()) {
            len_ = static_cast<size_t>(r.ptr - out_.data());
            return;
        }
        // Only a value far beyond any measurement is this long.
        Text(kFixed[prec].Format(v));
        Row();
    }

private:
    static constexpr size_t kNumber = 64;  // the longest number written in place
    // One signal's columns with the longest numbers come to about 450 bytes.
    static constexpr size_t kRow = 1024;
    static constexpr std::string_view kSpaces = "                ";  // 16

    char* at() { return out_.data() + len_; }
    [[gnu::noinline]] void manySpaces(size_t n) {
        Text(std::string(n, ' '));
        Row();
    }
    void grow(size_t n) {
        if (out_.size() - len_ < n) out_.resize(len_ + n + kRow);
    }

    std::string& out_;
    size_t len_;  // the text written so far; out_ is longer by the room still free
};

// Bit j to bit 31 - j: the signal masks number slots from the top bit.
uint32_t reverseBits(uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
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
    return mask | reverseBits(ValidMask());
}

uint32_t RtcmRawObsSat::ValidMask() const {
    // Most slots are empty: four at a time are passed over when all their bits but the signs
    // are 0 (a -0.0 counts as 0, as it compares).
    auto bits = [](double v) {
        uint64_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    uint32_t mask = 0;
    for (size_t g = 0; g < kMaxSigs; g += 4) {
        uint64_t any = 0;
        for (size_t j = g; j < g + 4; ++j) any |= bits(PsRng[j]) | bits(PhRng[j]);
        if ((any << 1) == 0) continue;
        for (size_t j = g; j < g + 4; ++j) {
            mask |= static_cast<uint32_t>(PsRng[j] != 0 || PhRng[j] != 0) << j;
        }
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
    AppendWithRaw(navi_sys, sb, ValidMask(), miss);
}

void RtcmRawObsSat::AppendWithRaw(uint8_t navi_sys, std::string& sb, uint32_t valid_slots,
                                  const WaveLenMissFn& miss) const {
    if (navi_sys == 0) return;
    Columns c(sb);
    c.Text(GetPrnStrCode(Prn, navi_sys));
    c.Text("\tRoughR ");
    c.Row();
    c.Fixed(RoughR, 4);
    c.Char('\t');
    for (uint32_t valid = valid_slots; valid != 0; valid &= valid - 1) {
        const int j = std::countr_zero(valid);
        const auto s = static_cast<size_t>(j);
        c.Text(GetSignCodeView(navi_sys, j));
        c.Row();
        c.Char('\t');
        c.Rinex(GetPsPng(j));
        c.FixedLeft(PsRng[s], 4, 14, '(', ')');
        if (WaveLen(navi_sys, j + 1) == 0) {
            // Without a carrier the phase cannot be given in cycles; leave the column blank.
            if (miss) miss(Prn, j + 1);
            c.Spaces(14);
        } else {
            c.Rinex(GetPhPng(navi_sys, j + 1));
        }
        c.FixedLeft(PhRng[s], 4, 14, '(', ')');
        c.IntLeft(LockTime[s], 10);
        c.IntLeft(HalfCycle[s], 10);
        c.FixedLeft(Cnr[s], 2, 10);
    }
    c.Char('\n');
}

utils::Time RtcmRawMsmObs::GetMsgTime(const utils::Time& ref) const {
    return TOW2Time(ref, Header.TOW);
}

uint32_t RtcmRawMsmObs::ExtractSignMask(SlotMasks* masks) const {
    uint32_t valid = 0;
    for (size_t i = 0; i < Sats.size(); ++i) {
        const uint32_t m = Sats[i].Prn != 0 ? Sats[i].ValidMask() : 0;
        if (masks != nullptr) (*masks)[i] = m;
        valid |= m;
    }
    return reverseBits(valid);
}

std::string RtcmRawMsmObs::PrintWithRaw(const WaveLenMissFn& miss) const {
    std::string out;
    AppendWithRaw(out, miss);
    return out;
}

void RtcmRawMsmObs::AppendWithRaw(std::string& out, const WaveLenMissFn& miss) const {
    SlotMasks masks;
    ExtractSignMask(&masks);
    AppendWithRaw(out, masks, miss);
}

void RtcmRawMsmObs::AppendWithRaw(std::string& out, const SlotMasks& masks,
                                  const WaveLenMissFn& miss) const {
    for (size_t i = 0; i < Sats.size(); ++i) {
        if (Sats[i].Prn != 0) Sats[i].AppendWithRaw(Header.NaviSys, out, masks[i], miss);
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
        kSignal.Append(out, GetSignCodeView(navi_sys, i), i + 1);
    }
}

std::string RinexFormatFloat(double v) {
    if (v == 0) return std::string(14, ' ');
    std::string s = kFixed[3].Format(v);
    if (s.size() < 13) s.insert(0, 13 - s.size(), ' ');
    s.push_back(' ');
    return s;
}

}  // namespace gnss
