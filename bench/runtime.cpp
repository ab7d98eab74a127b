// Throughput and post-to-start latency of the process-wide worker pool DefaultWorkers, each
// figure beside the same work done in the same run by a plain pool: one std::mutex +
// std::condition_variable queue of std::function served by as many threads as DefaultWorkers
// has when the run starts. The ratio is DefaultWorkers' figure over the plain pool's (above 1:
// more tasks per second; below 1: a shorter latency).
//
//   build/bin/bench_runtime                           every figure once
//   build/bin/bench_runtime --benchmark_repetitions=5 five runs of each, with mean and spread
//
// Throughput: one thread posts kTasks counting tasks round-robin over 1 or 100 group keys and
// waits until the last one has run; tasks/s is kTasks over the time from the first post to the
// last task's end. The poster keeps fewer than kWindow tasks outstanding per group, below the
// 8192 a group of DefaultWorkers holds, so nothing is refused; refusals would be counted and
// retried. Latency: a task posted to an idle pool (1 ms after the previous one ended, long
// enough for every worker to be asleep) notes when it starts; median and p99 over kSamples.
// Each run starts once the workers added under an earlier run's load have retired, so every
// run meets the pool at its minimum of 20 workers.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/task/debug_mode.hpp"
#include "utils/task/multi_group_task.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kTasks = 400000;
constexpr int64_t kWindow = 8000;  // outstanding tasks per group
constexpr int kSamples = 2000;

// The plain pool: what a worker pool costs without groups, order or elasticity.
class PlainPool {
public:
    explicit PlainPool(int threads) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] { run(); });
        }
    }
    ~PlainPool() {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    PlainPool(const PlainPool&) = delete;
    PlainPool& operator=(const PlainPool&) = delete;

    void Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> g(mu_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::function<void()> fn = std::move(queue_.front());
            queue_.pop_front();
            lk.unlock();
            fn();
            lk.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;  // guarded by mu_
    bool stop_ = false;                        // guarded by mu_
    std::vector<std::thread> threads_;
};

// Counts finished tasks; the last one wakes the poster.
struct Countdown {
    explicit Countdown(int64_t n) : target(n) {}
    void Done() {
        if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == target) {
            std::lock_guard<std::mutex> g(mu);
            finished = true;
            cv.notify_all();
        }
    }
    void Wait() {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [this] { return finished; });
    }
    const int64_t target;
    std::atomic<int64_t> done{0};
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;  // guarded by mu
};

struct Rate {
    double tasks_per_s = 0;
    double cpu_us_per_task = 0;  // every thread of the process, to read the rate on a busy machine
    int64_t refused = 0;
};

double ProcessCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Posts kTasks through post(i, fn) (false: refused, retried) and waits for them all.
template <class Post>
Rate RunThroughput(int groups, const Post& post) {
    Countdown c(kTasks);
    const int64_t window = kWindow * groups;
    int64_t refused = 0;
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    for (int64_t i = 0; i < kTasks; ++i) {
        if ((i & 63) == 0) {
            while (i - c.done.load(std::memory_order_relaxed) >= window) std::this_thread::yield();
        }
        while (!post(i % groups, [&c] { c.Done(); })) {
            ++refused;
            std::this_thread::yield();
        }
    }
    c.Wait();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    return {static_cast<double>(kTasks) / secs, cpu * 1e6 / static_cast<double>(kTasks), refused};
}

struct Latency {
    double median_us = 0;
    double p99_us = 0;
};

// One task at a time on an idle pool: from the post call to the start of the task.
template <class Post>
Latency RunLatency(const Post& post) {
    std::vector<double> us;
    us.reserve(kSamples);
    std::mutex mu;
    std::condition_variable cv;
    for (int i = 0; i < kSamples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Clock::time_point started;
        bool ran = false;
        const auto t0 = Clock::now();
        post([&] {
            const auto t = Clock::now();
            std::lock_guard<std::mutex> g(mu);
            started = t;
            ran = true;
            cv.notify_one();
        });
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return ran; });
        us.push_back(std::chrono::duration<double, std::micro>(started - t0).count());
    }
    const auto pct = [&us](double p) {
        const size_t k = static_cast<size_t>(p * static_cast<double>(us.size() - 1));
        std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(k), us.end());
        return us[k];
    };
    return {pct(0.5), pct(0.99)};
}

