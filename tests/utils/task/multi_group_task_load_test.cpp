// The worker pool under concurrent posters, around its sleep and wake-up, and the pieces that
// keep a post cheap (pooled records, call stacks kept as return addresses).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/sync_helpers.hpp"
#include "utils/task/debug_mode.hpp"
#include "utils/task/multi_group_task.hpp"
#include "utils/task/patrol_task.hpp"
#include "utils/task/record_pool.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using utils::MultiGroupTask;
using utils::PatrolTask;

std::shared_ptr<MultiGroupTask> MakePool(PatrolTask& patrol, int32_t min, int32_t max,
                                         int32_t grow) {
    auto pool = utils::NewMultiGroupTask(&patrol, false);
    pool->config_min_work_num = min;
    pool->config_max_work_num = max;
    pool->config_grow_work_if_task_num = grow;
    pool->channel_max_queue_size = 8192;
    pool->Start();
    return pool;
}

// Several posters share groups: within a group, each poster's tasks run in its post order and
// no two tasks of the group overlap, while the groups run side by side.
TEST(MultiGroupTaskLoad, OrderPerGroupUnderConcurrentPosters) {
    PatrolTask patrol;
    auto pool = MakePool(patrol, 8, 32, 5);
    constexpr int kPosters = 4;
    constexpr int kGroups = 10;
    constexpr int kPerPoster = 3000;
    struct Group {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        int next[kPosters] = {};  // touched by the group's running task only
        std::atomic<bool> disorder{false};
    };
    std::vector<Group> groups(kGroups);
    std::atomic<int> done{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; ++i) {
                Group& g = groups[static_cast<size_t>(i % kGroups)];
                const int seq = i / kGroups;
                auto task = [&g, &done, p, seq] {
                    if (g.inside.fetch_add(1) != 0) g.overlapped = true;
                    if (g.next[p] != seq) g.disorder = true;
                    g.next[p] = seq + 1;
                    g.inside.fetch_sub(1);
                    done.fetch_add(1);
                };
                // A refusal would only mean a full group; the limit is far above this load.
                ASSERT_FALSE(pool->PostTaskFunc(i % kGroups, task));
            }
        });
    }
    for (auto& t : posters) t.join();
    ASSERT_TRUE(Eventually([&] { return done.load() == kPosters * kPerPoster; }, 60s));
    for (int g = 0; g < kGroups; ++g) {
        SCOPED_TRACE(g);
        EXPECT_FALSE(groups[static_cast<size_t>(g)].overlapped.load());
        EXPECT_FALSE(groups[static_cast<size_t>(g)].disorder.load());
    }
    EXPECT_TRUE(Eventually([&] { return pool->taskcnt.load() == 0; }));
    EXPECT_EQ(pool->popcnt.load(), kPosters * kPerPoster);
}

// One task at a time to a pool whose workers keep falling asleep: every post must reach a
// worker, whatever moment of a worker's way to sleep it meets.
TEST(MultiGroupTaskLoad, NoPostIsLostToAWorkerFallingAsleep) {
    PatrolTask patrol;
    auto pool = MakePool(patrol, 3, 3, 0);
    std::mutex mu;
    std::condition_variable cv;
    int ran = 0;  // guarded by mu
    for (int i = 0; i < 3000; ++i) {
        // Gaps from none to beyond the workers' few microseconds of looking for work.
        const auto gap = std::chrono::microseconds((i * 37) % 200);
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
        ASSERT_FALSE(pool->PostTaskFunc(i % 7, [&] {
            std::lock_guard<std::mutex> g(mu);
            ++ran;
            cv.notify_all();
        }));
        std::unique_lock<std::mutex> lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return ran == i + 1; })) << "task " << i;
    }
}

// Tasks that block their workers: every waiting group still gets a worker of its own, from a
// sleeping worker woken for it or, once none sleeps, from growth.
TEST(MultiGroupTaskLoad, BlockedWorkersDoNotStrandOtherGroups) {
    PatrolTask patrol;
    auto pool = MakePool(patrol, 2, 12, 1);
    constexpr int kGroups = 12;
    testsupport::Gate gate;
    std::atomic<int> started{0};
    for (int g = 0; g < kGroups; ++g) {
        for (int t = 0; t < 2; ++t) {
            pool->PostTaskFunc(g, [&] {
                started.fetch_add(1);
                gate.Wait();
            });
        }
    }
    // One task per group can run at once, on twelve workers.
    EXPECT_TRUE(Eventually([&] { return started.load() == kGroups; }, 20s));
    EXPECT_LE(pool->worker_num.load(), 12);
    gate.Open();
    EXPECT_TRUE(Eventually([&] { return started.load() == 2 * kGroups; }, 20s));
    EXPECT_TRUE(Eventually([&] { return pool->taskcnt.load() == 0; }));
}

TEST(TaskCallStack, KeptAsAddressesAndRenderedOnReading) {
    utils::TaskCallStack none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.String(), "");

    utils::TaskCallStack plain;
    plain.Record(false);
    ASSERT_FALSE(plain.empty());
    const std::string text = plain.String();
    EXPECT_EQ(text.rfind("#0 ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(plain.size(), text.size());
    EXPECT_EQ(plain[0], '#');

    utils::TaskCallStack timed;
    timed.Record(true);
    const std::string withTime = timed.String();
    // "[2024-03-15 10:00:00]" and then the frames.
    ASSERT_GT(withTime.size(), 21u);
    EXPECT_EQ(withTime[0], '[');
    EXPECT_EQ(withTime[20], ']');
    EXPECT_EQ(withTime.compare(21, 3, "#0 "), 0) << withTime;
}

TEST(TaskCallStack, RefusedPostKeepsThePostersStackWhileDebugging) {
    utils::DebugMode = 1;
    {
        PatrolTask patrol;
        auto pool = MakePool(patrol, 0, 1, 0);  // no worker: everything stays queued
        pool->channel_max_queue_size = 1;
        ASSERT_FALSE(pool->PostTaskFunc("full", [] {}));
        auto refused = std::make_shared<utils::MultiGroupTaskRec>();
        EXPECT_EQ(pool->PostTask("full", refused).Message(), "队列[full]超过堆积数量[1]！");
        const std::string text = refused->CallStack.String();
        EXPECT_EQ(text[0], '[') << text;  // the post itself recorded it, with its time
        EXPECT_NE(text.find("#0 "), std::string::npos) << text;
    }
    utils::DebugMode = 0;
}

TEST(RecordPool, BlocksFreedOnOneThreadServeAnother) {
    using Alloc = utils::task_detail::PoolAllocator<std::string>;
    constexpr int kRounds = 50;
    constexpr int kBatch = 200;
    for (int r = 0; r < kRounds; ++r) {
        std::vector<std::shared_ptr<std::string>> made;
        for (int i = 0; i < kBatch; ++i) {
            made.push_back(std::allocate_shared<std::string>(Alloc(), std::to_string(r * i)));
        }
        // Freed elsewhere, as a worker frees what a poster made.
        std::thread t([&made] { made.clear(); });
        t.join();
    }
    auto again = std::allocate_shared<std::string>(Alloc(), "still usable");
    EXPECT_EQ(*again, "still usable");
}

}  // namespace
