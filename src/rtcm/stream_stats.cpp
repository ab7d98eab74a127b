#include "rtcm/stream_stats.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "rtcm/bit_reader.hpp"
#include "rtcm/gnss_time.hpp"
#include "rtcm/rtcm3_raw_buf.hpp"

namespace gnss {
namespace {

using std::chrono::nanoseconds;
constexpr int64_t kMsNs = 1000000;
constexpr int64_t kDayMs = 86400000;
// A jump between the monotonic and the UTC clock larger than this is a clock step, not drift.
constexpr int64_t kClockStepNs = 1000000000;
// Epochs of one stream lie close together; one this far from the last is suspect.
constexpr int64_t kEpochJumpNs = int64_t{600} * 1000000000;
// last_epoch_ns_ of a message number without an epoch yet.
constexpr int64_t kNoEpoch = INT64_MIN;

// One more interval of `ms` in a histogram of few distinct values, searched for.
void CountIntervalFound(std::vector<std::pair<int64_t, uint64_t>>& hist, size_t* last, int64_t ms) {
    const auto it = std::lower_bound(hist.begin(), hist.end(), ms,
                                     [](const auto& e, int64_t v) { return e.first < v; });
    *last = static_cast<size_t>(it - hist.begin());
    if (it != hist.end() && it->first == ms) {
        ++it->second;
    } else {
        hist.insert(it, {ms, 1});
    }
}

// The same; a stream keeps its rate, so the entry counted last (`*last`) is tried first.
inline void CountInterval(std::vector<std::pair<int64_t, uint64_t>>& hist, size_t* last,
                          int64_t ms) {
    if (*last < hist.size() && hist[*last].first == ms) {
        ++hist[*last].second;
    } else {
        CountIntervalFound(hist, last, ms);
    }
}

int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// `t` moved by whole periods to lie within half a period of `near`.
int64_t Nearest(int64_t t, int64_t near, int64_t period) {
    const int64_t k = FloorDiv(near - t + period / 2, period);
    return t + k * period;
}

// The nominal interval (ms) of an interval histogram: the most populated cluster of intervals
// within 10 % of each other, averaged. 0 for an empty histogram.
double NominalMs(const std::vector<std::pair<int64_t, uint64_t>>& hist) {
    double best_mean = 0;
    uint64_t best_n = 0;
    auto it = hist.begin();
    while (it != hist.end()) {
        const int64_t first = it->first;
        uint64_t n = 0;
        double sum = 0;
        for (; it != hist.end() &&
               static_cast<double>(it->first) <= static_cast<double>(first) * 1.1 + 1;
             ++it) {
            n += it->second;
            sum += static_cast<double>(it->first) * static_cast<double>(it->second);
        }
        if (n > best_n) {
            best_n = n;
            best_mean = sum / static_cast<double>(n);
        }
    }
    return best_mean;
}

// Two bins' (or a bin's and some cells') figures as one.
void MergeAcc(StatsHistory::Acc& a, const StatsHistory::Acc& b) {
    if (b.n > 0 && (a.n == 0 || b.max > a.max)) a.max = b.max;
    a.sum += b.sum;
    a.n += b.n;
}

// The bits of v in the opposite order.
inline uint64_t ReverseBits(uint64_t v) {
    v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
    v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
    return __builtin_bswap64(v);
}

// The field of `width` bits at bit `bit` of `bytes`, which hold eight readable bytes past it.
inline uint32_t CnrField(const uint8_t* bytes, int bit, int width) {
    uint64_t word;
    std::memcpy(&word, bytes + (bit >> 3), sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return static_cast<uint32_t>((word << (bit & 7)) >> (64 - width));
}

// The CNR fields of one satellite's cells, from bit `field` on, into the sums by signal place
// (`row` has bit j set for a cell of the j-th signal); a field of 0 (no CNR given) is summed as
// nothing and not counted. Returns the bit after the last field.
template <int kWidth>
int SumRowCnr(const uint8_t* bytes, int field, uint64_t row, uint32_t* sum, uint32_t* count) {
    for (; row != 0; row &= row - 1, field += kWidth) {
        const auto j = static_cast<size_t>(__builtin_ctzll(row));  // row is not 0
        const uint32_t raw = CnrField(bytes, field, kWidth);
        sum[j] += raw;
        count[j] += raw != 0 ? 1u : 0u;
    }
    return field;
}

}  // namespace

utils::Time MsmEpochUtc(const RtcmRawMsmHeader& h, const utils::Time& near) {
    const int64_t near_ms = FloorDiv(near.UnixNano(), kMsNs);
    const uint32_t epoch = h.EpochTime & 0x3FFFFFFF;
    int64_t utc_ms = 0;
    if (h.NaviSys == kNaviSysGlonass) {
        // DF416 day of week (Sunday 0, 7 "unknown") and DF034 time of day, both Moscow time.
        constexpr int64_t kMsk = 3 * 3600 * 1000;
        const int64_t day = epoch >> 27;
        const int64_t tod_ms = epoch & 0x7FFFFFF;
        if (day > 6) {
            utc_ms = Nearest(FloorDiv(near_ms, kDayMs) * kDayMs + tod_ms - kMsk, near_ms, kDayMs);
        } else {
            // Weeks counted from a Sunday (the GPS origin), in Moscow time.
            const int64_t near_msk = near_ms + kMsk - kGpsEpochUnixSec * 1000;
            const int64_t week_start = FloorDiv(near_msk, kWeekMs) * kWeekMs;
            const int64_t msk = Nearest(week_start + day * kDayMs + tod_ms, near_msk, kWeekMs);
            utc_ms = msk - kMsk + kGpsEpochUnixSec * 1000;
        }
    } else {
        int64_t tow_ms = epoch;
        if (h.NaviSys == kNaviSysBeiDou) tow_ms += (kGpsUtcLeapSec - kBdsUtcLeapSec) * 1000;
        const int64_t gps_near_ms = near_ms - kGpsEpochUnixSec * 1000 + kGpsUtcLeapSec * 1000;
        const int64_t week_start = FloorDiv(gps_near_ms, kWeekMs) * kWeekMs;
        const int64_t gps_ms = Nearest(week_start + tow_ms, gps_near_ms, kWeekMs);
        utc_ms = gps_ms + kGpsEpochUnixSec * 1000 - kGpsUtcLeapSec * 1000;
    }
    return utils::Time::FromUnixNano(utc_ms * kMsNs, true);
}

LatencyFigures ComputeLatency(std::vector<float>& s) {
    LatencyFigures f;
    f.n = s.size();
    if (s.empty()) return f;
    // Nearest rank: the smallest sample with at least p of the samples at or below it.
    const auto rank = [&s](double p) {
        const auto r = static_cast<size_t>(std::ceil(p * static_cast<double>(s.size())));
        const size_t i = r == 0 ? 0 : r - 1;
        std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i), s.end());
        return static_cast<double>(s[i]);
    };
    f.median_ms = rank(0.5);
    f.p95_ms = rank(0.95);
    const auto [mn, mx] = std::minmax_element(s.begin(), s.end());
    f.min_ms = *mn;
    f.max_ms = *mx;
    return f;
}

