// The stream-health model over crafted frame sequences.
#include "rtcm/stream_stats.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/encode/station_encoder.hpp"

namespace gnss {
namespace {

using namespace std::chrono_literals;
using encode::MsmRaw;
using Frame = std::vector<uint8_t>;

const utils::Time kNoon = utils::Time::Date(2024, 5, 15, 10, 0, 0);  // a Wednesday

int64_t UnixMs(const utils::Time& t) { return t.UnixNano() / 1000000; }

// GPS time of week (ms) of a UTC instant: 18 leap seconds, weeks from 1980-01-06.
uint32_t GpsTowMs(const utils::Time& utc) {
    const int64_t gps_ms = UnixMs(utc) + 18000 - 315964800000LL;
    return static_cast<uint32_t>(gps_ms % 604800000LL);
}

// One MSM4 frame of `msgid` with the satellites `prns` on signals `sigs`, every cell with `cnr`.
Frame Msm(uint16_t msgid, uint32_t epoch, std::vector<int> prns, std::vector<int> sigs = {2},
          int cnr = 40, bool more = false) {
    std::vector<encode::MsmSatObs> sats;
    for (const int p : prns) {
        encode::MsmSatObs s;
        s.prn = static_cast<uint8_t>(p);
        s.range_ms = 70;
        for (const int g : sigs) {
            encode::MsmSignalObs o;
            o.sig = static_cast<uint8_t>(g);
            o.pr_ms = 70.0001;
            o.ph_ms = 70.0001;
            o.cnr = cnr;
            s.sigs.push_back(o);
        }
        sats.push_back(s);
    }
    MsmRaw h;
    h.msg_id = msgid;
    h.sta_id = 7;
    h.epoch = epoch;
    h.multiple_msg = more ? 1 : 0;
    const bool msm7 = msgid % 10 == 7;
    const MsmRaw m = encode::MsmFromObs(h, sats, msm7);
    return msm7 ? encode::EncodeMsm7Frame(m) : encode::EncodeMsm4Frame(m);
}

Frame Station() {
    encode::Station1005 s;
    s.x = 1000;
    s.y = 2000;
    s.z = 3000;
    return encode::EncodeStationFrame(s);
}

const MsgFigures* FindMsg(const StatsFigures& f, uint16_t id) {
    for (const auto& m : f.msgs) {
        if (m.msgid == id) return &m;
    }
    return nullptr;
}

const SysFigures* FindSys(const StatsFigures& f, uint8_t sys) {
    for (const auto& s : f.systems) {
        if (s.sys == sys) return &s;
    }
    return nullptr;
}

StreamStats FileStats(std::chrono::nanoseconds block = 0ns) {
    StreamStats::Options o;
    o.ref = kNoon;
    o.block = block;
    o.history = true;
    return StreamStats(o);
}

TEST(MsmEpochUtcTest, EachConstellationIsMappedToUtc) {
    const utils::Time late = utils::Time::Date(2024, 5, 15, 22, 30, 0);
    struct Case {
        const char* what;
        uint16_t msgid;
        uint32_t epoch;
        utils::Time near;
        utils::Time want;
    } cases[] = {
        // GPS time of week: Wednesday (day 3) 10:00:18 GPS time.
        {"GPS", 1074, (3 * 86400 + 10 * 3600 + 18) * 1000u, kNoon, kNoon},
        {"Galileo", 1097, (3 * 86400 + 10 * 3600 + 18) * 1000u, kNoon, kNoon},
        {"QZSS", 1117, (3 * 86400 + 10 * 3600 + 18) * 1000u, kNoon, kNoon},
        // BeiDou time runs 4 s ahead of UTC.
        {"BeiDou", 1127, (3 * 86400 + 10 * 3600 + 4) * 1000u, kNoon, kNoon},
        // GLONASS: day 3, Moscow 13:00:00.
        {"GLONASS", 1084, (3u << 27) | (13 * 3600 * 1000u), kNoon, kNoon},
        // Moscow 01:30 on Thursday is 22:30 UTC on Wednesday.
        {"GLONASS over midnight", 1087, (4u << 27) | (5400 * 1000u), late, late},
        // Day 7: "unknown"; the time of day still places the epoch.
        {"GLONASS day unknown", 1084, (7u << 27) | (13 * 3600 * 1000u), kNoon, kNoon},
        // A reference days away still finds the week.
        {"GPS, reference 3 days later", 1077, (3 * 86400 + 10 * 3600 + 18) * 1000u, kNoon.Add(72h),
         kNoon},
        {"BeiDou, reference 3 days earlier", 1124, (3 * 86400 + 10 * 3600 + 4) * 1000u,
         kNoon.Add(-72h), kNoon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RtcmRawMsmHeader h;
        const Frame f = Msm(c.msgid, c.epoch, {1});
        ASSERT_TRUE(h.Decode(std::span<const uint8_t>(f).subspan(3)).ok());
        EXPECT_EQ(MsmEpochUtc(h, c.near).UnixNano(), c.want.UnixNano())
            << MsmEpochUtc(h, c.near).String();
    }
}

TEST(StreamStatsTest, NominalRateIsDetected) {
    struct Case {
        int interval_ms;
        double want_s;
    } cases[] = {{1000, 1.0}, {200, 0.2}, {10000, 10.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval_ms);
        StreamStats st = FileStats();
        const uint32_t tow0 = GpsTowMs(kNoon);
        for (int k = 0; k < 40; ++k) {
            const uint32_t tow = tow0 + static_cast<uint32_t>(k * c.interval_ms);
            st.AddFrame(Msm(1074, tow, {3, 5}));
            st.AddFrame(Msm(
                1084, ((3u << 27) | (13 * 3600 * 1000u)) + static_cast<uint32_t>(k * c.interval_ms),
                {1}));
            // A station message after every fifth epoch: its rate comes from the epoch times.
            if (k % 5 == 4) st.AddFrame(Station());
        }
        st.Finish();
        const StatsFigures f = st.Total();
        for (const uint16_t id : {1074, 1084}) {
            const MsgFigures* m = FindMsg(f, id);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->epochs, 40u);
            EXPECT_DOUBLE_EQ(m->nominal_s, c.want_s);
            EXPECT_EQ(m->gaps, 0u);
            EXPECT_EQ(m->latency.n, 0u);  // a file has no arrival times
        }
        const MsgFigures* s = FindMsg(f, 1005);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->frames, 8u);
        EXPECT_DOUBLE_EQ(s->nominal_s, 5 * c.want_s);
        EXPECT_EQ(f.start.UnixNano(), kNoon.UnixNano());
        EXPECT_EQ(f.end.UnixNano(), kNoon.Add(39 * c.interval_ms * 1ms).UnixNano());
    }
}

TEST(StreamStatsTest, GapsAndMissingEpochsAreCountedExactly) {
    std::vector<StatsFigures> blocks;
    StreamStats st = FileStats(10s);
    st.OnBlock = [&blocks](const StatsFigures& b) { blocks.push_back(b); };
    const uint32_t tow0 = GpsTowMs(kNoon);
    // 60 one-second epochs; 5, 10-12, 20 and 41-42 are missing: 4 gaps, 7 epochs.
    const std::vector<int> missing = {5, 10, 11, 12, 20, 41, 42};
    for (int k = 0; k < 60; ++k) {
        if (std::find(missing.begin(), missing.end(), k) != missing.end()) continue;
        const uint32_t tow = tow0 + static_cast<uint32_t>(k * 1000);
        // Each epoch in two frames (the multiple-message bit set on the first): one epoch.
        st.AddFrame(Msm(1077, tow, {3, 5}, {2}, 40, true));
        st.AddFrame(Msm(1077, tow, {7}, {2}, 40, false));
    }
    st.AddCrcFailure();
    st.AddSkipped(17);
    st.Finish();
    const StatsFigures f = st.Total();
    const MsgFigures* m = FindMsg(f, 1077);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->frames, 2u * 53);
    EXPECT_EQ(m->epochs, 53u);
    EXPECT_DOUBLE_EQ(m->nominal_s, 1.0);
    EXPECT_EQ(m->gaps, 4u);
    EXPECT_EQ(m->missing, 7u);
    EXPECT_EQ(f.crc_failures, 1u);
    EXPECT_EQ(f.skipped_bytes, 17u);
    const SysFigures* gps = FindSys(f, kNaviSysGps);
    ASSERT_NE(gps, nullptr);
    EXPECT_EQ(gps->epochs, 53u);
    EXPECT_DOUBLE_EQ(gps->sats_mean, 3.0);  // the two frames of an epoch together

