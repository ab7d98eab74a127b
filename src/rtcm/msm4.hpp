// MSM4 (1074 GPS, 1084 GLONASS, 1094 Galileo, 1104 SBAS, 1114 QZSS, 1124 BeiDou): rough ranges
// per satellite; fine pseudorange, fine phase range, lock time, half-cycle flag and CNR per cell.
//
// Body after the MSM header, each field for all its entries before the next field:
//
//   | DF397 x Nsat (8) | DF398 x Nsat (10) | DF400 x Ncell (15s) | DF401 x Ncell (22s) |
//   | DF402 x Ncell (4) | DF420 x Ncell (1) | DF403 x Ncell (6) |
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rtcm/msm_header.hpp"
#include "rtcm/rtcm_obs.hpp"
#include "utils/fmt/error.hpp"

namespace gnss {

// Speed of light in metres per millisecond.
inline constexpr double kLightMs = 299792.458;

// 2^-24 ms of light in metres; a DF400 value.
double PsRng0To1_DF400(int16_t v);
// 2^-29 ms of light in metres; a DF401 value.
double PhRng0To1_DF401(int32_t v);

struct RtcmRawMsm4 {
    RtcmRawMsmHeader Header;
    // Per satellite, in SatMask order.
    std::array<uint8_t, 64> RoughRangeMs{};    // DF397, 255 = invalid
    std::array<uint16_t, 64> RoughRangeMod{};  // DF398, 2^-10 ms
    // Per present cell, in cell order.
    std::array<int16_t, 64> FinePsRng{};  // DF400, 2^-24 ms, -16384 = invalid
    std::array<int32_t, 64> FinePhRng{};  // DF401, 2^-29 ms, -2097152 = invalid
    std::array<uint8_t, 64> LockTime{};   // DF402
    std::array<uint8_t, 64> HalfCycle{};  // DF420
    std::array<uint8_t, 64> Cnr{};        // DF403, 1 dB-Hz

    // Decodes a whole frame (preamble to CRC). The decoder reads the payload and the CRC bytes
    // behind it; a read past their end stops the decoding with an error and leaves the entries not
    // yet read zero. Returns the bit position reached (relative to the payload).
    utils::Result<int> DecodeMsm(std::span<const uint8_t> frame);

    void WriteToObs(RtcmRawMsmObs& obs) const;

    double GetRoughR(int l) const;
    double GetPsRngV(int h) const;
    double GetPhRngV(int h) const;
    double GetCnrV(int h) const;
};

RtcmRawMsm4 NewRtcmRawMsm4();

// Rough range of DF397/DF398 in metres; an invalid whole-millisecond part counts as 0.
double MsmRoughRange(uint8_t ms, uint16_t mod);

// The decoder input of a whole frame: the bytes after the three-byte frame header.
std::span<const uint8_t> MsmDecoderInput(std::span<const uint8_t> frame);

// The walk over satellites and cells shared by MSM4 and MSM7: fills the satellite records of obs
// from the header and calls cell(h, rec, j) for every present cell h, j being its signal slot.
template <class RoughFn, class CellFn>
void WalkMsmCells(const RtcmRawMsmHeader& hdr, RtcmRawMsmObs& obs, RoughFn rough, CellFn cell) {
    const std::vector<uint8_t> sats = hdr.ExtractSats();
    const std::vector<uint8_t> sigs = hdr.ExtractSigs();
    const int x = hdr.CellBits();
    const int signum = hdr.SigNum;
    size_t l = 0;
    size_t m = 0;
    int h = 0;
    RtcmRawObsSat* rec = nullptr;
    // A header of more than 64 cells is rejected with an empty cell mask; its satellites are
    // still listed.
    const bool has_cells = x <= kMsmMaxCells;
    for (int k = 0; k < x; ++k) {
        if (k % signum == 0) {
            const uint8_t prn = sats[l];
            rec = &obs.Sat(prn);
            rec->Prn = prn;
            rec->RoughR = rough(static_cast<int>(l));
            ++l;
            m = 0;
        }
        if (has_cells && ((hdr.CellMask >> (x - 1 - k)) & 1u) != 0) {
            cell(h, *rec, static_cast<int>(sigs[m]) - 1);
            ++h;
        }
        ++m;
    }
}

}  // namespace gnss