StreamStats::StreamStats(Options opt) : opt_(opt) { near_ = opt_.ref; }

std::optional<utils::Time> StreamStats::streamTime(const std::optional<Arrival>& at) {
    if (at) {
        if (!first_arrival_) first_arrival_ = *at;
        return first_arrival_->utc.Add(at->mono - first_arrival_->mono);
    }
    if (last_epoch_utc_.IsZero()) return std::nullopt;
    return last_epoch_utc_;
}

void StreamStats::noteArrival(const Arrival& at) {
    if (last_arrival_) {
        const int64_t before = last_arrival_->utc.UnixNano() - last_arrival_->mono.count();
        const int64_t now = at.utc.UnixNano() - at.mono.count();
        if (std::llabs(now - before) > kClockStepNs) {
            ++block_.clock_steps;
            ++total_.clock_steps;
            for (auto& m : block_.msgs) m.latency_ms.clear();
        }
    }
    last_arrival_ = at;
    const utils::Time t = *streamTime(at);
    if (last_byte_mono_ && at.mono - *last_byte_mono_ > opt_.outage) {
        const nanoseconds d = at.mono - *last_byte_mono_;
        if (outage_open_) {
            outages_.back().duration = d;
            outages_.back().open = false;
            outage_open_ = false;
        } else {
            outages_.push_back({last_byte_time_, d, false});
        }
        block_.outages.push_back(outages_.back());
    }
    last_byte_mono_ = at.mono;
    last_byte_time_ = t;
}

