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

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "rtcm/encode/bit_writer.hpp"
#include "rtcm/encode/frame_encoder.hpp"
#include "utils/fmt/error.hpp"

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

namespace msm_detail {

template <class T>
inline T At(const std::vector<T>& v, size_t i) {
    return i < v.size() ? v[i] : T{};
}

inline void PutHeader(BitWriter& w, const MsmRaw& m) {
    w.PutU(m.msg_id, 12);
    w.PutU(m.sta_id, 12);
    w.PutU(m.epoch, 30);
    w.PutU(m.multiple_msg, 1);
    w.PutU(m.iods, 3);
    w.PutU(m.reserved, 7);
    w.PutU(m.clock_steering, 2);
    w.PutU(m.ext_clock, 2);
    w.PutU(m.smooth_type, 1);
    w.PutU(m.smooth_interval, 3);
    w.PutU(m.sat_mask, 64);
    w.PutU(m.sig_mask, 32);
    w.PutU(m.cell_mask, std::popcount(m.sat_mask) * std::popcount(m.sig_mask));
}

// (value - rough) in units of 2^-unit_pow2 ms, as a `bits`-wide field; the field's invalid value
// (its most negative number) when it does not fit.
inline int32_t Fine(double value_ms, double rough_ms, int unit_pow2, int bits) {
    const double v = std::round(std::ldexp(value_ms - rough_ms, unit_pow2));
    const double lim = std::ldexp(1.0, bits - 1);
    if (!(v > -lim && v < lim)) return static_cast<int32_t>(-lim);
    return static_cast<int32_t>(v);
}

}  // namespace msm_detail

// The header alone (169 + X bits, last byte zero-filled).
inline std::vector<uint8_t> EncodeMsmHeader(const MsmRaw& m) {
    BitWriter w;
    msm_detail::PutHeader(w, m);
    return w.Bytes();
}

inline std::vector<uint8_t> EncodeMsm4Payload(const MsmRaw& m) {
    using msm_detail::At;
    BitWriter w;
    msm_detail::PutHeader(w, m);
    const auto ns = static_cast<size_t>(std::popcount(m.sat_mask));
    const auto nc = static_cast<size_t>(std::popcount(m.cell_mask));
    for (size_t i = 0; i < ns; ++i) w.PutU(At(m.rough_ms, i), 8);
    for (size_t i = 0; i < ns; ++i) w.PutU(At(m.rough_mod, i), 10);
    for (size_t i = 0; i < nc; ++i) w.PutI(At(m.fine_pr, i), 15);
    for (size_t i = 0; i < nc; ++i) w.PutI(At(m.fine_ph, i), 22);
    for (size_t i = 0; i < nc; ++i) w.PutU(At(m.lock, i), 4);
    for (size_t i = 0; i < nc; ++i) w.PutU(At(m.half, i), 1);
    for (size_t i = 0; i < nc; ++i) w.PutU(At(m.cnr, i), 6);
    return w.Bytes();
}

inline std::vector<uint8_t> EncodeMsm7Payload(const MsmRaw& m) {
    using msm_detail::At;
    BitWriter w;
    msm_detail::PutHeader(w, m);
    const auto ns = static_cast<size_t>(std::popcount(m.sat_mask));
    const auto nc = static_cast<size_t>(std::popcount(m.cell_mask));
    for (size_t i = 0; i < ns; ++i) w.PutU(At(m.rough_ms, i), 8);
    for (size_t i = 0; i < ns; ++i) w.PutU(At(m.ext_info, i), 4);
    for (size_t i = 0; i < ns; ++i) w.PutU(At(m.rough_mod, i), 10);
    for (size_t i = 0; i < ns; ++i) w.PutI(At(m.rough_rate, i), 14);
    for (size_t i = 0; i < nc; ++i) w.PutI(At(m.fine_pr, i), 20);
    for (size_t i = 0; i < nc; ++i) w.PutI(At(m.fine_ph, i), 24);
    for (size_t i = 0; i < nc; ++i) w.PutU(At(m.lock, i), 10);
    for (size_t i = 0; i < nc; ++i) w.PutU(At(m.half, i), 1);
    for (size_t i = 0; i < nc; ++i) w.PutU(At(m.cnr, i), 10);
    for (size_t i = 0; i < nc; ++i) w.PutI(At(m.fine_rate, i), 15);
    return w.Bytes();
}

inline std::vector<uint8_t> EncodeMsm4Frame(const MsmRaw& m) {
    return EncodeFrame(EncodeMsm4Payload(m));
}
inline std::vector<uint8_t> EncodeMsm7Frame(const MsmRaw& m) {
    return EncodeFrame(EncodeMsm7Payload(m));
}

// ---- from ranges in milliseconds ----------------------------------------------------------

// Speed of light in metres per millisecond.
inline constexpr double kLightMs = 299792.458;