// Group keys of each run are new to the pool, so a DebugMode 1 run gets groups that keep their
// claim history, as groups made in that mode do.
int32_t NextKeyBase() {
    static int32_t base = 0;
    base += 1000;
    return base;
}

void SetDebugMode(int mode) { utils::DebugMode.store(mode); }

void WaitForMinimumWorkers(utils::MultiGroupTask* pool) {
    // Workers added under load retire after about a second without work.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (pool->worker_num.load() > pool->config_min_work_num.load() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void BM_Throughput(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    const int debug = static_cast<int>(state.range(1));
    utils::MultiGroupTask* pool = utils::DefaultWorkers();
    for (auto _ : state) {
        WaitForMinimumWorkers(pool);
        const int threads = pool->worker_num.load();
        const int32_t base = NextKeyBase();
        SetDebugMode(debug);
        const Rate mg = RunThroughput(groups, [pool, base](int64_t g, std::function<void()> fn) {
            return !pool->PostTaskFunc(base + static_cast<int32_t>(g), std::move(fn));
        });
        SetDebugMode(0);
        const int grown = pool->worker_num.load();
        Rate plain;
        {
            PlainPool pp(threads);
            plain = RunThroughput(groups, [&pp](int64_t, std::function<void()> fn) {
                pp.Post(std::move(fn));
                return true;
            });
        }
        state.SetIterationTime(static_cast<double>(kTasks) / mg.tasks_per_s);
        state.counters["tasks_per_s"] = mg.tasks_per_s;
        state.counters["plain_tasks_per_s"] = plain.tasks_per_s;
        state.counters["ratio"] = mg.tasks_per_s / plain.tasks_per_s;
        state.counters["cpu_us_per_task"] = mg.cpu_us_per_task;
        state.counters["plain_cpu_us_per_task"] = plain.cpu_us_per_task;
        state.counters["refused"] = static_cast<double>(mg.refused);
        state.counters["workers_after"] = grown;
        std::printf(
            "throughput, %3d group(s), DebugMode %d: %9.0f tasks/s (%.2f us CPU/task); plain pool "
            "of %d threads %9.0f tasks/s (%.2f us CPU/task); ratio %.2f (%lld refused, %d workers "
            "afterwards)\n",
            groups, debug, mg.tasks_per_s, mg.cpu_us_per_task, threads, plain.tasks_per_s,
            plain.cpu_us_per_task, mg.tasks_per_s / plain.tasks_per_s,
            static_cast<long long>(mg.refused), grown);
        std::fflush(stdout);
    }
}

void BM_PostToStart(benchmark::State& state) {
    const int debug = static_cast<int>(state.range(0));
    utils::MultiGroupTask* pool = utils::DefaultWorkers();
    for (auto _ : state) {
        WaitForMinimumWorkers(pool);
        const int threads = pool->worker_num.load();
        const int32_t key = NextKeyBase();
        SetDebugMode(debug);
        const Latency mg = RunLatency(
            [pool, key](std::function<void()> fn) { pool->PostTaskFunc(key, std::move(fn)); });
        SetDebugMode(0);
        Latency plain;
        {
            PlainPool pp(threads);
            plain = RunLatency([&pp](std::function<void()> fn) { pp.Post(std::move(fn)); });
        }
        state.SetIterationTime(mg.median_us * 1e-6);
        state.counters["median_us"] = mg.median_us;
        state.counters["p99_us"] = mg.p99_us;
        state.counters["plain_median_us"] = plain.median_us;
        state.counters["plain_p99_us"] = plain.p99_us;
        state.counters["median_ratio"] = mg.median_us / plain.median_us;
        state.counters["p99_ratio"] = mg.p99_us / plain.p99_us;
        std::printf(
            "post-to-start on an idle pool, DebugMode %d: median %.1f us, p99 %.1f us; plain pool "
            "of %d threads: median %.1f us, p99 %.1f us; ratio %.2f / %.2f\n",
            debug, mg.median_us, mg.p99_us, threads, plain.median_us, plain.p99_us,
            mg.median_us / plain.median_us, mg.p99_us / plain.p99_us);
        std::fflush(stdout);
    }
}

BENCHMARK(BM_PostToStart)
    ->ArgName("debug")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Throughput)
    ->ArgNames({"groups", "debug"})
    ->Args({1, 0})
    ->Args({100, 0})
    ->Args({1, 1})
    ->Args({100, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