void StreamStats::AddBytes(uint64_t, const Arrival& at) {
    noteArrival(at);
    advance(*streamTime(at), true);
}

void StreamStats::Tick(const Arrival& now) {
    if (last_byte_mono_ && now.mono - *last_byte_mono_ > opt_.outage) {
        const nanoseconds d = now.mono - *last_byte_mono_;
        if (!outage_open_) {
            outages_.push_back({last_byte_time_, d, true});
            outage_open_ = true;
        } else {
            outages_.back().duration = d;
        }
    }
    if (first_arrival_) advance(*streamTime(now), true);
}

void StreamStats::flushCnr() const {
    for (CnrPending& p : cnr_pending_) {
        if (p.acc.n == 0) continue;
        if (p.series->size() <= cnr_bin_) p.series->resize(cnr_bin_ + 1);
        MergeAcc((*p.series)[cnr_bin_], p.acc);
        p.acc = {};
    }
    cnr_dirty_ = false;
}

const StatsHistory& StreamStats::History() const {
    if (cnr_dirty_) flushCnr();
    return hist_;
}

size_t StreamStats::histBin(const utils::Time& t) {
    // Each frame asks for the bin of its epoch up to three times. Bins are renumbered only here,
    // and every call leaves its own answer, so the last one stays true.
    if (bin_asked_ && t.UnixNano() == bin_ns_) return bin_;
    if (hist_.t0.IsZero()) {
        hist_.t0 = utils::Time::FromUnixNano(FloorDiv(t.UnixNano(), 1000000000) * 1000000000, true);
    }
    auto index = [&] {
        const int64_t d = t.UnixNano() - hist_.t0.UnixNano();
        return d < 0 ? size_t{0} : static_cast<size_t>(d / hist_.width.count());
    };
    size_t i = index();
    if (i >= StatsHistory::kMaxBins && cnr_dirty_) flushCnr();
    while (i >= StatsHistory::kMaxBins) {
        const auto merge = [](auto& series, auto add) {
            for (auto& [k, v] : series) {
                for (size_t j = 0; j < v.size(); ++j) {
                    if (j % 2 == 0) {
                        v[j / 2] = v[j];
                    } else {
                        add(v[j / 2], v[j]);
                    }
                }
                v.resize((v.size() + 1) / 2);
            }
        };
        const auto add_count = [](uint32_t& a, uint32_t b) { a += b; };
        merge(hist_.epochs, add_count);
        merge(hist_.latency_ms, MergeAcc);
        merge(hist_.sats, MergeAcc);
        merge(hist_.cnr, MergeAcc);
        hist_.width *= 2;
        hist_.bins = (hist_.bins + 1) / 2;
        i = index();
    }
    hist_.bins = std::max(hist_.bins, i + 1);
    bin_asked_ = true;
    bin_ns_ = t.UnixNano();
    bin_ = i;
    return i;
}

namespace {
template <class V>
inline typename V::value_type& At(V& v, size_t i) {
    if (v.size() <= i) v.resize(i + 1);
    return v[i];
}
inline void AddAcc(StatsHistory::Acc& a, double x) {
    a.max = a.n == 0 ? x : std::max(a.max, x);
    a.sum += x;
    ++a.n;
}
}  // namespace

