/*
 * Exercises the group task pool. Each task is posted under a key and queued in that key's channel;
 * a worker claims a channel with tryBeginWork, runs its tasks in post order and releases it with
 * endWork, so one group never runs two tasks at once while separate groups run in parallel. The
 * pool grows workers up to its maximum as tasks queue, retires idle surplus down to its minimum,
 * and drops channels that stay idle for free_channel_timeout_secs. PostTask and PostTaskFunc
 * return an Error that tests false on acceptance and carries a message on refusal. Stop refuses
 * new posts and tags tasks that run while stopping, and Start revives the pool.
 */
#include "utils/task/multi_group_task.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/sync_helpers.hpp"
#include "support/temp_dir.hpp"
#include "utils/task/debug_mode.hpp"
#include "utils/task/patrol_task.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::Gate;
using utils::AnyKey;
using utils::MultiGroupTask;
using utils::PatrolTask;

// Counts arrivals; Wait returns true once n have arrived.
class Meeting {
public:
    explicit Meeting(int n) : n_(n) {}
    // Each arrival wakes the others, then waits up to 20 s for all n. With n = 4, the fourth
    // arrival releases the three already waiting. A false result means the n callers were never
    // inside at the same time.
    bool ArriveAndWait() {
        std::unique_lock<std::mutex> lk(mu_);
        ++arrived_;
        cv_.notify_all();
        return cv_.wait_for(lk, 20s, [&] { return arrived_ >= n_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int n_;
    int arrived_ = 0;
};

struct PoolConfig {
    // These defaults equal the creation defaults checked in CreationDefaults; designated
    // initializers override only the fields they name.
    int32_t min = 5, max = 1024, grow = 5, queue = 4096;
};

// Settings are stored before Start, so the first workers are made under them.
std::shared_ptr<MultiGroupTask> MakePool(PatrolTask& patrol, PoolConfig c) {
    auto pool = utils::NewMultiGroupTask(&patrol, false);
    pool->config_min_work_num = c.min;
    pool->config_max_work_num = c.max;
    pool->config_grow_work_if_task_num = c.grow;
    pool->channel_max_queue_size = c.queue;
    pool->Start();
    return pool;
}

TEST(MultiGroupTask, CreationDefaults) {
    PatrolTask patrol;
    auto pool = utils::NewMultiGroupTask(&patrol);
    EXPECT_EQ(pool->channel_max_queue_size.load(), 4096);
    EXPECT_EQ(pool->free_channel_timeout_secs.load(), 60.0);
    EXPECT_EQ(pool->config_max_work_num.load(), 1024);
    EXPECT_EQ(pool->config_min_work_num.load(), 5);
    EXPECT_EQ(pool->config_grow_work_if_task_num.load(), 5);
    EXPECT_EQ(pool->config_remove_flag.load(), 1);
    // Without an explicit flag, creation already has five workers running and the patrol task
    // started.
    EXPECT_EQ(pool->worker_num.load(), 5);
    EXPECT_EQ(pool->isTerminated.load(), 0);
    EXPECT_EQ(patrol.StartFlag(), 1);
    pool->Stop();
    // Stop leaves no workers and the close wait-group at zero.
    EXPECT_EQ(pool->worker_num.load(), 0);
    EXPECT_EQ(pool->closeWg.Count(), 0);
}

TEST(MultiGroupTask, OneGroupRunsInPostOrderWithoutOverlap) {
    PatrolTask patrol;
    // Sixteen workers are available, yet a single group must still run its tasks one at a time.
    auto pool = MakePool(patrol, {.min = 16, .max = 64, .grow = 5});
    constexpr int kTasks = 3000;
    std::mutex mu;
    std::condition_variable done;
    std::vector<int> order;  // guarded by mu
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_FALSE(pool->PostTaskFunc("g", [&, i] {
            const int now = inFlight.fetch_add(1) + 1;
            int seen = maxInFlight.load();
            // Raises maxInFlight to now unless another thread already stored a larger value; a
            // failed compare_exchange_weak reloads seen, and the loop tries again.
            while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
            }
            std::lock_guard<std::mutex> g(mu);
            order.push_back(i);
            inFlight.fetch_sub(1);
            if (static_cast<int>(order.size()) == kTasks) done.notify_all();
        }));
    }
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(done.wait_for(lk, 30s, [&] { return static_cast<int>(order.size()) == kTasks; }));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(maxInFlight.load(), 1);
    lk.unlock();
    EXPECT_TRUE(Eventually([&] { return pool->taskcnt.load() == 0; }));
    EXPECT_EQ(pool->popcnt.load(), kTasks);
    // Monitor_push counts every post.
    EXPECT_EQ(pool->Monitor_push->CurrN.load(), kTasks);
}

TEST(MultiGroupTask, GroupsRunInParallel) {
    PatrolTask patrol;
    // Exactly four workers and no growth: each of the four groups must run on its own worker at
    // the same moment, or the Meeting times out.
    auto pool = MakePool(patrol, {.min = 4, .max = 4, .grow = 0});
    Meeting all(4);
    std::atomic<int> met{0};
    for (int g = 0; g < 4; ++g) {
        pool->PostTaskFunc(g, [&] {
            if (all.ArriveAndWait()) met.fetch_add(1);
        });
    }
    EXPECT_TRUE(Eventually([&] { return met.load() == 4; }, 30s));
}

TEST(MultiGroupTask, GroupQueueLimitAndRefusalText) {
    PatrolTask patrol;
    // No workers and no growth: everything posted stays queued.
    auto pool = MakePool(patrol, {.min = 0, .max = 4, .grow = 0, .queue = 8192});
    // This fills "blk" exactly to its limit, so the next post is the first one refused.
    for (int i = 0; i < 8192; ++i) ASSERT_FALSE(pool->PostTaskFunc("blk", [] {})) << i;
    auto refused = std::make_shared<utils::MultiGroupTaskRec>();
    const utils::Error err = pool->PostTask("blk", refused);
    EXPECT_EQ(err.Message(), "队列[blk]超过堆积数量[8192]！");
    auto ch = pool->GetChannel("blk");
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->queue_size.load(), 8192);
    // A refusal raises the channel's push_err_n, but push_cnt counts only accepted tasks.
    EXPECT_EQ(ch->push_err_n.load(), 1);
    EXPECT_EQ(ch->push_cnt.load(), 8192u);
    // The channel keeps the last refused record, and the record gets its groupID even though it
    // never entered the queue.
    EXPECT_EQ(ch->Info().last_push_fail_task, refused);
    EXPECT_EQ(refused->groupID, AnyKey("blk"));
    EXPECT_EQ(pool->pushfailcnt.load(), 1);
    EXPECT_EQ(pool->taskcnt.load(), 8192);
    // taskcnt counts only queued tasks, while Monitor_push counts all 8193 attempts, the refused
    // one included.
    EXPECT_EQ(pool->Monitor_push->CurrN.load(), 8193);
    // The limit applies per group.
    EXPECT_FALSE(pool->PostTaskFunc(7, [] {}));  // other groups still take tasks
}

