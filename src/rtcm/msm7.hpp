// MSM7 (1077 GPS, 1087 GLONASS, 1097 Galileo, 1107 SBAS, 1117 QZSS, 1127 BeiDou): the
// high-resolution MSM with phase-range rates and extended satellite information.
//
// Body after the MSM header, each field for all its entries before the next field:
//
//   | DF397 x Nsat (8) | DF419 x Nsat (4) | DF398 x Nsat (10) | DF399 x Nsat (14s) |
//   | DF405 x Ncell (20s) | DF406 x Ncell (24s) | DF407 x Ncell (10) | DF420 x Ncell (1) |
//   | DF408 x Ncell (10) | DF404 x Ncell (15s) |
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "rtcm/msm_header.hpp"
#include "rtcm/rtcm_obs.hpp"
#include "utils/fmt/error.hpp"

namespace gnss {

inline constexpr uint8_t kExtSatInfoNone = 15;

struct RtcmRawMsm7 {
    RtcmRawMsmHeader Header;
    // Per satellite, in SatMask order.
    std::array<uint8_t, 64> RoughRangeMs{};    // DF397, 255 = invalid
    std::array<uint8_t, 64> ExtSatInfo{};      // DF419; GLONASS: channel + 7, 15 = none
    std::array<uint16_t, 64> RoughRangeMod{};  // DF398, 2^-10 ms
    std::array<int16_t, 64> RoughPhRngRate{};  // DF399, 1 m/s
    // Per present cell, in cell order.
    std::array<int32_t, 64> FinePsRng{};      // DF405, 2^-29 ms
    std::array<int32_t, 64> FinePhRng{};      // DF406, 2^-31 ms
    std::array<uint16_t, 64> LockTime{};      // DF407
    std::array<uint8_t, 64> HalfCycle{};      // DF420
    std::array<uint16_t, 64> Cnr{};           // DF408, 2^-4 dB-Hz
    std::array<int16_t, 64> FinePhRngRate{};  // DF404, 0.0001 m/s

    // Decodes a whole frame (preamble to CRC), as RtcmRawMsm4::DecodeMsm does.
    utils::Result<int> DecodeMsm(std::span<const uint8_t> frame);

    // Phase-range rates are not carried over; of the extended satellite information only a
    // GLONASS frequency channel is. No raw value counts as invalid here.
    void WriteToObs(RtcmRawMsmObs& obs) const;

    double GetRoughR(int l) const;
    double GetPsRngV(int h) const;
    double GetPhRngV(int h) const;
    double GetCnrV(int h) const;
};

RtcmRawMsm7 NewRtcmRawMsm7();

}  // namespace gnss