void StreamStats::advance(const utils::Time& t, bool live) {
    if (total_.start.IsZero() || t < total_.start) total_.start = t;
    if (total_.end < t) total_.end = t;
    if (opt_.block.count() <= 0) return;
    const int64_t period = opt_.block.count();
    const auto floor_block = [period](const utils::Time& x) {
        return utils::Time::FromUnixNano(FloorDiv(x.UnixNano(), period) * period, true);
    };
    if (block_end_.IsZero()) {
        block_.start = floor_block(t);
        block_end_ = block_.start.Add(opt_.block);
        return;
    }
    // Live, the empty blocks of a silence are reported too (bounded, in case ticks stopped).
    for (int empty = 0; t >= block_end_; ++empty) {
        for (uint8_t sys = 0; sys < kSystems; ++sys) closeEpoch(sys, open_[sys]);
        closeBlock();
        block_.start = (!live || empty > 1000) && t >= block_end_.Add(opt_.block) ? floor_block(t)
                                                                                  : block_end_;
        block_end_ = block_.start.Add(opt_.block);
    }
}

void StreamStats::closeBlock() {
    if (outage_open_) block_.outages.push_back(outages_.back());
    const bool live = first_arrival_.has_value();
    if (OnBlock && (block_.touched || live)) {
        StatsFigures f = figures(block_, &total_);
        f.end = block_end_.IsZero() ? total_.end : block_end_;
        OnBlock(f);
    }
    block_ = Acc{};
}

size_t StreamStats::slot(uint16_t msgid) {
    uint16_t& slot = slot_of_[msgid & (kMsgIds - 1)];
    if (slot == 0) {
        msgid_of_.push_back(msgid);
        slot = static_cast<uint16_t>(msgid_of_.size());
        const auto at =
            std::lower_bound(by_id_.begin(), by_id_.end(), msgid,
                             [this](uint16_t s, uint16_t id) { return msgid_of_[s] < id; });
        by_id_.insert(at, static_cast<uint16_t>(slot - 1));
        last_epoch_ns_.push_back(kNoEpoch);
        epoch_series_.push_back(nullptr);
        latency_series_.push_back(nullptr);
    }
    return slot - 1u;
}

void StreamStats::addInterval(size_t slot, int64_t t_ns, int64_t plot_ns) {
    MsgAcc& b = At(block_.msgs, slot);
    MsgAcc& t = At(total_.msgs, slot);
    ++b.epochs;
    ++t.epochs;
    int64_t& last = last_epoch_ns_[slot];
    if (last != kNoEpoch && t_ns > last) {
        const int64_t ms = (t_ns - last + kMsNs / 2) / kMsNs;
        CountInterval(b.intervals_ms, &b.last_interval, ms);
        CountInterval(t.intervals_ms, &t.last_interval, ms);
    }
    last = t_ns;
    if (opt_.history) {
        auto*& series = epoch_series_[slot];
        if (series == nullptr) series = &hist_.epochs[msgid_of_[slot]];
        const size_t bin = histBin(utils::Time::FromUnixNano(plot_ns, true));
        ++At(*series, bin);
    }
}

