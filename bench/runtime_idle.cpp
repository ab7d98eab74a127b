// Idle cost of the process-wide task runtime: DefaultWorkers (20 workers), WorkersPatrol and
// defaultTW (100 ms ticks) running with nothing to do, as in the program between two GGA
// uploads. Reports the process's CPU time over a 10 s idle period as a percentage of one core
// (counter cpu_pct_one_core), and the wake-ups behind it (counter ctx_switches_per_s).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "utils/task/multi_group_task.hpp"
#include "utils/task/time_wheel.hpp"

namespace {

struct Usage {
    double cpu_s;
    long switches;
};

Usage ReadUsage() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return {cpu, ru.ru_nvcsw + ru.ru_nivcsw};
}

void BM_RuntimeIdle(benchmark::State& state) {
    utils::DefaultWorkers();
    utils::defaultTW();
    // Start-up (thread creation, the wheel's wait for its first whole second) is not idle time.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (auto _ : state) {
        const Usage u0 = ReadUsage();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const Usage u1 = ReadUsage();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wall);
        state.counters["cpu_pct_one_core"] = 100.0 * (u1.cpu_s - u0.cpu_s) / wall;
        state.counters["ctx_switches_per_s"] =
            static_cast<double>(u1.switches - u0.switches) / wall;
    }
}

BENCHMARK(BM_RuntimeIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