TEST(MultiGroupTask, GrowthStopsAtTheMaximumAndSurplusWorkersRetire) {
    PatrolTask patrol;
    // 120 blocked tasks across 40 groups keep asking for workers; the count must stop at four.
    auto pool = MakePool(patrol, {.min = 1, .max = 4, .grow = 5});
    Gate gate;
    std::atomic<int> maxSeen{0};
    std::atomic<int> finished{0};
    constexpr int kGroups = 40;
    for (int g = 0; g < kGroups; ++g) {
        for (int t = 0; t < 3; ++t) {
            pool->PostTaskFunc(g, [&] {
                // Each task records the worker count it sees, so maxSeen ends as the highest count
                // seen while tasks run.
                int w = pool->worker_num.load();
                int seen = maxSeen.load();
                while (w > seen && !maxSeen.compare_exchange_weak(seen, w)) {
                }
                gate.Wait();
                finished.fetch_add(1);
            });
        }
    }
    ASSERT_TRUE(Eventually([&] { return pool->worker_num.load() == 4; }));
    EXPECT_LE(pool->worker_num.load(), 4);
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return finished.load() == kGroups * 3; }, 30s));
    EXPECT_LE(maxSeen.load(), 4);
    // Surplus workers leave after about a second without work, down to the minimum.
    ASSERT_TRUE(Eventually([&] { return pool->worker_num.load() == 1; }, 15s));
    // closeWg counts the workers still alive; one remains.
    EXPECT_EQ(pool->closeWg.Count(), 1);
}

