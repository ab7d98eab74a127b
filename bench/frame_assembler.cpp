// Throughput of the frame assembler: preamble search, length, CRC-24Q and dispatch to an empty
// hook, over a stream of MSM7 frames of six constellations (500..750 bytes each) fed in the
// 1024-byte blocks the TCP client reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "rtcm/rtcm3_raw_buf.hpp"

namespace {

using gnss::encode::kLightMs;
using gnss::encode::MsmRaw;
using gnss::encode::MsmSatObs;

// 64 epochs x 6 constellations of MSM7 with 12..16 satellites and 4 signals each.
const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> stream = [] {
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> range(20000e3, 40000e3);
        std::uniform_real_distribution<double> cnr(35, 50);
        std::uniform_real_distribution<double> rate(-800, 800);
        std::vector<uint8_t> out;
        const uint16_t ids[] = {1077, 1087, 1097, 1107, 1117, 1127};
        // Four signals with a known carrier in each constellation.
        const uint8_t sigs[6][4] = {{2, 10, 16, 23}, {2, 3, 8, 9},    {2, 8, 15, 23},
                                    {2, 3, 22, 23},  {2, 16, 23, 31}, {2, 8, 14, 18}};
        for (uint32_t epoch = 0; epoch < 64; ++epoch) {
            for (size_t c = 0; c < 6; ++c) {
                const uint16_t id = ids[c];
                MsmRaw hdr;
                hdr.msg_id = id;
                hdr.epoch = 100000000 + epoch * 1000;
                hdr.multiple_msg = id == 1127 ? 0 : 1;
                std::vector<MsmSatObs> sats;
                const int n = 12 + static_cast<int>(rng() % 5);
                for (int s = 0; s < n; ++s) {
                    MsmSatObs o;
                    o.prn = static_cast<uint8_t>(1 + s);
                    o.range_ms = range(rng) / kLightMs;
                    o.rate_mps = rate(rng);
                    for (const uint8_t sig : sigs[c]) {
                        o.sigs.push_back({sig, o.range_ms + 1e-6, o.range_ms - 3e-7, 600, 0,
                                          cnr(rng), o.rate_mps});
                    }
                    sats.push_back(o);
                }
                const auto f =
                    gnss::encode::EncodeMsm7Frame(gnss::encode::MsmFromObs(hdr, sats, true));
                out.insert(out.end(), f.begin(), f.end());
            }
        }
        return out;
    }();
    return stream;
}

void FeedBlocks(gnss::GnssRtcmAnalyzer& a, const std::vector<uint8_t>& s, size_t block) {
    for (size_t off = 0; off < s.size(); off += block) {
        a.InputBuf(s.data() + off, std::min(block, s.size() - off));
    }
}

void SetThroughput(benchmark::State& state, size_t bytes_per_iter, const char* what, size_t n) {
    const auto total = static_cast<int64_t>(bytes_per_iter) * state.iterations();
    state.SetBytesProcessed(total);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(total) / 1e6, benchmark::Counter::kIsRate);
    state.counters[what] = static_cast<double>(n);
}

// The analyzer's own input path with dispatch to an empty hook.
void BM_AssemblerBlocks(benchmark::State& state) {
    const auto& s = Stream();
    auto a = gnss::NewGnssRtcmAnalyzer("bench");
    size_t frames = 0;
    a->rtcmRaw.OnRtcmBuf = [&frames](std::span<const uint8_t>) { ++frames; };
    const auto block = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        FeedBlocks(*a, s, block);
        benchmark::ClobberMemory();
    }
    SetThroughput(state, s.size(), "frames", frames / static_cast<size_t>(state.iterations()));
}
BENCHMARK(BM_AssemblerBlocks)->Arg(1024)->Arg(64);

// One byte per call, the assembler's elementary step.
void BM_AssemblerBytes(benchmark::State& state) {
    const auto& s = Stream();
    gnss::Rtcm3RawBuf raw = gnss::NewRtcm32RawBuf("bench");
    raw.NewBufOnReset = true;
    size_t frames = 0;
    raw.OnRtcmBuf = [&frames](std::span<const uint8_t>) { ++frames; };
    for (auto _ : state) {
        for (const uint8_t b : s) raw.InputBuf(b);
        benchmark::ClobberMemory();
    }
    SetThroughput(state, s.size(), "frames", frames / static_cast<size_t>(state.iterations()));
}
BENCHMARK(BM_AssemblerBytes);

// Resynchronisation at its worst: before every frame a false preamble that claims the largest
// length, so each frame is found only after a failed 1029-byte candidate has been re-examined,
// and a stream of nothing but such claims (every third byte starts one). CRC failures are counted,
// not logged.
void BM_AssemblerFalsePreambles(benchmark::State& state) {
    std::vector<uint8_t> s;
    if (state.range(0) == 0) {
        for (size_t off = 0; off < Stream().size();) {
            const size_t len = (size_t{Stream()[off + 1]} << 8 | Stream()[off + 2]) + 6;
            s.insert(s.end(), {0xD3, 0x03, 0xFF});
            s.insert(s.end(), Stream().begin() + static_cast<std::ptrdiff_t>(off),
                     Stream().begin() + static_cast<std::ptrdiff_t>(off + len));
            off += len;
        }
    } else {
        for (size_t i = 0; i < Stream().size() / 3; ++i) s.insert(s.end(), {0xD3, 0x03, 0xFF});
    }
    auto a = gnss::NewGnssRtcmAnalyzer("bench");
    size_t frames = 0, errors = 0;
    a->rtcmRaw.OnRtcmBuf = [&frames](std::span<const uint8_t>) { ++frames; };
    a->rtcmRaw.OnErr = [&errors](int, const utils::Error&) { return ++errors > 0; };
    for (auto _ : state) {
        FeedBlocks(*a, s, 1024);
        benchmark::ClobberMemory();
    }
    SetThroughput(state, s.size(), "frames", frames / static_cast<size_t>(state.iterations()));
    state.counters["errors"] =
        static_cast<double>(errors / static_cast<size_t>(state.iterations()));
}
BENCHMARK(BM_AssemblerFalsePreambles)->Arg(0)->Arg(1);

// For comparison: the whole analysis (decoding and report text) with every line dropped by
// OnPrint, so nothing reaches a logger.
void BM_AnalyzerReports(benchmark::State& state) {
    const auto& s = Stream();
    auto a = gnss::NewGnssRtcmAnalyzer("bench");
    a->Clock = [] { return utils::Time::Date(2024, 5, 15, 10, 0, 0); };
    a->StartT = utils::Time::Date(2024, 5, 15, 10, 0, 0);
    size_t lines = 0;
    a->OnPrint = [&lines](uint16_t, uint32_t, int, const std::string&) {
        ++lines;
        return false;
    };
    for (auto _ : state) {
        FeedBlocks(*a, s, 1024);
    }
    SetThroughput(state, s.size(), "lines", lines / static_cast<size_t>(state.iterations()));
}
BENCHMARK(BM_AnalyzerReports);

}  // namespace

BENCHMARK_MAIN();
