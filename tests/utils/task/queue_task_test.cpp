/*
 * Tests QueueTask, a bounded entry queue whose workers are started by Push and call the handlers
 * set on it. Each test sets fields directly before pushing: the queue limit, worker limits, the
 * growth threshold and the handlers on_work_task_cb, ontaskcb, onIntervalCb and on_idle_cb.
 * Results are read from worker_num, closeWg, dataQueue and the monitor counters. Eventually polls
 * until a condition holds, and a Gate keeps handlers blocked so worker counts can be read
 * mid-burst. Stop marks the queue terminated and waits for workers to end.
 */
#include "utils/task/queue_task.hpp"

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

namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::Gate;
using utils::QueueTask;
using utils::WorkerRec;

// An accepted Push converts to false; a refusal carries a message that names the limit. A
// default-built queue refuses even its first entry, with limit 0.
TEST(QueueTask, FullBacklogIsRefusedWithItsLimit) {
    QueueTask q;
    q.max_queue_size = 3;
    q.ontaskcb = [](const QueueTask::Entry&) {};
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(q.Push(i));
    EXPECT_EQ(q.Push(3).Message(), "队列超过堆积数量[3]！");
    EXPECT_EQ(q.push_fail_cnt.load(), 1);
    EXPECT_EQ(q.dataQueue.Count(), 3);
    EXPECT_EQ(q.worker_num.load(), 0);  // growth is off: no worker ever starts

    QueueTask none;
    EXPECT_EQ(none.Push(1).Message(), "队列超过堆积数量[0]！");
}

// The status text includes push_fail_cnt and the pop and push fields only once they apply. "a" is
// pushed before the monitors exist, so the push counter shows 1, for "b" only. Lowering the limit
// to 2 then refuses "c", so remain stays 2.
TEST(QueueTask, StatusText) {
    QueueTask q;
    q.max_queue_size = 3;
    EXPECT_EQ(q.String(), R"({"max_size":3,"remain":0,"worknum":0})");
    q.Push("a");
    q.monitor_pop = std::make_shared<utils::MonitorSpeedNTimeRec>();
    q.monitor_push = std::make_shared<utils::MonitorSpeedNTimeRec>();
    q.Push("b");
    q.max_queue_size = 2;
    q.Push("c");
    EXPECT_EQ(
        q.String(),
        R"({"max_size":2,"remain":2,"worknum":0,"push_fail_cnt":1,"pop":"0(s) 0","push":"0(s) 1"})");
}

// When on_work_task_cb is set, the worker calls it instead of ontaskcb and passes its own
// WorkerRec, with state 1 while working. The entry values arrive as pushed, e[0] the text and e[1]
// the int. Completion is detected through the pop monitor's counter reaching 5.
TEST(QueueTask, HandlersGetTheEntryValuesInOrderFromOneWorker) {
    QueueTask q;
    q.max_queue_size = 100;
    q.grow_worker_if_task_num = 1;
    std::mutex mu;
    std::vector<std::string> got;
    q.on_work_task_cb = [&](WorkerRec& w, const QueueTask::Entry& e) {
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(w.owner, &q);
        EXPECT_EQ(w.state, 1);
        got.push_back(std::any_cast<std::string>(e[0]) + std::to_string(std::any_cast<int>(e[1])));
    };
    q.ontaskcb = [&](const QueueTask::Entry&) { ADD_FAILURE() << "on_work_task_cb comes first"; };
    q.monitor_pop = std::make_shared<utils::MonitorSpeedNTimeRec>();
    for (int i = 0; i < 5; ++i) q.Push(std::string("e"), i);
    ASSERT_TRUE(Eventually([&] { return q.monitor_pop->CurrN.load() == 5; }));
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(got, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));
}

// The compare-exchange loop raises maxSeen to the highest worker_num any handler observes. The
// gate holds every handler until two workers exist, so the burst cannot finish before the limit is
// tested.
TEST(QueueTask, BurstNeverRunsMoreThanTheMaximum) {
    QueueTask q;
    q.max_queue_size = 1000;
    q.max_work_cnt = 2;
    q.grow_worker_if_task_num = 1;
    Gate gate;
    std::atomic<int> maxSeen{0};
    std::atomic<int> handled{0};
    q.ontaskcb = [&](const QueueTask::Entry&) {
        int w = q.worker_num.load();
        int seen = maxSeen.load();
        while (w > seen && !maxSeen.compare_exchange_weak(seen, w)) {
        }
        gate.Wait();
        handled.fetch_add(1);
    };
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(q.Push(i));
    ASSERT_TRUE(Eventually([&] { return q.worker_num.load() == 2; }));
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return handled.load() == 200; }));
    EXPECT_LE(maxSeen.load(), 2);
}