TEST(MultiGroupTask, IdleWorkersLeavingTogetherStopAtTheMinimum) {
    PatrolTask patrol;
    auto pool = MakePool(patrol, {.min = 40, .max = 64, .grow = 0});
    ASSERT_EQ(pool->worker_num.load(), 40);
    // Lowering the minimum after start makes many workers leave at once, which checks that their
    // exits together do not go below it.
    pool->config_min_work_num = 3;  // 37 idle workers become surplus at the same moment
    ASSERT_TRUE(Eventually([&] { return pool->worker_num.load() <= 3; }, 15s));
    EXPECT_TRUE(Eventually([&] { return pool->closeWg.Count() == 3; }));
    // Another idle period passes: a retirement below the minimum would show by now.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(pool->worker_num.load(), 3);
    EXPECT_EQ(pool->closeWg.Count(), 3);
}

TEST(MultiGroupTask, CleanupForgetsOnlyGroupsIdleAfterWork) {
    PatrolTask patrol;
    auto pool = MakePool(patrol, {.min = 1, .max = 1, .grow = 0});
    std::atomic<bool> ran{false};
    // Running a task stamps last_activity on "worked", which cleanup needs before it will drop a
    // group.
    pool->PostTaskFunc("worked", [&] { ran = true; });
    auto worked = pool->GetChannel("worked");
    ASSERT_TRUE(Eventually([&] { return !worked->Info().last_activity.IsZero(); }));
    // A group made by a refused post never finishes any work.
    pool->channel_max_queue_size = 0;
    // A limit of 0 refuses even the first post, yet the channel is still created, as channel_size
    // 2 shows.
    EXPECT_TRUE(pool->PostTaskFunc("never", [] {}));
    pool->channel_max_queue_size = 4096;
    ASSERT_EQ(pool->channel_size.load(), 2);

    // cleanup(secs) drops channels that have had no work for at least secs since their last
    // finished task.
    pool->cleanup(60);  // "worked" has been idle for less than a minute
    EXPECT_EQ(pool->channel_size.load(), 2);
    // With 0, "worked" goes, but "never" stays because it has never finished any work.
    pool->cleanup(0);
    EXPECT_EQ(pool->channel_size.load(), 1);
    EXPECT_EQ(pool->GetChannel("worked"), nullptr);
    // The dropped channel is marked with state 1 rather than destroyed, so a poster still holding
    // it gets a refusal below.
    EXPECT_EQ(worked->state.load(), 1);
    EXPECT_NE(pool->GetChannel("never"), nullptr);

    // A post to a forgotten key makes a fresh group; the marked one refuses pushes.
    std::atomic<bool> again{false};
    // A post to the forgotten key builds a fresh channel instead of reusing the marked one.
    EXPECT_FALSE(pool->PostTaskFunc("worked", [&] { again = true; }));
    EXPECT_TRUE(Eventually([&] { return again.load(); }));
    EXPECT_NE(pool->GetChannel("worked"), worked);
    EXPECT_EQ(pool->channel_size.load(), 2);
    auto lost = std::make_shared<utils::MultiGroupTaskRec>();
    EXPECT_EQ(worked->Push(lost).Message(), "队列[worked]被标记为不可用,请重新进行压入！");
    EXPECT_EQ(worked->push_err_n.load(), 1);
}

