// Stream health: what a correction stream delivered, per message number, per constellation and
// per stream, over fixed blocks of time and over the whole run. No I/O: the owner feeds good
// frames and stream events and decides where blocks and figures go.
//
// Two clocks. A file has no arrival times: its timeline is the stream's own epoch time (the UTC
// of the latest MSM epoch), and latency and outages are unknown. A live source stamps every feed
// with an Arrival: the monotonic clock measures durations (intervals, outages, block
// boundaries), the system UTC clock gives latency. A step of the system clock therefore moves
// only latency; it is detected as a jump between the two clocks and counted, and the current
// block's latency samples are dropped so that a window never mixes both sides of the step.
//
//   StreamStats st({.block = std::chrono::seconds(10)});
//   st.OnBlock = [](const StatsFigures& b) { ... };
//   st.AddFrame(frame);              // each good frame, preamble to CRC
//   st.AddCrcFailure(); st.AddSkipped(n);
//   st.Finish();                     // closes the last block
//   StatsFigures all = st.Total();
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtcm/msm_header.hpp"
#include "utils/text/time.hpp"

namespace gnss {

// GPS time minus UTC since 2017 (leap seconds), and BeiDou time minus UTC.
inline constexpr int64_t kGpsUtcLeapSec = 18;
inline constexpr int64_t kBdsUtcLeapSec = 4;

// The UTC instant of an MSM epoch. `near` is a UTC time within half a week of the epoch (half a
// day for a GLONASS epoch whose day is "unknown"): the epoch is placed in the week (day) nearest
// to it. GPS, Galileo, QZSS and SBAS epochs are GPS time (UTC + 18 s), BeiDou epochs
// BeiDou time (UTC + 4 s), GLONASS epochs Moscow time (UTC + 3 h).
utils::Time MsmEpochUtc(const RtcmRawMsmHeader& h, const utils::Time& near);

// When bytes of a live source arrived: a monotonic reading for durations and the system's UTC
// for latency.
struct Arrival {
    std::chrono::nanoseconds mono{0};
    utils::Time utc;
};

struct LatencyFigures {
    uint64_t n = 0;  // samples; the rest is meaningful only when n > 0
    double min_ms = 0, median_ms = 0, p95_ms = 0, max_ms = 0;
};

// Nearest-rank percentiles of the samples (reordered in place).
LatencyFigures ComputeLatency(std::vector<float>& samples_ms);

struct MsgFigures {
    uint16_t msgid = 0;
    uint64_t frames = 0;
    uint64_t bytes = 0;
    uint64_t epochs = 0;   // distinct epochs (MSM) or frames (others)
    double nominal_s = 0;  // nominal interval; 0 while fewer than two epochs were seen
    uint64_t gaps = 0;     // intervals longer than 1.5 x nominal
    uint64_t missing = 0;  // epochs those gaps left out
    LatencyFigures latency;
};

struct SignalCnr {
    uint8_t sig = 0;  // MSM signal number 1..32
    double mean_dbhz = 0;
    uint64_t cells = 0;
};

struct SysFigures {
    uint8_t sys = 0;
    uint64_t epochs = 0;
    double sats_mean = 0;  // satellites per epoch
    int sats_max = 0;
    double sigs_mean = 0;  // signals per epoch
    int sigs_max = 0;
    uint64_t sat_mask = 0;  // every satellite seen (DF394 order)
    uint32_t sig_mask = 0;  // every signal seen (DF395 order)
    double cnr_mean = 0;    // over every cell with a CNR; 0 when none had one
    std::vector<SignalCnr> cnr;
};

struct Outage {
    utils::Time start;  // stream time of the last byte before the silence
    std::chrono::nanoseconds duration{0};
    bool open = false;  // still silent
};

// One block of time or the whole run.
struct StatsFigures {
    utils::Time start, end;  // stream time; zero while no time was known
    uint64_t frames = 0, bytes = 0;
    uint64_t crc_failures = 0;
    uint64_t skipped_bytes = 0;
    uint64_t clock_steps = 0;
    uint64_t odd_epochs = 0;          // MSM epochs far off the stream's time, left out
    std::vector<Outage> outages;      // those that ended or began in the span
    std::vector<MsgFigures> msgs;     // by message number
    std::vector<SysFigures> systems;  // by constellation code
};

// Time series for plots: bins of equal width over the stream time, widened (two bins merged into
// one) whenever more than kMaxBins would be needed.
struct StatsHistory {
    static constexpr size_t kMaxBins = 600;
    struct CnrKey {
        uint8_t sys, prn, sig;
        auto operator<=>(const CnrKey&) const = default;
    };
    struct Acc {
        double sum = 0;
        uint32_t n = 0;
        double max = 0;
    };
    utils::Time t0;  // start of bin 0; zero before the first timed feed
    std::chrono::nanoseconds width{std::chrono::seconds(1)};
    size_t bins = 0;                                   // bins in use
    std::map<uint16_t, std::vector<uint32_t>> epochs;  // per message number: epochs per bin
    std::map<uint16_t, std::vector<Acc>> latency_ms;   // per message number
    std::map<uint8_t, std::vector<Acc>> sats;          // per constellation: satellites per epoch
    std::map<CnrKey, std::vector<Acc>> cnr;            // per satellite and signal