    // Six blocks of ten seconds; each gap belongs to the block where it ends.
    ASSERT_EQ(blocks.size(), 6u);
    const uint64_t want_gaps[] = {1, 1, 1, 0, 1, 0};
    const uint64_t want_missing[] = {1, 3, 1, 0, 2, 0};
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].start.UnixNano(), kNoon.Add(std::chrono::seconds(10 * i)).UnixNano());
        const MsgFigures* b = FindMsg(blocks[i], 1077);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->gaps, want_gaps[i]);
        EXPECT_EQ(b->missing, want_missing[i]);
    }
    EXPECT_EQ(blocks.back().crc_failures, 1u);
}

TEST(StreamStatsTest, WeekRolloverInTheMiddleKeepsCounting) {
    // Saturday 23:59:50 GPS time, then on into the next week.
    const utils::Time before = utils::Time::Date(2024, 5, 18, 23, 59, 32);  // UTC
    StreamStats::Options o;
    o.ref = before.Add(-48h);
    StreamStats st(o);
    for (int k = 0; k < 20; ++k) {
        const uint32_t tow = (604790000u + static_cast<uint32_t>(k) * 1000u) % 604800000u;
        st.AddFrame(Msm(1074, tow, {1}));
        // BeiDou time is 14 s behind GPS time, so its week turns 14 s later.
        const uint32_t bds = (604776000u + static_cast<uint32_t>(k) * 1000u) % 604800000u;
        st.AddFrame(Msm(1124, bds, {1}));
    }
    st.Finish();
    const StatsFigures f = st.Total();
    for (const uint16_t id : {1074, 1124}) {
        const MsgFigures* m = FindMsg(f, id);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->epochs, 20u);
        EXPECT_DOUBLE_EQ(m->nominal_s, 1.0);
        EXPECT_EQ(m->gaps, 0u);
    }
    EXPECT_EQ(f.start.UnixNano(), before.UnixNano());
    EXPECT_EQ(f.end.UnixNano(), before.Add(19s).UnixNano());
}