// Posters remember the groups they posted to; one key in two pools, or in a pool made where an
// earlier one was, still names each pool's own group.
TEST(MultiGroupTask, OneKeyInTwoPoolsNamesTwoGroups) {
    PatrolTask patrol;
    // Pools from an ended round are released, so a later round may get pools at the same
    // addresses; keys must still resolve to the new pool's own groups.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto a = MakePool(patrol, {.min = 1, .max = 1, .grow = 0});
        auto b = MakePool(patrol, {.min = 1, .max = 1, .grow = 0});
        std::atomic<int> ran_a{0}, ran_b{0};
        EXPECT_FALSE(a->PostTaskFunc("k", [&] { ++ran_a; }));
        EXPECT_FALSE(b->PostTaskFunc("k", [&] { ++ran_b; }));
        EXPECT_FALSE(a->PostTaskFunc("k", [&] { ++ran_a; }));
        EXPECT_TRUE(Eventually([&] { return ran_a.load() == 2 && ran_b.load() == 1; }));
        ASSERT_NE(a->GetChannel("k"), nullptr);
        ASSERT_NE(b->GetChannel("k"), nullptr);
        EXPECT_NE(a->GetChannel("k"), b->GetChannel("k"));
        // push_cnt shows that two posts reached a's group and one reached b's.
        EXPECT_EQ(a->GetChannel("k")->push_cnt.load(), 2u);
        EXPECT_EQ(b->GetChannel("k")->push_cnt.load(), 1u);
    }
}

TEST(MultiGroupTask, FirstCleanupAtTheFirstIdleCheckThenSpacedByTheTimeOut) {
    PatrolTask patrol;
    auto pool = MakePool(patrol, {.min = 1, .max = 1, .grow = 0});
    // The last cleanup time stays zero until the first idle check.
    ASSERT_TRUE(pool->LastFreeChannelTime().IsZero());
    // The worker's first idle check comes about a second after it started.
    ASSERT_TRUE(Eventually([&] { return !pool->LastFreeChannelTime().IsZero(); }, 10s));
    const utils::Time first = pool->LastFreeChannelTime();
    // doIdle runs a cleanup pass only once free_channel_timeout_secs have passed since the last
    // one; the default of 60 s has not.
    pool->doIdle();  // less than 60 s later: no pass
    EXPECT_EQ(pool->LastFreeChannelTime(), first);

    // With a short time-out the workers forget an idle group by themselves.
    pool->free_channel_timeout_secs = 0.2;
    pool->PostTaskFunc("g", [] {});
    ASSERT_TRUE(Eventually([&] { return pool->GetChannel("g") == nullptr; }, 15s));
    EXPECT_EQ(pool->channel_size.load(), 0);

    // A time-out of 0 turns the pass off, so doIdle leaves the last time unchanged.
    pool->free_channel_timeout_secs = 0;  // disabled
    const utils::Time last = pool->LastFreeChannelTime();
    pool->doIdle();
    EXPECT_EQ(pool->LastFreeChannelTime(), last);
}

TEST(MultiGroupTask, PerGroupWorkerLimits) {
    PatrolTask patrol;
    auto pool = utils::NewMultiGroupTask(&patrol, false);
    pool->config_min_work_num = 4;
    // With no growth, exactly four workers exist.
    pool->config_grow_work_if_task_num = 0;
    // Per-group worker limits: 0 lets all four tasks of "any" run at once, and a negative value is
    // stored as a limit of 1.
    pool->config_channel_max_work_num.Store("any", 0);
    pool->config_channel_max_work_num.Store("neg", -3);
    pool->Start();
    Meeting all(4);
    std::atomic<int> met{0};
    for (int i = 0; i < 4; ++i) {
        pool->PostTaskFunc("any", [&] {
            if (all.ArriveAndWait()) met.fetch_add(1);
        });
    }
    EXPECT_TRUE(Eventually([&] { return met.load() == 4; }, 30s));
    EXPECT_EQ(pool->GetChannel("any")->work_max_cnt, 0);
    pool->PostTaskFunc("neg", [] {});
    EXPECT_EQ(pool->GetChannel("neg")->work_max_cnt, 1);
}

