// Cost of the printf engine on the forms the report lines use most.

#include "utils/fmt/fmt.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

void BM_SprintfInt(benchmark::State& state) {
    int v = 1077;
    for (auto _ : state) {
        benchmark::DoNotOptimize(utils::Sprintf("%d", v));
        ++v;
    }
}
BENCHMARK(BM_SprintfInt);

void BM_SprintfFixed4(benchmark::State& state) {
    double v = 21345678.1234;
    for (auto _ : state) {
        benchmark::DoNotOptimize(utils::Sprintf("(%.4f)", v));
        v += 0.5;
    }
}
BENCHMARK(BM_SprintfFixed4);

void BM_SprintfShortestFloat(benchmark::State& state) {
    double v = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(utils::Sprintf("%v", v));
        v += 0.25;
    }
}
BENCHMARK(BM_SprintfShortestFloat);

// A report line with several values of mixed kinds, appended to a reused buffer.
void BM_AppendSprintfLine(benchmark::State& state) {
    std::string line;
    int sat = 1;
    for (auto _ : state) {
        line.clear();
        utils::AppendSprintf(line, "G%.2d %-6s %14.4f %10.3f %3d %s", sat % 32 + 1, "1C",
                             21345678.1234, -1234.567, 45, "中文");
        benchmark::DoNotOptimize(line.data());
        ++sat;
    }
}
BENCHMARK(BM_AppendSprintfLine);

// The C library on the same line, for scale.
void BM_SnprintfLine(benchmark::State& state) {
    char buf[128];
    int sat = 1;
    for (auto _ : state) {
        std::snprintf(buf, sizeof buf, "G%.2d %-6s %14.4f %10.3f %3d %s", sat % 32 + 1, "1C",
                      21345678.1234, -1234.567, 45, "中文");
        benchmark::DoNotOptimize(buf);
        ++sat;
    }
}
BENCHMARK(BM_SnprintfLine);

void BM_DurationString(benchmark::State& state) {
    std::chrono::nanoseconds d(5400123456789);
    for (auto _ : state) {
        benchmark::DoNotOptimize(utils::DurationString(d));
        d += std::chrono::milliseconds(1);
    }
}
BENCHMARK(BM_DurationString);

}  // namespace

BENCHMARK_MAIN();