    double BinSeconds() const { return std::chrono::duration<double>(width).count(); }
};

class StreamStats {
public:
    struct Options {
        std::chrono::nanoseconds block{0};  // 0: no blocks
        std::chrono::nanoseconds outage{std::chrono::seconds(10)};
        // Where the first epoch of a file is placed (the week around it); zero: the first
        // arrival's UTC, else the current time.
        utils::Time ref;
        bool history = false;  // keep StatsHistory
    };

    explicit StreamStats(Options opt);

    // Each closed block. In a file, blocks without any feed are skipped; live, every block is
    // reported, empty ones included.
    std::function<void(const StatsFigures&)> OnBlock;

    // A good frame, preamble to last CRC byte.
    void AddFrame(std::span<const uint8_t> frame, const std::optional<Arrival>& at = {});
    void AddCrcFailure(const std::optional<Arrival>& at = {});
    // Bytes that were not part of a good frame (hunting for a preamble, rejected frames).
    void AddSkipped(uint64_t n, const std::optional<Arrival>& at = {});
    // Live: any bytes arrived (ends an outage).
    void AddBytes(uint64_t n, const Arrival& at);
    // Live: time passes without data; closes due blocks and notices an outage.
    void Tick(const Arrival& now);
    // Closes the open epochs and the last block.
    void Finish();

    StatsFigures Total() const;
    // The header of the frame just added when it was an MSM frame whose header could be read,
    // else null; saves a reader of the same frames a second decoding.
    const RtcmRawMsmHeader* LastMsmHeader() const { return last_msm_ok_ ? &last_msm_ : nullptr; }
    const StatsHistory& History() const;
    const std::vector<Outage>& Outages() const { return outages_; }

private:
    // Constellation codes are 0..6 (msm_header.hpp).
    static constexpr size_t kSystems = 8;
    // Message numbers are 12 bits.
    static constexpr size_t kMsgIds = 4096;

    // Millions of frames go through here: per frame, the figures are found by index (a slot per
    // message number, an array per constellation), never by a search through a tree.
    struct MsgAcc {
        uint64_t frames = 0, bytes = 0, epochs = 0;              // no frames: not seen in the span
        std::vector<std::pair<int64_t, uint64_t>> intervals_ms;  // interval, count; ascending
        size_t last_interval = 0;                                // index counted last
        std::vector<float> latency_ms;
    };
    // Kept in 1/16 dB-Hz, the unit of the fields: integer sums are exact and cheap, and equal
    // to the sums of the values in dB-Hz, which are all exact in a double.
    struct SigAcc {
        uint64_t sum16 = 0;
        uint64_t n = 0;
    };
    struct SysAcc {
        uint64_t epochs = 0;  // none: not seen in the span
        uint64_t sats_sum = 0, sigs_sum = 0;
        int sats_max = 0, sigs_max = 0;
        uint64_t sat_mask = 0;
        uint32_t sig_mask = 0;
        std::array<SigAcc, 33> cnr{};  // per signal number
    };
    struct Acc {
        utils::Time start, end;
        uint64_t frames = 0, bytes = 0, crc = 0, skipped = 0, clock_steps = 0, odd_epochs = 0;
        std::vector<MsgAcc> msgs;  // by slot
        std::array<SysAcc, kSystems> systems{};
        std::vector<Outage> outages;
        bool touched = false;
    };
    // The epoch of one constellation being gathered over its frames.
    struct OpenEpoch {
        int64_t t_ns = 0;
        int64_t plot_ns = 0;  // where the plots put it
        uint64_t sat_mask = 0;
        uint32_t sig_mask = 0;
        // CNR per signal number, in 1/16 dB-Hz (every signal here is in sig_mask)
        std::array<uint64_t, 33> cnr_sum16{};
        std::array<uint32_t, 33> cnr_n{};
        bool open = false;
    };