void StreamStats::closeEpoch(uint8_t sys, OpenEpoch& e) {
    if (!e.open) return;
    e.open = false;
    const int sats = GetBitOnU64(e.sat_mask);
    const int sigs = GetBitOnU32(e.sig_mask);
    SysAcc& bs = block_.systems[sys];
    SysAcc& ts = total_.systems[sys];
    for (SysAcc* s : {&bs, &ts}) {
        ++s->epochs;
        s->sats_sum += static_cast<uint64_t>(sats);
        s->sigs_sum += static_cast<uint64_t>(sigs);
        s->sats_max = std::max(s->sats_max, sats);
        s->sigs_max = std::max(s->sigs_max, sigs);
        s->sat_mask |= e.sat_mask;
        s->sig_mask |= e.sig_mask;
    }
    // Signals with CNR sums all have cells.
    for (uint32_t m = e.sig_mask; m != 0; m &= m - 1) {
        const auto sig = static_cast<size_t>(32 - std::countr_zero(m));
        const uint64_t sum16 = e.cnr_sum16[sig];
        const uint32_t n = e.cnr_n[sig];
        bs.cnr[sig].sum16 += sum16;
        bs.cnr[sig].n += n;
        ts.cnr[sig].sum16 += sum16;
        ts.cnr[sig].n += n;
        e.cnr_sum16[sig] = 0;
        e.cnr_n[sig] = 0;
    }
    if (opt_.history) {
        const size_t bin = histBin(utils::Time::FromUnixNano(e.plot_ns, true));
        auto*& sats_series = sats_series_[sys];
        if (sats_series == nullptr) sats_series = &hist_.sats[sys];
        AddAcc(At(*sats_series, bin), sats);
    }
    e.sat_mask = 0;
    e.sig_mask = 0;
}

void StreamStats::countFrame(size_t slot, size_t size) {
    block_.touched = true;
    for (Acc* a : {&block_, &total_}) {
        ++a->frames;
        a->bytes += size;
        MsgAcc& m = At(a->msgs, slot);
        ++m.frames;
        m.bytes += size;
    }
}