TEST(MultiGroupTask, AbsentFunctionCompletesWithoutEffect) {
    PatrolTask patrol;
    auto pool = MakePool(patrol, {.min = 2});
    // A null function and a record with no Cb are both accepted and popped like any other task;
    // popcnt 3 counts all three.
    EXPECT_FALSE(pool->PostTaskFunc("g", nullptr));
    auto rec = std::make_shared<utils::MultiGroupTaskRec>();  // no callback at all
    EXPECT_FALSE(pool->PostTask("g", rec));
    std::atomic<bool> after{false};
    pool->PostTaskFunc("g", [&] { after = true; });
    EXPECT_TRUE(Eventually([&] { return after.load(); }));
    EXPECT_EQ(pool->popcnt.load(), 3);
}

TEST(MultiGroupTask, StopRefusesPostsAndMarksTasksRunWhileStopping) {
    PatrolTask patrol;
    auto pool = MakePool(patrol, {.min = 2, .grow = 0});
    Gate gate;
    std::atomic<bool> started{false};
    pool->PostTaskFunc("g", [&] {
        started = true;
        gate.Wait();
    });
    auto second = std::make_shared<utils::MultiGroupTaskRec>();
    std::atomic<bool> secondRan{false};
    second->Cb = [&](utils::MultiGroupTaskRec&) { secondRan = true; };
    ASSERT_FALSE(pool->PostTask("g", second));
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    // Stop waits for the running task, so it is called on another thread while the gate holds that
    // task.
    std::thread stopper([&] { pool->Stop(); });
    // isTerminated is set before the workers finish, and posts are refused from then on.
    ASSERT_TRUE(Eventually([&] { return pool->isTerminated.load() == 1; }));
    EXPECT_EQ(pool->PostTaskFunc("g", [] {}).Message(), "[停止工作]不能压入任务");
    gate.Open();
    stopper.join();
    // The task queued before Stop still runs, but its err carries the stopping message.
    EXPECT_TRUE(secondRan.load());
    EXPECT_EQ(second->err.Message(), "[工作停止]请勿执行耗时操作");
    EXPECT_EQ(pool->worker_num.load(), 0);
    EXPECT_EQ(pool->closeWg.Count(), 0);
    // After Stop the pool can be started again and takes tasks as before.
    pool->Start();  // a stopped pool can be started again
    std::atomic<bool> ran{false};
    EXPECT_FALSE(pool->PostTaskFunc("g", [&] { ran = true; }));
    EXPECT_TRUE(Eventually([&] { return ran.load(); }));
}

