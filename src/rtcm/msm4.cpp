/*
 * Decodes MSM4 bodies into fixed arrays and turns their fields into metres. DecodeMsm first
 * decodes the header, then reads the body fields in order from the bit position where the header
 * ended. WriteToObs then walks the header's cells and fills each satellite record through the Get*
 * converters.
 */
#include "rtcm/msm4.hpp"

#include "rtcm/bit_reader.hpp"

namespace gnss {

// Both -16384 and -2097152 are the most negative values of their fields and are read as 0. Each
// multiplier equals kLightMs times the field's unit: 2^-24 ms for DF400 and 2^-29 ms for DF401.
// For example, DF400 = 100 gives about 1.787 m.
double PsRng0To1_DF400(int16_t v) {
    if (v == -16384) return 0;
    return v * 0.017869022965431212;
}

double PhRng0To1_DF401(int32_t v) {
    if (v == -2097152) return 0;
    return v * 0.0005584069676697254;
}

double MsmRoughRange(uint8_t ms, uint16_t mod) {
    // 0.0009765625 is 2^-10. For example, ms = 70 and mod = 512 give 70.5 ms, which is about
    // 21135368.3 m.
    const double whole = ms == 255 ? 0 : ms * kLightMs;
    return whole + mod * 0.0009765625 * kLightMs;
}

std::span<const uint8_t> MsmDecoderInput(std::span<const uint8_t> frame) {
    // A frame of three bytes or fewer gives empty input, so the header decode meets the end of the
    // data.
    return frame.size() > 3 ? frame.subspan(3) : std::span<const uint8_t>{};
}

RtcmRawMsm4 NewRtcmRawMsm4() { return RtcmRawMsm4{}; }

utils::Result<int> RtcmRawMsm4::DecodeMsm(std::span<const uint8_t> frame) {
    const std::span<const uint8_t> in = MsmDecoderInput(frame);
    utils::Result<int> hr = Header.Decode(in);
    if (!hr.ok()) return hr;
    int pos = hr.value;
    const auto nsat = static_cast<size_t>(Header.SatNum);
    const auto ncell = static_cast<size_t>(Header.CellNum);
    // The position advances only after a successful read. On a BitReadError, pos is therefore the
    // start of the field that failed.
    try {
        for (size_t i = 0; i < nsat; ++i, pos += 8) RoughRangeMs[i] = GetBitU8(in, pos, 8);
        for (size_t i = 0; i < nsat; ++i, pos += 10) RoughRangeMod[i] = GetBitU16(in, pos, 10);
        for (size_t i = 0; i < ncell; ++i, pos += 15) FinePsRng[i] = GetBitI16(in, pos, 15);
        for (size_t i = 0; i < ncell; ++i, pos += 22) FinePhRng[i] = GetBitI32(in, pos, 22);
        for (size_t i = 0; i < ncell; ++i, pos += 4) LockTime[i] = GetBitU8(in, pos, 4);
        for (size_t i = 0; i < ncell; ++i, pos += 1) HalfCycle[i] = GetBitU8(in, pos, 1);
        for (size_t i = 0; i < ncell; ++i, pos += 6) Cnr[i] = GetBitU8(in, pos, 6);
    } catch (const BitReadError& e) {
        return {pos, utils::Error(e.what())};
    }
    return {pos, {}};
}

double RtcmRawMsm4::GetRoughR(int l) const {
    return MsmRoughRange(RoughRangeMs[static_cast<size_t>(l)],
                         RoughRangeMod[static_cast<size_t>(l)]);
}

double RtcmRawMsm4::GetPsRngV(int h) const {
    return PsRng0To1_DF400(FinePsRng[static_cast<size_t>(h)]);
}

double RtcmRawMsm4::GetPhRngV(int h) const {
    return PhRng0To1_DF401(FinePhRng[static_cast<size_t>(h)]);
}

double RtcmRawMsm4::GetCnrV(int h) const { return Cnr[static_cast<size_t>(h)]; }

// Only the fine parts go into each signal slot, in metres. WalkMsmCells stores the satellite's
// rough range separately in RoughR.
void RtcmRawMsm4::WriteToObs(RtcmRawMsmObs& obs) const {
    WalkMsmCells(
        Header, obs, [this](int l) { return GetRoughR(l); },
        [this](int h, RtcmRawObsSat& rec, int j) {
            const auto s = static_cast<size_t>(j);
            rec.PsRng[s] = GetPsRngV(h);
            rec.PhRng[s] = GetPhRngV(h);
            rec.LockTime[s] = LockTime[static_cast<size_t>(h)];
            rec.HalfCycle[s] = HalfCycle[static_cast<size_t>(h)];
            rec.Cnr[s] = GetCnrV(h);
        });
}

}  // namespace gnss