void StreamStats::addMsm(std::span<const uint8_t> frame, size_t slot,
                         const std::optional<Arrival>& at) {
    RtcmRawMsmHeader& h = last_msm_;
    h = {};
    const auto r = h.Decode(frame.subspan(3));
    last_msm_ok_ = !(r.err && h.MsgId == 0);
    if (!last_msm_ok_) {
        const std::optional<utils::Time> now = streamTime(at);
        if (now) advance(*now, at.has_value());
        countFrame(slot, frame.size());
        return;
    }
    if (near_.IsZero()) near_ = at ? at->utc : utils::Time::NowUTC();
    // A GLONASS epoch without its day is placed by the stream's time; before the stream has one
    // it cannot be placed, so it counts as a frame only.
    const bool dayless = h.NaviSys == kNaviSysGlonass && (h.EpochTime & 0x3FFFFFFF) >> 27 == 7;
    if (dayless && !have_epoch_) {
        const std::optional<utils::Time> now = streamTime(at);
        if (now) advance(*now, at.has_value());
        countFrame(slot, frame.size());
        return;
    }
    SysClock& clock = clocks_[h.NaviSys];
    const utils::Time epoch =
        MsmEpochUtc(h, clock.last.IsZero() || (dayless && clock.in_stream) ? near_ : clock.last);
    const auto far = [](const utils::Time& a, const utils::Time& b) {
        return std::llabs(a.Sub(b).count()) > kEpochJumpNs;
    };
    // Epochs of one stream lie close together. One far from the stream's time is a broken
    // message, unless the next far one agrees with it (the stream itself jumped) or its
    // constellation never agreed with the others (a sender that stamps it its own way): then it
    // keeps its own timeline for its rates but does not move the stream's time.
    bool in_stream = !have_epoch_ || !far(epoch, near_);
    // A later epoch or another constellation confirms a jump; another frame of the same epoch
    // does not.
    if (!in_stream && !jump_.IsZero() && !far(epoch, jump_) &&
        (epoch != jump_ || h.NaviSys != jump_sys_)) {
        in_stream = true;
    }
    if (!in_stream) {
        const bool own = !clock.in_stream && !clock.last.IsZero() && !far(epoch, clock.last);
        if (!own) {
            if (!clock.in_stream) clock.last = epoch;
            jump_ = epoch;
            jump_sys_ = h.NaviSys;
            const std::optional<utils::Time> now = streamTime(at);
            if (now) advance(*now, at.has_value());
            countFrame(slot, frame.size());
            ++block_.odd_epochs;
            ++total_.odd_epochs;
            return;
        }
    }
    clock.last = epoch;
    if (in_stream) {
        clock.in_stream = true;
        have_epoch_ = true;
        jump_ = utils::Time();
        near_ = epoch;
        if (!at && last_epoch_utc_ < epoch) last_epoch_utc_ = epoch;
    }
    const std::optional<utils::Time> now = streamTime(at);
    if (now) advance(*now, at.has_value());
    countFrame(slot, frame.size());
    // Plots follow the stream's time.
    const int64_t plot_ns = in_stream || !now ? epoch.UnixNano() : now->UnixNano();

    const int64_t t_ns = epoch.UnixNano();
    if (last_epoch_ns_[slot] != t_ns) addInterval(slot, t_ns, plot_ns);
    if (at) {
        const auto lat = static_cast<float>(static_cast<double>(at->utc.UnixNano() - t_ns) /
                                            static_cast<double>(kMsNs));
        At(block_.msgs, slot).latency_ms.push_back(lat);
        At(total_.msgs, slot).latency_ms.push_back(lat);
        if (opt_.history) {
            auto*& series = latency_series_[slot];
            if (series == nullptr) series = &hist_.latency_ms[msgid_of_[slot]];
            AddAcc(At(*series, histBin(*now)), lat);
        }
    }

    OpenEpoch& e = open_[h.NaviSys];
    if (e.open && e.t_ns != t_ns) closeEpoch(h.NaviSys, e);
    e.open = true;
    e.t_ns = t_ns;
    e.plot_ns = plot_ns;
    if (r.err) {
        // The cell mask is unknown: the masks say what the message meant to carry.
        e.sat_mask |= h.SatMask;
        e.sig_mask |= h.SigMask;
        return;
    }
    if (h.CellBits() == 0) return;
    // The cell mask holds a row of SigNum bits per satellite, cells in order from its top bit. A
    // satellite or signal counts when it has at least one cell: one listed in the masks without an
    // observation is not carried.
    std::array<uint8_t, 32> sigs;
    const int nsat = h.SatNum;
    const auto nsig = static_cast<int>(h.ExtractSigsTo(sigs));

    // CNR per cell: the field's place follows from the counts (see msm4.hpp and msm7.hpp). MSM7
    // gives it in 1/16 dB-Hz, MSM4 in whole dB-Hz; it is summed in 1/16 dB-Hz.
    const bool msm7 = RtcmIsMsm7(h.MsgId);
    const int ncell = h.CellNum;
    const int pos = r.value + nsat * (msm7 ? 36 : 18) + ncell * (msm7 ? 55 : 42);
    const int width = msm7 ? 10 : 6;
    const uint32_t scale = msm7 ? 1 : 16;
    const std::span<const uint8_t> payload = frame.subspan(3);
    const bool cnr_ok =
        static_cast<int64_t>(pos) + ncell * width <= static_cast<int64_t>(payload.size()) * 8;
    // The plots take each cell's CNR into the pending sums of the bin in progress.
    if (opt_.history && cnr_ok) {
        const size_t bin = histBin(utils::Time::FromUnixNano(plot_ns, true));
        if (cnr_dirty_ && bin != cnr_bin_) flushCnr();
        cnr_bin_ = bin;
        cnr_dirty_ = true;
        if (cnr_number_.empty()) cnr_number_.resize(kSystems * 65 * 33);
    }
    uint64_t sig_cells = 0;  // the rows ORed: signals with cells
    // The bytes of the CNR fields, copied with eight zero bytes after them so that each field is
    // read with one eight-byte load and no bounds check.
    uint8_t cnr_bytes[kRtcm3MaxPayload + 8];
    int field = 0;
    if (cnr_ok) {
        const auto first = static_cast<size_t>(pos >> 3);
        const auto end = static_cast<size_t>((pos + ncell * width + 7) >> 3);
        std::memcpy(cnr_bytes, payload.data() + first, end - first);
        std::memset(cnr_bytes + (end - first), 0, 8);
        field = pos & 7;
    }
    // Sums by the signal's place in this frame's list, in the field's own unit: a field of 0 (no
    // CNR given) adds nothing and is not counted. They go to the epoch once, after the cells.
    // Only the places in use are cleared: clearing all 32 costs more than summing the cells.
    std::array<uint32_t, 32> sum;
    std::array<uint32_t, 32> count;
    for (size_t j = 0; j < static_cast<size_t>(nsig); ++j) {
        sum[j] = 0;
        count[j] = 0;
    }
    const auto cnr_at = [&cnr_bytes, width](int bit) { return CnrField(cnr_bytes, bit, width); };
    // The rows are taken from the cell mask turned around, the first cell in bit 0: each row is
    // the low nsig bits of `cells`, its first signal in bit 0. The satellites come from the top
    // of their mask: its bit is the one of the satellite.
    uint64_t cells = ReverseBits(h.CellMask << (64 - nsat * nsig));  // CellBits() is 1 .. 64
    const uint64_t row_mask = ~uint64_t{0} >> (64 - nsig);
    uint64_t sats_left = h.SatMask;
    for (int i = 0; i < nsat; ++i, cells >>= nsig) {
        const uint64_t sat_bit = (uint64_t{1} << 63) >> std::countl_zero(sats_left);
        sats_left ^= sat_bit;
        const uint64_t row = cells & row_mask;
        if (row == 0) continue;
        e.sat_mask |= sat_bit;
        sig_cells |= row;
        if (!cnr_ok) continue;
        if (!opt_.history) {
            field = msm7 ? SumRowCnr<10>(cnr_bytes, field, row, sum.data(), count.data())
                         : SumRowCnr<6>(cnr_bytes, field, row, sum.data(), count.data());
            continue;
        }
        const auto prn = static_cast<size_t>(std::countl_zero(sat_bit) + 1);
        uint16_t* const number_of = &cnr_number_[(size_t{h.NaviSys} * 65 + prn) * 33];
        for (uint64_t m = row; m != 0; m &= m - 1, field += width) {
            const auto j = static_cast<size_t>(std::countr_zero(m));
            const uint32_t raw = cnr_at(field);
            if (raw == 0) continue;  // no CNR given
            sum[j] += raw;
            ++count[j];
            const uint8_t sig = sigs[j];
            uint16_t& number = number_of[sig];
            if (number == 0) {
                const StatsHistory::CnrKey key{h.NaviSys, static_cast<uint8_t>(prn), sig};
                cnr_pending_.push_back({&hist_.cnr[key], {}});
                number = static_cast<uint16_t>(cnr_pending_.size());
            }
            AddAcc(cnr_pending_[number - 1u].acc, static_cast<double>(raw * scale) / 16);
        }
    }
    for (int j = 0; j < nsig; ++j) {
        const auto k = static_cast<size_t>(j);
        const uint8_t sig = sigs[k];
        if (((sig_cells >> j) & 1u) != 0) e.sig_mask |= uint32_t{1} << (32 - sig);
        e.cnr_sum16[sig] += uint64_t{sum[k]} * scale;
        e.cnr_n[sig] += count[k];
    }
}

