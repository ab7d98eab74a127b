// The observation set of one MSM message: header values and, per satellite, the rough range and
// per-signal fine ranges (metres), lock time, half-cycle flag and CNR (dB-Hz); with the texts the
// observation report prints from it.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "rtcm/msm_header.hpp"
#include "utils/text/bytes_builder.hpp"
#include "utils/text/time.hpp"

namespace gnss {

inline constexpr int kMaxSats = 64;
inline constexpr int kMaxSigs = 32;

struct RtcmRawObsHeader {
    uint8_t NaviSys = 0;
    uint16_t MsgId = 0;
    uint16_t StaId = 0;
    uint32_t TOW = 0;  // GPS time of week of the epoch, milliseconds
    uint8_t IODS = 0;
    uint8_t ClockSteering = 0;
    uint8_t ExtClock = 0;
    uint8_t SmoothType = 0;
    uint8_t SmoothInterval = 0;

    void CopyInfoFrom(const RtcmRawMsmHeader& h);
    // "msgid:%d, staid:%d, tow:%d, IODS:%d, Clock Steering/External Clock:%d/%d,Smoothing
    // Type(Interval):%d/%d\r\n"
    std::string Details() const;
    void AppendDetails(std::string& out) const;
};

// Slot j of the per-signal arrays belongs to MSM signal number j + 1.
inline constexpr int8_t kNoGloChannel = INT8_MIN;

// Told of every signal shown without a carrier wavelength (its phase column is left blank):
// the satellite number and the signal number.
using WaveLenMissFn = std::function<void(uint8_t prn, int sig)>;

struct RtcmRawObsSat {
    uint8_t Prn = 0;  // 1-64; 0 = empty record
    double RoughR = 0;
    std::array<double, kMaxSigs> PsRng{};
    std::array<double, kMaxSigs> PhRng{};
    std::array<uint16_t, kMaxSigs> LockTime{};
    std::array<uint8_t, kMaxSigs> HalfCycle{};
    std::array<double, kMaxSigs> Cnr{};
    // GLONASS frequency channel sent with the observation (MSM7's extended satellite
    // information); kNoGloChannel when the message carries none and the fixed channel table
    // applies. The table is a snapshot: satellites have since moved to other channels, and the
    // transmitted one is what the phase was measured on.
    int8_t GloChannel = kNoGloChannel;

    // The slot carries data: a non-zero fine pseudorange or fine phase range.
    bool IsValid(int j) const;
    // mask with bit 31 - j set for every valid slot j.
    uint32_t FillSignMask(uint32_t mask) const;
    // Bit j set for every valid slot j.
    uint32_t ValidMask() const;
    // Full pseudorange of slot j in metres.
    double GetPsPng(int j) const;
    // Carrier wavelength of signal number `sig` for this satellite; 0 when unknown.
    double WaveLen(uint8_t navi_sys, int sig) const;
    // Full phase range of signal number `sig` in cycles; 0 when the wavelength is unknown.
    double GetPhPng(uint8_t navi_sys, int sig) const;
    // Appends the satellite's report line; nothing for constellation code 0.
    void PrintWithRaw(uint8_t navi_sys, utils::BytesBuilder& sb,
                      const WaveLenMissFn& miss = {}) const;
    void AppendWithRaw(uint8_t navi_sys, std::string& out, const WaveLenMissFn& miss = {}) const;
    // The same with ValidMask() found already.
    void AppendWithRaw(uint8_t navi_sys, std::string& out, uint32_t valid_slots,
                       const WaveLenMissFn& miss) const;
};

// ValidMask() of every record of a set (0 for unused ones), found once for the signal list and
// the lines of one report.
using SlotMasks = std::array<uint32_t, kMaxSats>;

struct RtcmRawMsmObs {
    RtcmRawObsHeader Header;
    std::array<RtcmRawObsSat, kMaxSats> Sats{};  // record i: satellite i + 1

    // The record of satellite number prn (1-64).
    RtcmRawObsSat& Sat(int prn) { return Sats[static_cast<size_t>(prn - 1)]; }

    utils::Time GetMsgTime(const utils::Time& ref) const;
    // The signals carrying data in any satellite; signal 1 is the most significant bit. With
    // masks, each record's valid slots too.
    uint32_t ExtractSignMask(SlotMasks* masks = nullptr) const;
    // The lines of every used record, in satellite order.
    std::string PrintWithRaw(const WaveLenMissFn& miss = {}) const;
    void AppendWithRaw(std::string& out, const WaveLenMissFn& miss = {}) const;
    void AppendWithRaw(std::string& out, const SlotMasks& masks, const WaveLenMissFn& miss) const;
};

// Signal list "1C(02) 2W(10) 2L(16)" of the set bits of mask (bit 31 = signal 1).
std::string PrintRtcmInfoFromMask(uint8_t navi_sys, uint32_t mask);
void AppendRtcmInfoFromMask(std::string& out, uint8_t navi_sys, uint32_t mask);

// A 14-character column: 14 spaces for 0, else "%.3f" right-aligned in 13 and a space.
std::string RinexFormatFloat(double v);

}  // namespace gnss
