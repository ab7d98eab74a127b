// MSM4 and MSM7 payloads from stated raw field values, and the conversions from ranges in
// milliseconds to those fields.
//
// Payload layout (bit 0 = most significant bit of the first payload byte):
//
//   header   0 DF002 message number (12)     12 DF003 station (12)
//           24 epoch time (30): DF004 GPS / DF416+DF034 GLONASS / DF248 Galileo / DF427 BeiDou
//           54 DF393 multiple message (1)    55 DF409 IODS (3)       58 reserved (7)
//           65 DF411 clock steering (2)      67 DF412 external clock (2)
//           69 DF417 smoothing (1)           70 DF418 smoothing interval (3)
//           73 DF394 satellite mask (64)    137 DF395 signal mask (32)
//          169 DF396 cell mask (X = satellites x signals bits)
//   body, each field for every satellite (then every cell) before the next field starts:
//     MSM4  sat:  DF397 rough ms (8), DF398 rough mod 1 ms (10)
//           cell: DF400 fine pseudorange (15s), DF401 fine phase (22s), DF402 lock (4),
//                 DF420 half cycle (1), DF403 CNR (6)
//     MSM7  sat:  DF397 (8), DF419 ext info (4), DF398 (10), DF399 rough rate (14s)
//           cell: DF405 fine pseudorange (20s), DF406 fine phase (24s), DF407 lock (10),
//                 DF420 (1), DF408 CNR (10), DF404 fine rate (15s)
#pragma once

#include <cstdint>
#include <vector>

namespace gnss::encode {

// One MSM message as raw field values. Satellite arrays hold one entry per bit set in sat_mask
// (mask order), cell arrays one entry per bit set in cell_mask (cell order: satellite by satellite,
// signals in mask order). Missing entries are encoded as 0; extra entries are ignored.
struct MsmRaw {
    uint16_t msg_id = 0;          // DF002
    uint16_t sta_id = 0;          // DF003
    uint32_t epoch = 0;           // 30 bits, in the constellation's own form
    uint8_t multiple_msg = 0;     // DF393: 1 = more MSMs of this epoch follow
    uint8_t iods = 0;             // DF409
    uint8_t reserved = 0;         // 7 bits
    uint8_t clock_steering = 0;   // DF411
    uint8_t ext_clock = 0;        // DF412
    uint8_t smooth_type = 0;      // DF417
    uint8_t smooth_interval = 0;  // DF418
    uint64_t sat_mask = 0;        // DF394: most significant bit = satellite 1
    uint32_t sig_mask = 0;        // DF395: most significant bit = signal 1
    uint64_t cell_mask = 0;       // DF396: right-aligned; cell k is bit X-1-k

    std::vector<uint8_t> rough_ms;    // DF397, 255 = invalid
    std::vector<uint8_t> ext_info;    // DF419 (MSM7)
    std::vector<uint16_t> rough_mod;  // DF398, 2^-10 ms
    std::vector<int16_t> rough_rate;  // DF399, m/s (MSM7)

    std::vector<int32_t> fine_pr;    // DF400 2^-24 ms (MSM4) / DF405 2^-29 ms (MSM7)
    std::vector<int32_t> fine_ph;    // DF401 2^-29 ms (MSM4) / DF406 2^-31 ms (MSM7)
    std::vector<uint16_t> lock;      // DF402 (MSM4, 4 bits) / DF407 (MSM7, 10 bits)
    std::vector<uint8_t> half;       // DF420
    std::vector<uint16_t> cnr;       // DF403 1 dB-Hz (MSM4) / DF408 2^-4 dB-Hz (MSM7)
    std::vector<int16_t> fine_rate;  // DF404, 0.0001 m/s (MSM7)

    // Mask helpers: bit of satellite prn (1..64) and of signal sig (1..32).
    static uint64_t SatBit(int prn) { return uint64_t{1} << (64 - prn); }
    static uint32_t SigBit(int sig) { return uint32_t{1} << (32 - sig); }
};

// The header alone (169 + X bits, last byte zero-filled).
std::vector<uint8_t> EncodeMsmHeader(const MsmRaw& m);
std::vector<uint8_t> EncodeMsm4Payload(const MsmRaw& m);
std::vector<uint8_t> EncodeMsm7Payload(const MsmRaw& m);
std::vector<uint8_t> EncodeMsm4Frame(const MsmRaw& m);
std::vector<uint8_t> EncodeMsm7Frame(const MsmRaw& m);

// ---- from ranges in milliseconds ----------------------------------------------------------

// Speed of light in metres per millisecond.
inline constexpr double kLightMs = 299792.458;

struct RoughRange {
    uint8_t ms = 0;    // DF397
    uint16_t mod = 0;  // DF398, 2^-10 ms
    double Ms() const { return ms + mod / 1024.0; }
};

// The rough range nearest to range_ms on the 2^-10 ms grid (range_ms in 0 .. 255).
RoughRange RoughFromMs(double range_ms);

// Fine fields: (value - rough) in the field's unit, rounded; the field's invalid value when
// the difference does not fit.
int32_t FinePsRngDF400(double pr_ms, double rough_ms);  // 15 bits, 2^-24 ms
int32_t FinePhRngDF401(double ph_ms, double rough_ms);  // 22 bits, 2^-29 ms
int32_t FinePsRngDF405(double pr_ms, double rough_ms);  // 20 bits, 2^-29 ms
int32_t FinePhRngDF406(double ph_ms, double rough_ms);  // 24 bits, 2^-31 ms

// Observations of one epoch of one constellation in physical units.
struct MsmSignalObs {
    uint8_t sig = 0;      // MSM signal number 1..32
    double pr_ms = 0;     // pseudorange, ms of light travel
    double ph_ms = 0;     // phase range (cycles x wavelength), ms of light travel
    uint16_t lock = 0;    // lock-time indicator, as the message kind stores it
    uint8_t half = 0;     // DF420
    double cnr = 0;       // dB-Hz
    double rate_mps = 0;  // phase-range rate, m/s (MSM7)
};
struct MsmSatObs {
    uint8_t prn = 0;       // 1..64
    double range_ms = 0;   // for the rough range
    double rate_mps = 0;   // rough phase-range rate (MSM7)
    uint8_t ext_info = 0;  // DF419 (MSM7)
    std::vector<MsmSignalObs> sigs;
};

// Header fields are taken from `header` (its masks and arrays are ignored); satellites and
// signals are sorted into mask order.
MsmRaw MsmFromObs(const MsmRaw& header, const std::vector<MsmSatObs>& sats, bool msm7);

}  // namespace gnss::encode