// A live source: arrival = epoch + latency on both clocks.
struct Live {
    StreamStats st;
    utils::Time t0 = kNoon;
    std::chrono::nanoseconds mono0 = 5000s;
    std::chrono::nanoseconds utc_offset = 0ns;  // a step of the system clock
    explicit Live(StreamStats::Options o) : st(o) {}
    Arrival At(std::chrono::nanoseconds since_t0) const {
        return {mono0 + since_t0, t0.Add(since_t0 + utc_offset)};
    }
};

StreamStats::Options LiveOptions() {
    StreamStats::Options o;
    o.block = 10s;
    o.history = true;
    return o;
}

TEST(StreamStatsTest, LatencyPercentilesOverEachWindow) {
    Live live(LiveOptions());
    std::vector<StatsFigures> blocks;
    live.st.OnBlock = [&blocks](const StatsFigures& b) { blocks.push_back(b); };
    const int first[] = {120, 80, 300, 95, 110, 900, 90, 100, 105, 85};
    for (int k = 0; k < 20; ++k) {
        const int lat = k < 10 ? first[k] : 50;
        const auto arrive = std::chrono::seconds(k) + std::chrono::milliseconds(lat);
        live.st.AddFrame(Msm(1074, GpsTowMs(kNoon) + static_cast<uint32_t>(k * 1000), {1}),
                         live.At(arrive));
    }
    live.st.Finish();
    ASSERT_EQ(blocks.size(), 2u);
    const MsgFigures* a = FindMsg(blocks[0], 1074);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->latency.n, 10u);
    EXPECT_FLOAT_EQ(a->latency.min_ms, 80);
    EXPECT_FLOAT_EQ(a->latency.median_ms, 100);
    EXPECT_FLOAT_EQ(a->latency.p95_ms, 900);
    EXPECT_FLOAT_EQ(a->latency.max_ms, 900);
    const MsgFigures* b = FindMsg(blocks[1], 1074);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->latency.n, 10u);
    EXPECT_FLOAT_EQ(b->latency.min_ms, 50);
    EXPECT_FLOAT_EQ(b->latency.max_ms, 50);
    const StatsFigures total = live.st.Total();
    const MsgFigures* all = FindMsg(total, 1074);
    EXPECT_EQ(all->latency.n, 20u);
    EXPECT_FLOAT_EQ(all->latency.max_ms, 900);
    EXPECT_FLOAT_EQ(all->latency.median_ms, 50);
}