void StreamStats::AddFrame(std::span<const uint8_t> frame, const std::optional<Arrival>& at) {
    last_msm_ok_ = false;
    if (frame.size() < 6) return;
    if (at) noteArrival(*at);
    const uint16_t msgid = GetRtcmMsgId(frame, 24);
    const size_t s = slot(msgid);
    if (RtcmIsMsm4(msgid) || RtcmIsMsm7(msgid)) {
        addMsm(frame, s, at);
    } else {
        const std::optional<utils::Time> now = streamTime(at);
        if (now) advance(*now, at.has_value());
        countFrame(s, frame.size());
        if (now) {
            addInterval(s, now->UnixNano(), now->UnixNano());
        } else {
            ++At(block_.msgs, s).epochs;
            ++At(total_.msgs, s).epochs;
        }
    }
}

void StreamStats::AddCrcFailure(const std::optional<Arrival>& at) {
    if (at) noteArrival(*at);
    if (const auto now = streamTime(at)) advance(*now, at.has_value());
    block_.touched = true;
    ++block_.crc;
    ++total_.crc;
}

void StreamStats::AddSkipped(uint64_t n, const std::optional<Arrival>& at) {
    if (n == 0) return;
    if (at) noteArrival(*at);
    if (const auto now = streamTime(at)) advance(*now, at.has_value());
    block_.touched = true;
    block_.skipped += n;
    total_.skipped += n;
}

