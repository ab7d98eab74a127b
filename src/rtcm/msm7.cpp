/*
 * Decodes the body of an MSM7 frame into per-satellite and per-cell arrays and turns them into an
 * observation set. DecodeMsm must run first: it reads the header, whose SatNum and CellNum bound
 * every loop, then each field for all its entries in turn. The Get…V accessors scale the raw
 * values, and WriteToObs hands them and the rough ranges to WalkMsmCells before setting GLONASS
 * channels from the extended satellite information.
 */
#include "rtcm/msm7.hpp"

#include "rtcm/bit_reader.hpp"
#include "rtcm/msm4.hpp"

namespace gnss {

RtcmRawMsm7 NewRtcmRawMsm7() { return RtcmRawMsm7{}; }

utils::Result<int> RtcmRawMsm7::DecodeMsm(std::span<const uint8_t> frame) {
    const std::span<const uint8_t> in = MsmDecoderInput(frame);
    utils::Result<int> hr = Header.Decode(in);
    // A header failure returns before ExtSatInfo is reset, so every array keeps what it held
    // before the call.
    if (!hr.ok()) return hr;
    int pos = hr.value;
    const auto nsat = static_cast<size_t>(Header.SatNum);
    const auto ncell = static_cast<size_t>(Header.CellNum);
    // Entries a cut-short body never reached must not read as channel -7.
    ExtSatInfo.fill(kExtSatInfoNone);
    // SatNum counts the bits of a 64-bit mask and the header rejects more than 64 cells, so both
    // counts fit the 64-entry arrays.
    try {
        for (size_t i = 0; i < nsat; ++i, pos += 8) RoughRangeMs[i] = GetBitU8(in, pos, 8);
        for (size_t i = 0; i < nsat; ++i, pos += 4) ExtSatInfo[i] = GetBitU8(in, pos, 4);
        for (size_t i = 0; i < nsat; ++i, pos += 10) RoughRangeMod[i] = GetBitU16(in, pos, 10);
        for (size_t i = 0; i < nsat; ++i, pos += 14) RoughPhRngRate[i] = GetBitI16(in, pos, 14);
        for (size_t i = 0; i < ncell; ++i, pos += 20) FinePsRng[i] = GetBitI32(in, pos, 20);
        for (size_t i = 0; i < ncell; ++i, pos += 24) FinePhRng[i] = GetBitI32(in, pos, 24);
        for (size_t i = 0; i < ncell; ++i, pos += 10) LockTime[i] = GetBitU16(in, pos, 10);
        for (size_t i = 0; i < ncell; ++i, pos += 1) HalfCycle[i] = GetBitU8(in, pos, 1);
        for (size_t i = 0; i < ncell; ++i, pos += 10) Cnr[i] = GetBitU16(in, pos, 10);
        for (size_t i = 0; i < ncell; ++i, pos += 15) FinePhRngRate[i] = GetBitI16(in, pos, 15);
    } catch (const BitReadError& e) {
        // pos advances only after a read succeeds, so the returned position is the start of the
        // field that ran past the input.
        return {pos, utils::Error(e.what())};
    }
    return {pos, {}};
}

double RtcmRawMsm7::GetRoughR(int l) const {
    return MsmRoughRange(RoughRangeMs[static_cast<size_t>(l)],
                         RoughRangeMod[static_cast<size_t>(l)]);
}

double RtcmRawMsm7::GetPsRngV(int h) const {
    return FinePsRng[static_cast<size_t>(h)] * 0.0005584069676697254;  // 2^-29 ms x c
}

double RtcmRawMsm7::GetPhRngV(int h) const {
    return FinePhRng[static_cast<size_t>(h)] * 0.00013960174191743135;  // 2^-31 ms x c
}

// A raw 720 gives 720 x 0.0625 = 45 dB-Hz.
double RtcmRawMsm7::GetCnrV(int h) const { return Cnr[static_cast<size_t>(h)] * 0.0625; }

void RtcmRawMsm7::WriteToObs(RtcmRawMsmObs& obs) const {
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
    if (Header.NaviSys != kNaviSysGlonass) return;
    const std::vector<uint8_t> sats = Header.ExtractSats();
    // ExtractSats lists satellites in SatMask order, the order ExtSatInfo was read in, so index l
    // pairs them; a raw 9 gives channel +2.
    for (size_t l = 0; l < sats.size() && l < ExtSatInfo.size(); ++l) {
        // 0..13 is channel -7..+6; 14 and 15 say the channel is not given.
        if (ExtSatInfo[l] <= 13)
            obs.Sat(sats[l]).GloChannel = static_cast<int8_t>(ExtSatInfo[l] - 7);
    }
}

}  // namespace gnss
