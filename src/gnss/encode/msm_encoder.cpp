/*
 * Turns MSM observations into RTCM 3 payloads and frames. MsmFromObs converts physical satellite
 * and signal values into an MsmRaw, sorting satellites and signals into mask order and building
 * the cell mask. EncodeMsm4Payload and EncodeMsm7Payload then write its header and arrays field by
 * field through a BitWriter. The frame functions wrap that result in EncodeFrame. Fine and
 * RoughFromMs quantise ranges into the field units.
 */
#include "gnss/encode/msm_encoder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "gnss/encode/bit_writer.hpp"
#include "gnss/encode/frame_encoder.hpp"
#include "utils/fmt/error.hpp"

namespace gnss::encode {
namespace {

template <class T>
T At(const std::vector<T>& v, size_t i) {
    // Reads past the end as zero, so short arrays encode their missing entries as 0.
    return i < v.size() ? v[i] : T{};
}

// This is X, the cell mask width: two satellites and three signals give 6 bits.
int CellCount(const MsmRaw& m) { return std::popcount(m.sat_mask) * std::popcount(m.sig_mask); }

void PutHeader(BitWriter& w, const MsmRaw& m) {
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
    // Only the low X bits of cell_mask are written, matching its right alignment.
    w.PutU(m.cell_mask, CellCount(m));
}

int32_t Fine(double value_ms, double rough_ms, double unit_pow2, int bits) {
    const double v =
        std::round((value_ms - rough_ms) * std::ldexp(1.0, static_cast<int>(unit_pow2)));
    const double lim = std::ldexp(1.0, bits - 1);
    // The negated test also catches NaN. Example for DF400: 0.0005 ms over rough gives 0.0005 *
    // 2^24 = 8389, inside ±16384. A difference of 0.001 ms gives 16777 and falls back to -16384.
    if (!(v > -lim && v < lim)) return static_cast<int32_t>(-lim);
    return static_cast<int32_t>(v);
}

}  // namespace

std::vector<uint8_t> EncodeMsmHeader(const MsmRaw& m) {
    BitWriter w;
    PutHeader(w, m);
    return w.Bytes();
}

std::vector<uint8_t> EncodeMsm4Payload(const MsmRaw& m) {
    BitWriter w;
    PutHeader(w, m);
    const size_t ns = static_cast<size_t>(std::popcount(m.sat_mask));
    // Cell arrays are sized by the cells set, not by X.
    const size_t nc = static_cast<size_t>(std::popcount(m.cell_mask));
    for (size_t i = 0; i < ns; ++i) w.PutU(At(m.rough_ms, i), 8);
    for (size_t i = 0; i < ns; ++i) w.PutU(At(m.rough_mod, i), 10);
    for (size_t i = 0; i < nc; ++i) w.PutI(At(m.fine_pr, i), 15);
    for (size_t i = 0; i < nc; ++i) w.PutI(At(m.fine_ph, i), 22);
    for (size_t i = 0; i < nc; ++i) w.PutU(At(m.lock, i), 4);
    for (size_t i = 0; i < nc; ++i) w.PutU(At(m.half, i), 1);
    for (size_t i = 0; i < nc; ++i) w.PutU(At(m.cnr, i), 6);
    return w.Bytes();
}

std::vector<uint8_t> EncodeMsm7Payload(const MsmRaw& m) {
    BitWriter w;
    PutHeader(w, m);
    const size_t ns = static_cast<size_t>(std::popcount(m.sat_mask));
    const size_t nc = static_cast<size_t>(std::popcount(m.cell_mask));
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

std::vector<uint8_t> EncodeMsm4Frame(const MsmRaw& m) { return EncodeFrame(EncodeMsm4Payload(m)); }
std::vector<uint8_t> EncodeMsm7Frame(const MsmRaw& m) { return EncodeFrame(EncodeMsm7Payload(m)); }

RoughRange RoughFromMs(double range_ms) {
    // Works in units of 2^-10 ms, clamped to what 8 + 10 bits hold. Example: 70.5 ms gives 72192
    // units, which is ms 70 and mod 512.
    const double units = std::clamp(std::round(range_ms * 1024.0), 0.0, 255.0 * 1024 + 1023);
    const auto u = static_cast<uint32_t>(units);
    return {static_cast<uint8_t>(u >> 10), static_cast<uint16_t>(u & 0x3FF)};
}

int32_t FinePsRngDF400(double pr_ms, double rough_ms) { return Fine(pr_ms, rough_ms, 24, 15); }
int32_t FinePhRngDF401(double ph_ms, double rough_ms) { return Fine(ph_ms, rough_ms, 29, 22); }
int32_t FinePsRngDF405(double pr_ms, double rough_ms) { return Fine(pr_ms, rough_ms, 29, 20); }
int32_t FinePhRngDF406(double ph_ms, double rough_ms) { return Fine(ph_ms, rough_ms, 31, 24); }

MsmRaw MsmFromObs(const MsmRaw& header, const std::vector<MsmSatObs>& sats, bool msm7) {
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
        // Satellites outside 1..64 are dropped, and signals outside 1..32 stay out of the mask.
        if (s.prn < 1 || s.prn > 64) continue;
        order.push_back(&s);
        m.sat_mask |= MsmRaw::SatBit(s.prn);
        for (const auto& g : s.sigs) {
            if (g.sig >= 1 && g.sig <= 32) m.sig_mask |= MsmRaw::SigBit(g.sig);
        }
    }
    // Sorting by prn puts satellites in mask order, the most significant bit being satellite 1.
    std::sort(order.begin(), order.end(),
              [](const MsmSatObs* a, const MsmSatObs* b) { return a->prn < b->prn; });
    std::vector<int> sig_list;
    for (int sig = 1; sig <= 32; ++sig) {
        if (m.sig_mask & MsmRaw::SigBit(sig)) sig_list.push_back(sig);
    }
    const int x = static_cast<int>(order.size() * sig_list.size());
    // The cell mask is a 64-bit field, so more than 64 cells cannot be encoded.
    if (x > 64) {
        throw utils::Panic(utils::Sprintf("MSM with %d cells; the cell mask holds at most 64", x));
    }
    int k = 0;
    for (const MsmSatObs* s : order) {
        const RoughRange rough = RoughFromMs(s->range_ms);
        m.rough_ms.push_back(rough.ms);
        m.rough_mod.push_back(rough.mod);
        m.ext_info.push_back(s->ext_info);
        // Filled for MSM4 too, like ext_info; EncodeMsm4Payload does not write either.
        m.rough_rate.push_back(static_cast<int16_t>(std::lround(s->rate_mps)));
        for (const int sig : sig_list) {
            const auto g = std::find_if(s->sigs.begin(), s->sigs.end(),
                                        [sig](const MsmSignalObs& o) { return o.sig == sig; });
            if (g != s->sigs.end()) {
                // k counts every satellite and signal pair, observed or not, so the bit position
                // follows the full grid. With three signals, the second satellite's first signal
                // is k 3, which is bit X-4.
                m.cell_mask |= uint64_t{1} << (x - 1 - k);
                // Fine values are taken against the quantised rough range, the value a decoder
                // rebuilds, not against range_ms.
                const double r = rough.Ms();
                if (msm7) {
                    m.fine_pr.push_back(FinePsRngDF405(g->pr_ms, r));
                    m.fine_ph.push_back(FinePhRngDF406(g->ph_ms, r));
                    // DF408 is in 2^-4 dB-Hz, so 45.3 dB-Hz gives 725.
                    m.cnr.push_back(static_cast<uint16_t>(std::lround(g->cnr * 16)));
                    // Measured relative to the rounded satellite rate stored in DF399, in 0.0001
                    // m/s. Example: 100.42 against a satellite rate of 100.4 gives 0.42 * 10000 =
                    // 4200.
                    m.fine_rate.push_back(static_cast<int16_t>(
                        std::lround((g->rate_mps - std::round(s->rate_mps)) * 10000)));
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
