// The process-wide runtime: DefaultWorkers, WorkersPatrol and defaultTW. They live for the
// process, so each case leaves them as a running program would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/sync_helpers.hpp"
#include "utils/task/multi_group_task.hpp"
#include "utils/task/time_wheel.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

// Declared first: defaultTW must not exist yet when it runs.
TEST(DefaultTW, TwoThreadsNeedingItAtOnceCreateItOnce) {
    // Four threads race to create the default wheel, and exactly one call may report that it did
    // the creating.
    std::atomic<int> created{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) {
        ts.emplace_back([&] {
            if (utils::checkDefaultTimeWheel()) created.fetch_add(1);
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(created.load(), 1);
    // Every later call to defaultTW returns the same wheel, and checkDefaultTimeWheel then reports
    // false.
    utils::TimeWheel* tw = utils::defaultTW();
    ASSERT_NE(tw, nullptr);
    EXPECT_EQ(utils::defaultTW(), tw);
    EXPECT_FALSE(utils::checkDefaultTimeWheel());
    EXPECT_EQ(tw->RollTime(), 100ms);
    EXPECT_EQ(tw->SlotNum(), 1024);
}

TEST(DefaultTW, RepeatingTaskRunsOnDefaultWorkersUntilItReturnsFalse) {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    // An interval equal to the 100 ms roll time is accepted. The task returns false on its third
    // run, which ends the repetition.
    EXPECT_TRUE(utils::AddTaskAfterInterval("dtw-rep", 0s, 100ms, [&] {
        if (inside.fetch_add(1) != 0) overlap = true;
        std::this_thread::sleep_for(150ms);  // longer than the interval: runs queue up
        inside.fetch_sub(1);
        std::lock_guard<std::mutex> g(mu);
        ++calls;
        cv.notify_all();
        return calls < 3;
    }));
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return calls >= 3; }));
    // Runs go through a DefaultWorkers group named by the task id, and that group remains after
    // the task stops.
    EXPECT_NE(utils::DefaultWorkers()->GetChannel("dtw-rep"), nullptr);
    EXPECT_FALSE(overlap.load());  // runs of one id go through one group, one at a time
}

TEST(DefaultTW, PackageLevelAddAlwaysReportsTrue) {
    testing::internal::CaptureStderr();
    // A 10 ms interval is shorter than the roll time. The message goes to standard error without a
    // trailing newline, yet the call still reports true.
    EXPECT_TRUE(utils::AddTaskAfterInterval("dtw-short", 0s, 10ms, [] { return true; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "interval must be > roll time[100ms]");
}

TEST(DefaultWorkers, GroupQueueHolds8192AndRefusesThe8193rd) {
    utils::MultiGroupTask* dw = utils::DefaultWorkers();
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool open = false;
    // PostTaskFunc returns an Error, and a false value means the post was accepted. This first
    // task holds the group's runner until open is set, so the later posts pile up in the queue.
    ASSERT_FALSE(dw->PostTaskFunc("dw-limit", [&] {
        std::unique_lock<std::mutex> lk(mu);
        started = true;
        cv.notify_all();
        cv.wait_for(lk, 60s, [&] { return open; });
    }));
    {
        std::unique_lock<std::mutex> lk(mu);
        // Waiting until the blocker is running keeps it out of the 8192 queued entries.
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return started; }));
    }
    std::atomic<int> ran{0};
    for (int i = 0; i < 8192; ++i) {
        ASSERT_FALSE(dw->PostTaskFunc("dw-limit", [&] { ran.fetch_add(1); })) << i;
    }
    // The queue already holds 8192 waiting tasks, so the next post is refused with an error.
    EXPECT_EQ(dw->PostTaskFunc("dw-limit", [] {}).Message(), "队列[dw-limit]超过堆积数量[8192]！");

    // A time-wheel run refused by the full group is reported and lost.
    auto rec = std::make_shared<utils::TWTaskRec>();
    rec->id = "dw-limit";
    testing::internal::CaptureStderr();
    // Posts the time-wheel run to the group named by rec->id. The group is full, so the failure is
    // printed to standard error and the run is dropped.
    utils::Func_ExecTask_GroupSync(rec);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string tail =
        "]投递异步任务到组[%!p(string=dw-limit)]出现异常:队列[dw-limit]超过堆积数量[8192]！, "
        "任务未被执行!\n";
    ASSERT_GT(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    EXPECT_EQ(err[0], '[');
    EXPECT_EQ(err.size(), tail.size() + 20);  // "[" and "2024-03-15 10:20:30"

    {
        std::lock_guard<std::mutex> g(mu);
        open = true;
    }
    cv.notify_all();
    // Releasing the blocker lets every one of the 8192 queued tasks run.
    EXPECT_TRUE(Eventually([&] { return ran.load() == 8192; }, 30s));
    // The worker count stays bounded by 256 after the burst.
    EXPECT_LE(dw->worker_num.load(), 256);
}

}  // namespace