TEST(StreamStatsTest, ComputeLatencyNearestRank) {
    struct Case {
        std::vector<float> s;
        double min, median, p95, max;
    } cases[] = {
        {{5}, 5, 5, 5, 5},
        {{4, 1, 3, 2}, 1, 2, 4, 4},
        {{-20, 10, 30}, -20, 10, 30, 30},  // a receiver clock ahead of ours
    };
    for (auto& c : cases) {
        const LatencyFigures f = ComputeLatency(c.s);
        EXPECT_EQ(f.n, c.s.size());
        EXPECT_DOUBLE_EQ(f.min_ms, c.min);
        EXPECT_DOUBLE_EQ(f.median_ms, c.median);
        EXPECT_DOUBLE_EQ(f.p95_ms, c.p95);
        EXPECT_DOUBLE_EQ(f.max_ms, c.max);
    }
    std::vector<float> none;
    EXPECT_EQ(ComputeLatency(none).n, 0u);
}

TEST(StreamStatsTest, OutageStartsAfterTheThresholdAndEndsWithTheNextByte) {
    Live live(LiveOptions());
    std::vector<StatsFigures> blocks;
    live.st.OnBlock = [&blocks](const StatsFigures& b) { blocks.push_back(b); };
    for (int s = 0; s <= 5; ++s) live.st.AddBytes(100, live.At(std::chrono::seconds(s)));
    live.st.Tick(live.At(15s));  // 10 s of silence: not yet
    EXPECT_TRUE(live.st.Outages().empty());
    live.st.Tick(live.At(15s + 1ms));
    ASSERT_EQ(live.st.Outages().size(), 1u);
    EXPECT_TRUE(live.st.Outages()[0].open);
    EXPECT_EQ(live.st.Outages()[0].start.UnixNano(), kNoon.Add(5s).UnixNano());
    live.st.Tick(live.At(22s));  // closes the block 10-20 s, which saw the outage begin
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_EQ(blocks[1].outages.size(), 1u);
    EXPECT_TRUE(blocks[1].outages[0].open);

    live.st.AddBytes(100, live.At(27s));
    ASSERT_EQ(live.st.Outages().size(), 1u);
    EXPECT_FALSE(live.st.Outages()[0].open);
    EXPECT_EQ(live.st.Outages()[0].duration, 22s);
    // Silence shorter than the threshold is no outage.
    live.st.AddBytes(100, live.At(36s + 900ms));
    live.st.Finish();
    const StatsFigures f = live.st.Total();
    ASSERT_EQ(f.outages.size(), 1u);
    EXPECT_EQ(f.outages[0].duration, 22s);
    ASSERT_EQ(blocks.size(), 4u);  // 0-10, 10-20, 20-30 (outage ended), 30-40
    ASSERT_EQ(blocks[2].outages.size(), 1u);
    EXPECT_FALSE(blocks[2].outages[0].open);
    EXPECT_TRUE(blocks[3].outages.empty());
}

TEST(StreamStatsTest, ClockStepMovesOnlyLatency) {
    Live live(LiveOptions());
    std::vector<StatsFigures> blocks;
    live.st.OnBlock = [&blocks](const StatsFigures& b) { blocks.push_back(b); };
    for (int k = 0; k < 20; ++k) {
        if (k == 5) live.utc_offset = 3600s;  // the system clock jumps an hour ahead
        const auto arrive = std::chrono::seconds(k) + 100ms;
        live.st.AddFrame(Msm(1074, GpsTowMs(kNoon) + static_cast<uint32_t>(k * 1000), {1}),
                         live.At(arrive));
    }
    live.st.Finish();
    // Blocks follow the monotonic clock: still two of ten seconds each.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].clock_steps, 1u);
    EXPECT_EQ(blocks[1].start.UnixNano(), kNoon.Add(10s).UnixNano());
    // The window restarted at the step: only the samples after it.
    const MsgFigures* a = FindMsg(blocks[0], 1074);
    EXPECT_EQ(a->latency.n, 5u);
    EXPECT_FLOAT_EQ(a->latency.min_ms, 3600100);
    EXPECT_EQ(a->epochs, 10u);
    EXPECT_DOUBLE_EQ(a->nominal_s, 1.0);
    EXPECT_EQ(live.st.Total().clock_steps, 1u);
}