TEST(MultiGroupChannel, StatusText) {
    struct Case {
        AnyKey id;
        std::string want;
    };
    // String renders JSON. Numeric ids become decimal text, ids are cut to 32 characters, an empty
    // id omits the field, and quotes are escaped.
    const Case cases[] = {
        {"g1", R"({"id":"g1","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
        {42, R"({"id":"42","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
        {std::string(40, 'x'),
         R"({"id":")" + std::string(32, 'x') +
             R"(","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
        {"", R"({"current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
        {"q\"",
         R"({"id":"q\"","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // The constructor argument is the queue limit; max-allow-work-n stays 1 regardless.
        utils::multi_group_task_channel ch(10);
        ch.id = c.id;
        EXPECT_EQ(ch.String(), c.want);
    }
    // A limit of 1 accepts the first push and refuses the second, giving push-err-n 1. The claim
    // raises current-work-n while remain stays 1.
    utils::multi_group_task_channel ch(1);
    ch.id = "k";
    ch.Push(std::make_shared<utils::MultiGroupTaskRec>());
    ch.Push(std::make_shared<utils::MultiGroupTaskRec>());
    EXPECT_TRUE(ch.tryBeginWork(1));
    EXPECT_EQ(ch.String(),
              R"({"id":"k","current-work-n":1,"max-allow-work-n":1,"remain":1,"push-err-n":1})");
}

TEST(MultiGroupChannel, ClaimsAndNegativeCountReport) {
    utils::multi_group_task_channel ch(10);
    ch.id = "k";
    // A claim fails on an empty queue, and it fails again once the group's single allowed worker
    // holds it.
    EXPECT_FALSE(ch.tryBeginWork(1));  // nothing queued
    ch.Push(std::make_shared<utils::MultiGroupTaskRec>());
    EXPECT_TRUE(ch.tryBeginWork(1));
    EXPECT_FALSE(ch.tryBeginWork(2));  // limit 1
    ch.endWork(1);
    // endWork stamps last_activity, which cleanup later compares against its idle time.
    EXPECT_FALSE(ch.Info().last_activity.IsZero());
    testing::internal::CaptureStderr();
    ch.endWork(1);
    // Releasing more often than claiming drives the count to -1 and writes a [BUG] line to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[BUG][k]endWork cnt err:-1, (-1)\r\n");
}

TEST(MultiGroupChannel, DebugModeKeepsClaimHistoryAndCallStacks) {
    // DebugMode makes channels keep a claim history and records keep call stacks; it is reset
    // after the block so the pool is gone before later tests run.
    utils::DebugMode = 1;
    {
        PatrolTask patrol;
        auto pool = MakePool(patrol, {.min = 1, .grow = 0});
        auto rec = std::make_shared<utils::MultiGroupTaskRec>();
        std::atomic<bool> ran{false};
        rec->Cb = [&](utils::MultiGroupTaskRec&) { ran = true; };
        pool->PostTask("dbg", rec);
        ASSERT_TRUE(Eventually([&] { return ran.load(); }));
        auto ch = pool->GetChannel("dbg");
        ASSERT_NE(ch->entryInfo, nullptr);
        // The release entry is written after the callback returns, so the test waits for both
        // entries.
        ASSERT_TRUE(Eventually([&] { return ch->entryInfo->Count() == 2; }));
        std::vector<std::string> lines;
        ch->entryInfo->Range([&](const std::string& s) {
            lines.push_back(s);
            return true;
        });
        const uint64_t wid = ch->Info().last_worker_id;
        EXPECT_EQ(lines,
                  (std::vector<std::string>{utils::Sprintf("+[%d]tryBeginWork :1 (1)", wid),
                                            utils::Sprintf("-[%d]endWork : 1 -> 0 (0)", wid)}));
        // The recorded stack begins with a 21-character bracketed timestamp.
        ASSERT_GT(rec->CallStack.size(), 21u);
        EXPECT_EQ(rec->CallStack[0], '[');
        EXPECT_EQ(rec->CallStack[20], ']');
        EXPECT_EQ(ch->entryInfo->max_size.load(), 20);
    }
    utils::DebugMode = 0;
}

TEST(MultiGroupTask, TaskFatalErrorIsCapturedAndTheWorkerGoesOn) {
    // Working inside a temporary directory keeps the dump written by the crash out of the real
    // tree; the directory is removed afterwards.
    const std::string dir = testsupport::MakeTempDir("mgt_fatal_");
    ASSERT_FALSE(dir.empty());
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    {
        PatrolTask patrol;
        auto pool = MakePool(patrol, {.min = 1, .max = 1, .grow = 0});
        testing::internal::CaptureStdout();
        pool->PostTaskFunc("g", [] { throw utils::Panic("task boom"); });
        std::atomic<bool> after{false};
        pool->PostTaskFunc("g", [&] { after = true; });
        EXPECT_TRUE(Eventually([&] { return after.load(); }));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("task boom"), std::string::npos);
        // The crash did not cost the pool its only worker, and the group's next task still ran.
        EXPECT_EQ(pool->worker_num.load(), 1);
    }
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

}  // namespace
