// The full report of a stream: decoding, report text and the hand-over to a sink, over the
// stream rtcmsynth writes (six constellations of MSM7 or MSM4 per epoch, 1005 every second, 1033
// every ten), fed in the 1024-byte blocks the TCP client reads. Besides the throughput it counts
// the heap allocations per frame once the analyzer has warmed up, the figure that must reach 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/encode/station_encoder.hpp"
#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "rtcm/report_sink.hpp"

namespace {

std::atomic<uint64_t> g_allocs{0};

}  // namespace

// Every allocation of the process is counted; only the difference across the timed loop is
// reported, so Google Benchmark's own allocations outside it do not show.
void* operator new(std::size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using gnss::encode::kLightMs;
using gnss::encode::MsmRaw;
using gnss::encode::MsmSatObs;

// 60 s at 1 Hz of the constellations rtcmsynth sends, with 1005 and 1033 in between.
std::vector<uint8_t> MakeStream(bool msm7, size_t* frames) {
    struct Cons {
        uint16_t msm4_id;
        std::vector<uint8_t> prns, sigs;
    };
    const Cons cons[] = {
        {1074, {2, 5, 12, 15, 18, 24, 25, 29}, {2, 10, 16, 23}},
        {1084, {1, 2, 8, 9, 10, 17, 23, 24}, {2, 3, 8, 9}},
        {1094, {3, 5, 8, 13, 15, 21, 26}, {2, 8, 15, 23}},
        {1104, {3, 7, 11}, {2, 22}},
        {1114, {1, 2, 3, 4}, {2, 16, 23, 31}},
        {1124, {1, 6, 19, 20, 21, 29, 30, 36}, {2, 8, 14, 18}},
    };
    std::vector<uint8_t> out;
    *frames = 0;
    auto add = [&](const std::vector<uint8_t>& f) {
        out.insert(out.end(), f.begin(), f.end());
        ++*frames;
    };
    gnss::encode::Station1005 sta;
    sta.sta_id = 1024;
    sta.gps = sta.glonass = sta.galileo = 1;
    sta.x = gnss::encode::MetresToDF025(-2267781.2968);
    sta.y = gnss::encode::MetresToDF025(5009355.4941);
    sta.z = gnss::encode::MetresToDF025(3220987.9053);
    gnss::encode::Desc1033 desc;
    desc.sta_id = 1024;
    desc.ant_descriptor = "TRM59800.00     NONE";
    desc.ant_serial = "1441035991";
    desc.rcv_type = "RTCMSYNTH";
    desc.rcv_firmware = "1.0";
    desc.rcv_serial = "0000000001";
    for (uint32_t epoch = 0; epoch < 60; ++epoch) {
        add(gnss::encode::EncodeStationFrame(sta));
        if (epoch % 10 == 0) add(gnss::encode::Encode1033Frame(desc));
        for (size_t c = 0; c < std::size(cons); ++c) {
            MsmRaw hdr;
            hdr.msg_id = static_cast<uint16_t>(cons[c].msm4_id + (msm7 ? 3 : 0));
            hdr.sta_id = 1024;
            hdr.epoch = cons[c].msm4_id == 1084 ? (3u << 27) | (36000000 + epoch * 1000)
                                                : 100000000 + epoch * 1000;
            hdr.multiple_msg = c + 1 < std::size(cons) ? 1 : 0;
            std::vector<MsmSatObs> sats;
            for (const uint8_t prn : cons[c].prns) {
                MsmSatObs o;
                o.prn = prn;
                o.range_ms = (21000e3 + 150e3 * prn + 10.0 * epoch) / kLightMs;
                o.rate_mps = -300.0 + 17.0 * prn;
                for (const uint8_t sig : cons[c].sigs) {
                    o.sigs.push_back({sig, o.range_ms + 1e-6, o.range_ms - 3e-7,
                                      static_cast<uint16_t>(msm7 ? 600 : 12), 0, 40.0 + (prn % 10),
                                      o.rate_mps});
                }
                sats.push_back(o);
            }
            const MsmRaw m = gnss::encode::MsmFromObs(hdr, sats, msm7);
            add(msm7 ? gnss::encode::EncodeMsm7Frame(m) : gnss::encode::EncodeMsm4Frame(m));
        }
    }
    return out;
}

// The report text as rtcmscan writes it, into one buffer that keeps its capacity.
class TextSink final : public gnss::ReportSink {
public:
    void Line(const gnss::ReportLine& l) override {
        out.append(l.text);
        out.push_back('\n');
        ++lines;
    }
    std::string out;
    uint64_t lines = 0;
};

void Feed(gnss::GnssRtcmAnalyzer& a, const std::vector<uint8_t>& s) {
    for (size_t off = 0; off < s.size(); off += 1024) {
        a.InputBuf(s.data() + off, std::min<size_t>(1024, s.size() - off));
    }
}

void BM_FullReport(benchmark::State& state) {
    size_t frames = 0;
    const std::vector<uint8_t> s = MakeStream(state.range(0) == 7, &frames);
    auto a = gnss::NewGnssRtcmAnalyzer("bench");
    a->StartT = utils::Time::Date(2024, 5, 15, 10, 0, 0);  // no clock reads, no time anomaly
    auto sink = std::make_shared<TextSink>();
    sink->out.reserve(64 << 20);
    a->Sink = sink;
    Feed(*a, s);  // warm-up: buffers reach their working sizes
    sink->out.clear();
    const uint64_t before = g_allocs.load();
    size_t text = 0;
    for (auto _ : state) {
        Feed(*a, s);
        text = sink->out.size();
        sink->out.clear();
    }
    const uint64_t allocs = g_allocs.load() - before;
    const auto iters = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(s.size()) * state.iterations());
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["report_bytes"] = static_cast<double>(text);
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocs) / iters / static_cast<double>(frames);
}
BENCHMARK(BM_FullReport)->Arg(7)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