    std::optional<utils::Time> streamTime(const std::optional<Arrival>& at);
    void advance(const utils::Time& t, bool live);
    void closeBlock();
    void closeEpoch(uint8_t sys, OpenEpoch& e);
    void noteArrival(const Arrival& at);
    size_t slot(uint16_t msgid);
    void addInterval(size_t slot, int64_t t_ns, int64_t plot_ns);
    void countFrame(size_t slot, size_t size);
    void addMsm(std::span<const uint8_t> frame, size_t slot, const std::optional<Arrival>& at);
    size_t histBin(const utils::Time& t);
    void flushCnr() const;
    StatsFigures figures(const Acc& a, const Acc* nominal_from) const;

    Options opt_;
    RtcmRawMsmHeader last_msm_;
    bool last_msm_ok_ = false;
    Acc total_, block_;
    mutable StatsHistory hist_;  // mutable: see cnr_pending_
    bool bin_asked_ = false;  // histBin's last question and answer
    int64_t bin_ns_ = 0;
    size_t bin_ = 0;
    // Slots: slot_of_[msgid] is 1 + its slot (0: none yet); by_id_ lists the slots by message
    // number.
    std::array<uint16_t, kMsgIds> slot_of_{};
    std::vector<uint16_t> msgid_of_;  // by slot
    std::vector<uint16_t> by_id_;
    std::vector<int64_t> last_epoch_ns_;  // by slot, stream time of its last epoch
    std::array<OpenEpoch, kSystems> open_{};
    utils::Time near_;  // UTC near the next epoch
    bool have_epoch_ = false;
    utils::Time jump_;  // a far epoch waiting for the next one to confirm it
    uint8_t jump_sys_ = 0;
    struct SysClock {
        utils::Time last;        // its last epoch
        bool in_stream = false;  // agreed with the stream's time once
    };
    std::array<SysClock, kSystems> clocks_{};
    // hist_'s series by slot and by constellation: a map lookup per epoch would cost more than
    // everything else together. Map values never move.
    std::vector<std::vector<uint32_t>*> epoch_series_;
    std::vector<std::vector<StatsHistory::Acc>*> latency_series_;
    std::array<std::vector<StatsHistory::Acc>*, kSystems> sats_series_{};
    // The CNR of every cell goes to a plot series. Reaching each series through the map and its
    // own array costs several cache misses per cell, so the cells of the bin in progress are
    // summed in one small array by series number and folded into hist_ when the bin changes,
    // before bins merge and when the history is read (which makes them and hist_ mutable).
    struct CnrPending {
        std::vector<StatsHistory::Acc>* series;
        StatsHistory::Acc acc;
    };
    std::vector<uint16_t> cnr_number_;  // by (constellation, satellite, signal): 1 + number
    mutable std::vector<CnrPending> cnr_pending_;  // by number
    mutable size_t cnr_bin_ = 0;                   // the bin they are for
    mutable bool cnr_dirty_ = false;
    utils::Time last_epoch_utc_;  // file timeline
    // Live timeline: UTC at the first arrival plus the monotonic time since.
    std::optional<Arrival> first_arrival_, last_arrival_;
    std::optional<std::chrono::nanoseconds> last_byte_mono_;
    utils::Time last_byte_time_;
    std::vector<Outage> outages_;
    bool outage_open_ = false;
    utils::Time block_end_;  // zero: no block open yet
};

}  // namespace gnss
