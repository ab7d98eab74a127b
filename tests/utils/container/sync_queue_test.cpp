/*
 * Tests SyncQueue, a first-in first-out queue whose nodes come from a per-type DLinkNodePool
 * singleton and return to it on Pop and Reset. Pop on an empty queue reports found as false with a
 * default value. PopWait blocks up to its timeout for a value, wakes on Push, and ends early with
 * nothing found on WakeWaiters. The threaded tests check that each producer's order survives and
 * that each value reaches exactly one consumer.
 */
#include "utils/container/sync_queue.hpp"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace utils {
namespace {

using namespace std::chrono_literals;

TEST(SyncQueue, PopOnEmptyQueueFindsNothing) {
    SyncQueue<std::string> q;
    // An empty queue yields a default-constructed value.
    auto [found, v] = q.Pop();
    EXPECT_FALSE(found);
    EXPECT_EQ(v, "");
    EXPECT_EQ(q.Count(), 0);
}

TEST(SyncQueue, ValuesComeOutInPushOrder) {
    SyncQueue<std::string> q;
    const std::vector<std::string> in = {"a", "b", "c", "d"};
    for (size_t i = 0; i < in.size(); ++i) {
        q.Push(in[i]);
        EXPECT_EQ(q.Count(), static_cast<int32_t>(i + 1));
    }
    for (const auto& want : in) {
        auto [found, v] = q.Pop();
        EXPECT_TRUE(found);
        EXPECT_EQ(v, want);
    }
    EXPECT_FALSE(q.Pop().first);
    EXPECT_EQ(q.Count(), 0);
}

TEST(SyncQueue, AnyValuesKeepTheirType) {
    SyncQueue<std::any> q;
    q.Push(1);
    q.Push(std::string("1"));
    // An empty std::any is still a value, so it pops with found true.
    q.Push(std::any{});  // an end marker
    auto a = q.Pop().second;
    auto b = q.Pop().second;
    auto [found, c] = q.Pop();
    EXPECT_EQ(std::any_cast<int>(a), 1);
    EXPECT_EQ(std::any_cast<std::string>(b), "1");
    EXPECT_TRUE(found);
    EXPECT_FALSE(c.has_value());
}

// Holding a shared_ptr lets use_count show whether the queued values were destroyed.
struct ResetProbe {
    std::shared_ptr<int> p;
};

TEST(SyncQueue, ResetEmptiesAndReturnsEveryNode) {
    auto& pool = DLinkNodePool<ResetProbe>::Instance();
    SyncQueue<ResetProbe> q;
    auto shared = std::make_shared<int>(5);
    for (int i = 0; i < 10; ++i) q.Push(ResetProbe{shared});
    // Measured after the pushes, so the free count rises by exactly the ten nodes Reset returns.
    // use_count 11 is the local pointer plus ten queued copies.
    const size_t before = pool.FreeCount();
    EXPECT_EQ(shared.use_count(), 11);
    q.Reset();
    EXPECT_EQ(q.Count(), 0);
    EXPECT_EQ(pool.FreeCount(), before + 10);
    EXPECT_EQ(shared.use_count(), 1);  // the values were cleared
    EXPECT_FALSE(q.Pop().first);
    // The queue works normally after Reset.
    q.Push(ResetProbe{shared});
    EXPECT_EQ(q.Count(), 1);
}

TEST(SyncQueue, PopReturnsTheNodeToThePool) {
    struct Probe {
        int x = 0;
    };
    auto& pool = DLinkNodePool<Probe>::Instance();
    SyncQueue<Probe> q;
    q.Push(Probe{1});
    // Measured after the push, so Pop's returned node adds exactly one.
    const size_t before = pool.FreeCount();
    EXPECT_EQ(q.Pop().second.x, 1);
    EXPECT_EQ(pool.FreeCount(), before + 1);
}

TEST(SyncQueue, PopWaitTimesOutOnEmptyQueue) {
    SyncQueue<int> q;
    auto [found, v] = q.PopWait(1ms);
    EXPECT_FALSE(found);
    EXPECT_EQ(v, 0);
    // A zero wait on an empty queue returns at once with nothing.
    EXPECT_FALSE(q.PopWait(0ns).first);
}

TEST(SyncQueue, PopWaitTakesAWaitingValueAtOnce) {
    SyncQueue<int> q;
    q.Push(4);
    auto [found, v] = q.PopWait(0ns);
    EXPECT_TRUE(found);
    EXPECT_EQ(v, 4);
}

TEST(SyncQueue, PopWaitWakesOnPush) {
    SyncQueue<int> q;
    std::pair<bool, int> got{false, 0};
    // The consumer may start waiting before or after the push; either way it receives 9.
    std::thread consumer([&] { got = q.PopWait(60s); });
    q.Push(9);
    consumer.join();
    EXPECT_TRUE(got.first);
    EXPECT_EQ(got.second, 9);
}

TEST(SyncQueue, WakeWaitersEndsAWait) {
    SyncQueue<int> q;
    std::atomic<bool> done{false};
    std::pair<bool, int> got{true, 1};
    std::thread consumer([&] {
        got = q.PopWait(600s);
        done = true;
    });
    // The waiter may not be waiting yet; every call wakes whoever is waiting by then.
    while (!done.load()) {
        q.WakeWaiters();
        std::this_thread::yield();
    }
    consumer.join();
    // A woken wait returns found false with 0 long before its timeout.
    EXPECT_FALSE(got.first);
    EXPECT_EQ(got.second, 0);
}

TEST(SyncQueue, ProducersKeepTheirOrderAndNothingIsLost) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    SyncQueue<std::pair<int, int>> q;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&q, p] {
            for (int i = 0; i < kPerProducer; ++i) q.Push({p, i});
        });
    }
    std::vector<int> next(kProducers, 0);
    int received = 0;
    // Producers interleave, but each producer's values must arrive in the order it pushed them,
    // which next tracks per producer.
    while (received < kProducers * kPerProducer) {
        auto [found, v] = q.PopWait(60s);
        ASSERT_TRUE(found);
        ASSERT_EQ(v.second, next[v.first]) << "producer " << v.first;
        ++next[v.first];
        ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(q.Count(), 0);
}

TEST(SyncQueue, ConsumersShareTheValuesExactlyOnce) {
    constexpr int kConsumers = 4;
    constexpr int kValues = 20000;
    SyncQueue<int> q;
    std::vector<std::atomic<int>> seen(kValues);
    std::atomic<int> taken{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            // Short waits let each consumer recheck the shared total, so none blocks after the
            // last value is taken.
            while (taken.load() < kValues) {
                auto [found, v] = q.PopWait(10ms);
                if (!found) continue;
                // Each value is an index below kValues; every slot must end at exactly 1.
                seen[static_cast<size_t>(v)].fetch_add(1);
                taken.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < kValues; ++i) q.Push(i);
    for (auto& t : consumers) t.join();
    for (int i = 0; i < kValues; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)].load(), 1) << i;
    EXPECT_EQ(q.Count(), 0);
}

}  // namespace
}  // namespace utils