struct RoughRange {
    uint8_t ms = 0;    // DF397
    uint16_t mod = 0;  // DF398, 2^-10 ms
    double Ms() const { return ms + mod / 1024.0; }
};

// The rough range nearest to range_ms on the 2^-10 ms grid (range_ms in 0 .. 255).
inline RoughRange RoughFromMs(double range_ms) {
    const double units = std::clamp(std::round(range_ms * 1024.0), 0.0, 255.0 * 1024 + 1023);
    const auto u = static_cast<uint32_t>(units);
    return {static_cast<uint8_t>(u >> 10), static_cast<uint16_t>(u & 0x3FF)};
}

// Fine fields: (value - rough) in the field's unit, rounded; the field's invalid value when the
// difference does not fit.
inline int32_t FinePsRngDF400(double pr_ms, double rough_ms) {  // 15 bits, 2^-24 ms
    return msm_detail::Fine(pr_ms, rough_ms, 24, 15);
}
inline int32_t FinePhRngDF401(double ph_ms, double rough_ms) {  // 22 bits, 2^-29 ms
    return msm_detail::Fine(ph_ms, rough_ms, 29, 22);
}
inline int32_t FinePsRngDF405(double pr_ms, double rough_ms) {  // 20 bits, 2^-29 ms
    return msm_detail::Fine(pr_ms, rough_ms, 29, 20);
}
inline int32_t FinePhRngDF406(double ph_ms, double rough_ms) {  // 24 bits, 2^-31 ms
    return msm_detail::Fine(ph_ms, rough_ms, 31, 24);
}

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

// Raw fields of one message from physical values. Header fields are taken from `header` (its
// masks and arrays are ignored); satellites and signals are sorted into mask order. More than 64
// cells is a programming error (utils::Panic).
inline MsmRaw MsmFromObs(const MsmRaw& header, const std::vector<MsmSatObs>& sats, bool msm7) {
    MsmRaw m;
    m.msg_id = header.msg_id;
    m.sta_id = header.sta_id;
    m.epoch = header.epoch;
    m.multiple_msg = header.multiple_msg;
    m.iods = header.iods;
    m.reserved = header.reserved;
    m.clock_steering = header.clock_steering;
    m.ext_clock = header.ext_clock;
    m.smooth_type = header.smooth_type;
    m.smooth_interval = header.smooth_interval;

    std::vector<const MsmSatObs*> order;
    for (const auto& s : sats) {
        if (s.prn < 1 || s.prn > 64) continue;
        order.push_back(&s);
        m.sat_mask |= MsmRaw::SatBit(s.prn);
        for (const auto& g : s.sigs) {
            if (g.sig >= 1 && g.sig <= 32) m.sig_mask |= MsmRaw::SigBit(g.sig);
        }
    }
    std::sort(order.begin(), order.end(),
              [](const MsmSatObs* a, const MsmSatObs* b) { return a->prn < b->prn; });
    std::vector<int> sig_list;
    for (int sig = 1; sig <= 32; ++sig) {
        if (m.sig_mask & MsmRaw::SigBit(sig)) sig_list.push_back(sig);
    }
    const int x = static_cast<int>(order.size() * sig_list.size());
    if (x > 64) {
        throw utils::Panic(utils::Sprintf("MSM with %d cells; the cell mask holds at most 64", x));
    }
    int k = 0;
    for (const MsmSatObs* s : order) {
        const RoughRange rough = RoughFromMs(s->range_ms);
        const auto rough_rate = static_cast<int16_t>(std::lround(s->rate_mps));
        m.rough_ms.push_back(rough.ms);
        m.rough_mod.push_back(rough.mod);
        m.ext_info.push_back(s->ext_info);
        m.rough_rate.push_back(rough_rate);
        for (const int sig : sig_list) {
            const auto g = std::find_if(s->sigs.begin(), s->sigs.end(),
                                        [sig](const MsmSignalObs& o) { return o.sig == sig; });
            if (g != s->sigs.end()) {
                m.cell_mask |= uint64_t{1} << (x - 1 - k);
                const double r = rough.Ms();
                if (msm7) {
                    m.fine_pr.push_back(FinePsRngDF405(g->pr_ms, r));
                    m.fine_ph.push_back(FinePhRngDF406(g->ph_ms, r));
                    m.cnr.push_back(static_cast<uint16_t>(std::lround(g->cnr * 16)));
                    m.fine_rate.push_back(
                        static_cast<int16_t>(std::lround((g->rate_mps - rough_rate) * 10000)));
                } else {
                    m.fine_pr.push_back(FinePsRngDF400(g->pr_ms, r));
                    m.fine_ph.push_back(FinePhRngDF401(g->ph_ms, r));
                    m.cnr.push_back(static_cast<uint16_t>(std::lround(g->cnr)));
                }
                m.lock.push_back(g->lock);
                m.half.push_back(g->half);
            }
            ++k;
        }
    }
    return m;
}

}  // namespace gnss::encode