TEST(StreamStatsTest, SatellitesSignalsAndCnrPerEpoch) {
    StreamStats st = FileStats();
    const uint32_t tow0 = GpsTowMs(kNoon);
    for (int k = 0; k < 4; ++k) {
        const uint32_t tow = tow0 + static_cast<uint32_t>(k * 1000);
        // MSM7 (CNR in 1/16 dB-Hz) over two frames, satellites 3 5 | 7 on signals 2 and 15.
        st.AddFrame(Msm(1077, tow, {3, 5}, {2, 15}, 44, true));
        st.AddFrame(Msm(1077, tow, {7}, {2}, 38, false));
        // Galileo MSM4 with k+1 satellites.
        std::vector<int> gal;
        for (int p = 1; p <= k + 1; ++p) gal.push_back(p);
        st.AddFrame(Msm(1094, tow, gal, {2}, 30));
    }
    st.Finish();
    const StatsFigures f = st.Total();
    const SysFigures* gps = FindSys(f, kNaviSysGps);
    ASSERT_NE(gps, nullptr);
    EXPECT_EQ(gps->epochs, 4u);
    EXPECT_DOUBLE_EQ(gps->sats_mean, 3);
    EXPECT_EQ(gps->sats_max, 3);
    EXPECT_EQ(gps->sigs_max, 2);
    ASSERT_EQ(gps->cnr.size(), 2u);
    EXPECT_EQ(gps->cnr[0].sig, 2);
    EXPECT_DOUBLE_EQ(gps->cnr[0].mean_dbhz, (44 + 44 + 38) / 3.0);
    EXPECT_EQ(gps->cnr[0].cells, 12u);
    EXPECT_EQ(gps->cnr[1].sig, 15);
    EXPECT_DOUBLE_EQ(gps->cnr[1].mean_dbhz, 44);
    const SysFigures* gal = FindSys(f, kNaviSysGalileo);
    ASSERT_NE(gal, nullptr);
    EXPECT_DOUBLE_EQ(gal->sats_mean, 2.5);
    EXPECT_EQ(gal->sats_max, 4);
    EXPECT_DOUBLE_EQ(gal->cnr_mean, 30);

    // The history: one bin per second, satellites and CNR per satellite.
    const StatsHistory& h = st.History();
    EXPECT_EQ(h.bins, 4u);
    ASSERT_EQ(h.sats.at(kNaviSysGalileo).size(), 4u);
    EXPECT_DOUBLE_EQ(h.sats.at(kNaviSysGalileo)[3].max, 4);
    EXPECT_EQ(h.cnr.size(), 2u * 2 + 1 + 4);  // G3 G5 on two signals, G7 on one, E1-E4
}

TEST(StreamStatsTest, AFarEpochIsLeftOutUnlessTheStreamFollowsIt) {
    StreamStats st = FileStats(1s);
    std::vector<StatsFigures> blocks;
    st.OnBlock = [&blocks](const StatsFigures& b) { blocks.push_back(b); };
    const uint32_t tow0 = GpsTowMs(kNoon);
    for (int k = 0; k < 10; ++k) {
        // Epoch 5 is broken: two days off. It stands in for the real epoch 5, which is missing.
        const uint32_t tow = k == 5 ? tow0 + 2 * 86400000u : tow0 + static_cast<uint32_t>(k * 1000);
        st.AddFrame(Msm(1074, tow, {1}));
    }
    // Then the stream really jumps an hour ahead and stays there.
    for (int k = 0; k < 5; ++k) {
        st.AddFrame(Msm(1074, tow0 + 3600000u + static_cast<uint32_t>(k * 1000), {1}));
    }
    st.Finish();
    const StatsFigures f = st.Total();
    EXPECT_EQ(f.odd_epochs, 2u);  // the broken epoch and the first after the jump
    const MsgFigures* m = FindMsg(f, 1074);
    EXPECT_EQ(m->frames, 15u);
    EXPECT_EQ(m->epochs, 13u);
    EXPECT_DOUBLE_EQ(m->nominal_s, 1.0);
    EXPECT_EQ(m->gaps, 2u);  // the missing epoch 5, and the hour
    EXPECT_EQ(f.end.UnixNano(), kNoon.Add(3604s).UnixNano());
    // The blocks follow the good epochs: none lies two days ahead.
    for (const auto& b : blocks) EXPECT_LE(b.start.UnixNano(), kNoon.Add(3604s).UnixNano());
}

}  // namespace
}  // namespace gnss