// Trace with a 100 ms idle sleep: on_idle_cb sees idle times 0, 100, … 1000 ms with state 1. The
// twelfth call comes at 1100 ms with state 0, after which the worker ends and closeWg drops to
// zero.
TEST(QueueTask, IdleWorkerEndsAfterElevenIdleSteps) {
    QueueTask q;
    q.max_queue_size = 10;
    q.grow_worker_if_task_num = 1;
    q.interval_idle_sleep = 100ms;
    std::mutex mu;
    std::vector<std::pair<int64_t, int>> idle;  // (idle time in ms, state) of each call
    q.ontaskcb = [](const QueueTask::Entry&) {};
    q.on_idle_cb = [&](WorkerRec& w) {
        std::lock_guard<std::mutex> g(mu);
        idle.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(w.idletime).count(),
                          w.state);
    };
    q.Push(1);
    q.Push(2);  // more than one queued: a worker starts
    ASSERT_TRUE(Eventually([&] { return q.closeWg.Count() == 0 && q.worker_num.load() == 0; }));
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(idle.size(), 12u);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(idle[i].first, i * 100);
        EXPECT_EQ(idle[i].second, 1);
    }
    EXPECT_EQ(idle[11].first, 1100);
    EXPECT_EQ(idle[11].second, 0);
}

// Six workers are blocked on the gate. Once it opens, the queue empties and idle workers end one
// by one down to min_work_cnt.
TEST(QueueTask, IdleWorkersStopAtTheMinimum) {
    QueueTask q;
    q.max_queue_size = 1000;
    q.min_work_cnt = 1;
    q.max_work_cnt = 6;
    q.grow_worker_if_task_num = 1;
    Gate gate;
    q.ontaskcb = [&](const QueueTask::Entry&) { gate.Wait(); };
    for (int i = 0; i < 50; ++i) q.Push(i);
    ASSERT_TRUE(Eventually([&] { return q.worker_num.load() == 6; }));
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return q.worker_num.load() == 1; }, 15s));
    // A further idle second would take the last one below the minimum.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(q.worker_num.load(), 1);
    EXPECT_EQ(q.closeWg.Count(), 1);
}

// With onIntervalCb set, workers call it repeatedly instead of the entry handlers, and it must pop
// entries itself; Pop's first member tells whether an entry was taken.
TEST(QueueTask, PollingHandlerReplacesTheWorkHandlers) {
    QueueTask q;
    q.max_queue_size = 10;
    q.grow_worker_if_task_num = 1;
    std::atomic<int> taken{0};
    q.onIntervalCb = [&] {
        if (q.dataQueue.Pop().first) taken.fetch_add(1);
    };
    q.ontaskcb = [](const QueueTask::Entry&) {
        ADD_FAILURE() << "the polling handler replaces it";
    };
    for (int i = 0; i < 3; ++i) q.Push(i);
    EXPECT_TRUE(Eventually([&] { return taken.load() == 3; }));
}

// min_work_cnt 5 exceeds max_work_cnt 2, and still only two workers run. Stop is called on its own
// thread because it waits for the two gated handlers. isTerminated is set before then, so Push is
// already refused. Of the 10 entries, 2 are handled and 8 stay queued.
TEST(QueueTask, StopEndsWorkersAndRefusesPushes) {
    QueueTask q;
    q.max_queue_size = 100;
    q.min_work_cnt = 5;
    q.max_work_cnt = 2;
    q.grow_worker_if_task_num = 1;
    Gate gate;
    std::atomic<int> inside{0};
    std::atomic<int> handled{0};
    q.ontaskcb = [&](const QueueTask::Entry&) {
        inside.fetch_add(1);
        gate.Wait();
        handled.fetch_add(1);
    };
    for (int i = 0; i < 10; ++i) q.Push(i);
    ASSERT_TRUE(Eventually([&] { return inside.load() == 2; }));  // both workers busy
    std::thread stopper([&] { q.Stop(); });
    ASSERT_TRUE(Eventually([&] { return q.isTerminated.load() == 1; }));
    EXPECT_EQ(q.Push(1).Message(), "任务已经请求停止！");
    gate.Open();
    stopper.join();
    EXPECT_EQ(q.worker_num.load(), 0);
    EXPECT_EQ(q.closeWg.Count(), 0);
    EXPECT_EQ(handled.load(), 2);  // queued entries are left
    EXPECT_EQ(q.dataQueue.Count(), 8);
}

// A Panic thrown in the handler ends that worker after its first entry, leaving one entry queued.
// That worker makes no final on_idle_cb call with state 0. Its report goes to stdout, and its dump
// goes under the working directory, hence the temporary directory.
TEST(QueueTask, HandlerFatalErrorEndsOnlyThatWorker) {
    const std::string dir = testsupport::MakeTempDir("qt_fatal_");
    ASSERT_FALSE(dir.empty());
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    {
        QueueTask q;
        q.max_queue_size = 10;
        q.grow_worker_if_task_num = 1;
        std::atomic<int> finalIdle{0};
        q.on_idle_cb = [&](WorkerRec& w) {
            if (w.state == 0) finalIdle.fetch_add(1);
        };
        q.ontaskcb = [](const QueueTask::Entry&) { throw utils::Panic("queue boom"); };
        testing::internal::CaptureStdout();
        q.Push(1);
        q.Push(2);
        ASSERT_TRUE(Eventually([&] { return q.worker_num.load() == 0; }));
        EXPECT_EQ(q.closeWg.Count(), 0);
        q.Stop();  // joins the worker, so its dump report has been written
        EXPECT_EQ(finalIdle.load(), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("queue boom"), std::string::npos);
        EXPECT_EQ(q.dataQueue.Count(), 1);
    }
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

}  // namespace