void StreamStats::Finish() {
    for (uint8_t sys = 0; sys < kSystems; ++sys) closeEpoch(sys, open_[sys]);
    // Live, the block in progress is reported even when nothing came in it.
    if (opt_.block.count() > 0 && (block_.touched || first_arrival_)) {
        closeBlock();
    }
}

StatsFigures StreamStats::Total() const {
    StatsFigures f = figures(total_, nullptr);
    f.outages = outages_;
    return f;
}

StatsFigures StreamStats::figures(const Acc& a, const Acc* nominal_from) const {
    StatsFigures f;
    f.start = a.start;
    f.end = a.end;
    f.frames = a.frames;
    f.bytes = a.bytes;
    f.crc_failures = a.crc;
    f.skipped_bytes = a.skipped;
    f.clock_steps = a.clock_steps;
    f.odd_epochs = a.odd_epochs;
    f.outages = a.outages;
    for (const uint16_t slot : by_id_) {
        if (slot >= a.msgs.size() || a.msgs[slot].frames == 0) continue;
        const MsgAcc& m = a.msgs[slot];
        MsgFigures g;
        g.msgid = msgid_of_[slot];
        g.frames = m.frames;
        g.bytes = m.bytes;
        g.epochs = m.epochs;
        // A block's own few intervals say little about the rate; the run so far says more.
        const auto& hist = nominal_from ? nominal_from->msgs[slot].intervals_ms : m.intervals_ms;
        const double nom = NominalMs(hist);
        g.nominal_s = nom / 1000.0;
        if (nom > 0) {
            for (const auto& [iv, c] : m.intervals_ms) {
                if (static_cast<double>(iv) > 1.5 * nom) {
                    g.gaps += c;
                    g.missing +=
                        c * static_cast<uint64_t>(std::llround(static_cast<double>(iv) / nom) - 1);
                }
            }
        }
        std::vector<float> lat = m.latency_ms;
        g.latency = ComputeLatency(lat);
        f.msgs.push_back(g);
    }
    for (uint8_t sys = 0; sys < kSystems; ++sys) {
        const SysAcc& s = a.systems[sys];
        if (s.epochs == 0) continue;
        SysFigures g;
        g.sys = sys;
        g.epochs = s.epochs;
        if (s.epochs > 0) {
            g.sats_mean = static_cast<double>(s.sats_sum) / static_cast<double>(s.epochs);
            g.sigs_mean = static_cast<double>(s.sigs_sum) / static_cast<double>(s.epochs);
        }
        g.sats_max = s.sats_max;
        g.sigs_max = s.sigs_max;
        g.sat_mask = s.sat_mask;
        g.sig_mask = s.sig_mask;
        uint64_t sum16 = 0;
        uint64_t n = 0;
        for (uint8_t sig = 1; sig < s.cnr.size(); ++sig) {
            const SigAcc& c = s.cnr[sig];
            if (c.n == 0) continue;
            g.cnr.push_back(
                {sig, static_cast<double>(c.sum16) / 16 / static_cast<double>(c.n), c.n});
            sum16 += c.sum16;
            n += c.n;
        }
        g.cnr_mean = n > 0 ? static_cast<double>(sum16) / 16 / static_cast<double>(n) : 0;
        f.systems.push_back(g);
    }
    return f;
}

}  // namespace gnss
