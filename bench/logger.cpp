// The application logger's two costs: what one Infof costs its caller, and how many records per
// second reach a per-type log file (flushed per record, and through a 64 KiB write buffer).
//
//   build/bin/bench_logger            figures first, then the Google Benchmark runs
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "utils/log/async/safe_logger.hpp"
#include "utils/log/async/type_file_writer.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path BenchDir() {
    static const fs::path dir =
        fs::temp_directory_path() / ("bench_logger_" + std::to_string(::getpid()));
    return dir;
}

std::shared_ptr<utils::SafeLogger> NewFileLogger(const std::string& name, int64_t cache,
                                                 int maxcachenum) {
    auto lg = utils::NewSafeLogger(maxcachenum);
    auto fw = utils::NewLoggerTypeFileWriter((BenchDir() / name).string());
    fw->SetMsgFormat("[%D %T] [%L] %M (%s)\r\n");
    fw->SetCacheSize(cache);
    lg->AddWriter(fw);
    return lg;
}

// User and system time of the whole process (every thread), to read the rates against a busy
// machine.
double ProcessCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void WaitDrained(utils::SafeLogger& lg) {
    while (lg.CacheCount() > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Per-call latency of Infof with three values, measured call by call. The calls come in bursts
// that the writer task drains between them, so each call meets the normal (not full) queue.
void InfofLatency() {
    auto lg = NewFileLogger("latency.log", 64 * 1024, 1024);
    constexpr int kBursts = 400;
    constexpr int kBurst = 500;
    std::vector<int64_t> ns;
    ns.reserve(kBursts * kBurst);
    const std::string station = "MOUNT01";
    for (int b = 0; b < kBursts; ++b) {
        WaitDrained(*lg);
        for (int i = 0; i < kBurst; ++i) {
            const auto t0 = Clock::now();
            lg->Infof("[%s] msg %d, %.3f s", station, i, 12.5);
            const auto t1 = Clock::now();
            ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        }
    }
    lg->Close();
    // The cost of the two clock readings around each call, to read the figures against.
    std::vector<int64_t> empty;
    empty.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        const auto t0 = Clock::now();
        const auto t1 = Clock::now();
        empty.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
    const auto pct = [](std::vector<int64_t>& v, double p) {
        const size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
        std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(k), v.end());
        return v[k];
    };
    double sum = 0;
    for (int64_t v : ns) sum += static_cast<double>(v);
    std::printf(
        "Infof with 3 values, caller's cost over %zu calls: median %lld ns, p99 %lld ns, "
        "p99.9 %lld ns, mean %.0f ns (clock reading pair: median %lld ns)\n",
        ns.size(), static_cast<long long>(pct(ns, 0.5)), static_cast<long long>(pct(ns, 0.99)),
        static_cast<long long>(pct(ns, 0.999)), sum / static_cast<double>(ns.size()),
        static_cast<long long>(pct(empty, 0.5)));
}

// Records per second from the first call until Close returns, when every record is in the file.
// The caller keeps at most kAhead records queued (it sleeps while the writer catches up), so the
// figure is the sustained rate of the writer side rather than of a queue ballooning in memory;
// no record is dropped.
void Throughput(const char* label, const char* file, int64_t cache) {
    constexpr int kRecords = 500000;
    constexpr int kAhead = 4096;
    const std::string name = file;
    auto lg = NewFileLogger(name, cache, 0);
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        lg->Infof("[%s] msg %d, %.3f s", "MOUNT01", i, 12.5);
        if ((i & 255) == 0) {
            while (lg->CacheCount() > kAhead) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    }
    lg->Close();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    std::ifstream in(BenchDir() / name, std::ios::binary);
    const auto lines =
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    std::printf(
        "file writer, %s: %d records in %.3f s = %.0f records/s (%ld lines in the file; "
        "%.2f us of CPU per record over all threads)\n",
        label, kRecords, secs, kRecords / secs, static_cast<long>(lines), cpu * 1e6 / kRecords);
}

void BM_Infof3(benchmark::State& state) {
    static auto lg = NewFileLogger("bm.log", 64 * 1024, 0);
    int i = 0;
    for (auto _ : state) {
        lg->Infof("[%s] msg %d, %.3f s", "MOUNT01", ++i, 12.5);
        if ((i & 1023) == 0) {
            state.PauseTiming();
            WaitDrained(*lg);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_Infof3);

}  // namespace

int main(int argc, char** argv) {
    fs::create_directories(BenchDir());
    InfofLatency();
    Throughput("cache_size 0 (flush per record)", "flush.log", 0);
    Throughput("cache_size 64 KiB", "cached.log", 64 * 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(BenchDir());
    return 0;
}
