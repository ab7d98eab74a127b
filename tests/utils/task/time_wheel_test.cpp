/*
 * Tests the time wheel. First come its pure helpers: CalcuTWSlot places a due time into a slot and
 * a count of revolutions, and NextTime finds the next point on an interval grid. Then come NewTW
 * defaults and a running wheel on a manual clock. WheelTest starts the loop in the background and
 * advances past the first whole second so the loop is running. It records each task the loop hands
 * to exec_task_cb as handle, id and milliseconds since begin_. Tick moves the clock one 100 ms
 * roll time per step, letting the loop serve each tick. Further tests cover the adding and removal
 * paths, lifecycle, Panic capture and TWTaskRec::DoTask.
 */
#include "utils/task/time_wheel.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/task/clock.hpp"
#include "utils/task/guarded.hpp"
#include "utils/text/time_util.hpp"

namespace {

using namespace std::chrono_literals;
using utils::AnyKey;
using utils::CalcuTWSlot;
using utils::ManualClock;
using utils::NextTime;
using utils::Time;
using utils::TimeWheel;
using utils::TWTaskRec;

constexpr int64_t kT0 = 1704067200LL * 1000000000LL;  // a whole (even) second
// A wall time d after kT0.
Time At(std::chrono::nanoseconds d) { return Time::FromUnixNano(kT0 + d.count()); }

// Returns the message of a utils::Panic thrown by fn, or a marker text if none is thrown; any
// other exception propagates.
std::string PanicText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const utils::Panic& e) {
        return e.what();
    }
    return "(no fatal error)";
}

// The result is (idx + k) mod 1024 for the slot and k / 1024 for the revolutions, where k is the
// whole roll periods ahead. For example, 102500 ms is k = 1025, giving slot 1 and n 1. From idx
// 1020, 1000 ms is k = 10, giving slot 1030 mod 1024 = 6 and n 0. Two revolutions and 300 ms is k
// = 2051, giving slot (5 + 2051) mod 1024 = 8 and n 2051 / 1024 = 2. A hair under 3 periods floors
// to k = 2.
TEST(CalcuTWSlot, PlacesByWholeRollPeriods) {
    struct Case {
        const char* name;
        int64_t idx;
        std::chrono::nanoseconds ahead;
        int64_t slot, n;
    };
    const Case cases[] = {
        {"now itself", 7, 0ms, 7, 0},
        {"2.5 roll periods", 0, 250ms, 2, 0},
        {"a hair less than 3 periods", 0, 300ms - 1ns, 2, 0},
        {"1025 roll periods", 0, 102500ms, 1, 1},
        {"wraps around the ring", 1020, 1000ms, 6, 0},
        {"two revolutions and a bit", 5, 2 * 102400ms + 300ms, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [slot, n] = CalcuTWSlot(c.idx, 1024, At(0s), At(c.ahead), 100ms);
        EXPECT_EQ(slot, c.slot);
        EXPECT_EQ(n, c.n);
    }
}

// A due time before now panics with both times. A negative idx panics with a message listing idx,
// n, both times and the roll time.
TEST(CalcuTWSlot, FatalErrors) {
    const Time now = At(1s);
    const Time before = At(0s);
    EXPECT_EQ(PanicText([&] { CalcuTWSlot(0, 1024, now, before, 100ms); }),
              utils::Sprintf("next_t(%s) must after now time(%s)", before.String(), now.String()));
    EXPECT_EQ(PanicText([&] { CalcuTWSlot(-5, 1024, now, now, 100ms); }),
              utils::Sprintf("idx:-5, n:0, now:%s, next_t:%s, roll_t:100ms",
                             utils::DateTimeString2(now), utils::DateTimeString2(now)));
}

// The grid is t plus or minus whole 10 s intervals. The rows pin that a now strictly between
// points gives the next point, and a now on a later point gives that point. A now equal to t gives
// t + 10 s. A t after now steps back: 25 s becomes 5 s.
TEST(NextTime, EarliestGridPointNotBeforeNow) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds t, now;
        std::chrono::nanoseconds want;
    };
    const Case cases[] = {
        {"now 25 s after t", 0s, 25s, 30s},
        {"now 30 s after t", 0s, 30s, 30s},
        {"now equal to t", 0s, 0s, 10s},
        {"t 25 s after now", 25s, 0s, 5s},
        {"now 1 ns after a point", 0s, 20s + 1ns, 30s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NextTime(At(c.t), At(c.now), 10s), At(c.want));
    }
}

TEST(NewTW, RollTimeAndSlots) {
    struct Case {
        std::chrono::nanoseconds given, want;
    };
    // A roll time of zero or below becomes 100 ms, while 50 ms is kept. Every wheel has 1024
    // slots, is inactive until started, and has a default exec_task_cb.
    for (const Case& c : {Case{0ns, 100ms}, Case{-1s, 100ms}, Case{50ms, 50ms}}) {
        SCOPED_TRACE(utils::DurationString(c.given));
        auto tw = utils::NewTW(c.given);
        EXPECT_EQ(tw->RollTime(), c.want);
        EXPECT_EQ(tw->SlotNum(), 1024);
        EXPECT_EQ(tw->ActiveFlag(), 0);
        EXPECT_TRUE(tw->exec_task_cb);
    }
}

struct Dispatch {
    uint32_t handle;
    std::string id;
    int64_t ms;  // wheel time since the loop began, in ms
    // The defaulted equality lets gtest compare whole dispatch lists, and PrintTo makes failures
    // readable.
    bool operator==(const Dispatch&) const = default;
};
void PrintTo(const Dispatch& d, std::ostream* os) {
    *os << "{" << d.handle << "," << d.id << ",@" << d.ms << "ms}";
}

// A wheel on a manual clock whose due tasks are recorded (and, unless held, run at once).
class WheelTest : public ::testing::Test {
protected:
    // exec_task_cb is replaced before the loop starts, so no dispatch reaches the default runner.
    // begin_ is taken after the loop is running, so Ms() counts from loop start.
    void SetUp() override {
        tw_ = utils::NewTW(0ns, clock_);
        // Unless hold_ is set, the task runs inline on the loop thread; held tasks are run later
        // by the test.
        tw_->exec_task_cb = [this](const std::shared_ptr<TWTaskRec>& rec) {
            std::lock_guard<std::mutex> g(mu_);
            dispatches_.push_back({rec->handle, rec->String(), Ms()});
            if (hold_) {
                held_.push_back(rec);
            } else {
                rec->DoTask();
            }
        };
        tw_->StartInBackground();
        clock_.BlockUntilSettled(1);  // waiting for the next whole second
        clock_.Advance(1s);
        clock_.BlockUntilSettled(1);  // running; the overdue first tick has been served
        begin_ = clock_.Monotonic();
    }
    void TearDown() override { tw_->Stop(); }

    int64_t Ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Monotonic() - begin_)
            .count();
    }
    // Moves the clock one roll time per step, each after the loop has served what came before.
    void Tick(int n = 1) {
        // Settling before advancing ensures the loop is waiting, so each 100 ms move is served as
        // exactly one tick.
        for (int i = 0; i < n; ++i) {
            clock_.BlockUntilSettled(1);
            clock_.Advance(100ms);
            clock_.BlockUntilSettled(1);
        }
    }
    std::vector<Dispatch> Dispatches() {
        std::lock_guard<std::mutex> g(mu_);
        return dispatches_;
    }
    std::vector<int64_t> DispatchTimes() {
        std::vector<int64_t> out;
        for (const auto& d : Dispatches()) out.push_back(d.ms);
        return out;
    }

    // clock_ is declared before tw_, so the wheel is destroyed before the clock it reads.
    ManualClock clock_{At(0s)};
    std::unique_ptr<TimeWheel> tw_;
    utils::Clock::Mono begin_{};
    std::mutex mu_;
    std::vector<Dispatch> dispatches_;              // guarded by mu_
    bool hold_ = false;                             // set before tasks are added
    std::vector<std::shared_ptr<TWTaskRec>> held_;  // guarded by mu_
};

// Trace: the first dispatch comes after the 1 s delay plus one roll time, at 1100 ms, then every
// 300 ms at 1400 and 1700. Eighteen ticks stop at 1800 ms.
TEST_F(WheelTest, FirstDelayIsCountedFromNowPlusRollTime) {
    std::atomic<int> calls{0};
    const uint32_t h = tw_->AddTaskAfterInterval("gga", 1s, 300ms, [&] {
        ++calls;
        return true;
    });
    EXPECT_EQ(h, 1u);
    Tick(18);
    EXPECT_EQ(DispatchTimes(), (std::vector<int64_t>{1100, 1400, 1700}));
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(tw_->ActiveFlag(), 1);
}

// With zero delay, all three are first dispatched at 100 ms. After that, "a" comes at 200 ms; "b"
// (placed at 100 ms) and "a" (placed at 200 ms) both land at 300 ms in placement order. "c" is
// next due at 400 ms.
TEST_F(WheelTest, HandlesCountUpAndEqualIntervalIsAccepted) {
    auto cb = [] { return true; };
    EXPECT_EQ(tw_->AddTaskAfterInterval("a", 0s, 100ms, cb), 1u);
    EXPECT_EQ(tw_->AddTaskAfterInterval("b", 0s, 200ms, cb), 2u);
    EXPECT_EQ(tw_->AddTaskAfterInterval("c", 0s, 300ms, cb), 3u);
    Tick(3);
    const std::vector<Dispatch> want = {
        {1, "a", 100}, {2, "b", 100}, {3, "c", 100}, {1, "a", 200}, {2, "b", 300}, {1, "a", 300},
    };
    EXPECT_EQ(Dispatches(), want);
}

// An interval below the roll time is refused with a stderr message and handle 0, and nothing is
// stored; an interval equal to it is accepted in the test above.
TEST_F(WheelTest, IntervalShorterThanRollTimeIsRefused) {
    testing::internal::CaptureStderr();
    const uint32_t h = tw_->AddTaskAfterInterval("a", 0s, 99ms, [] { return true; });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "interval must be > roll time[100ms]");
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(tw_->HandleCount(), 0u);
    Tick(3);
    EXPECT_TRUE(Dispatches().empty());
}

// Trace: dispatches come at 100, 200 and 300 ms, and each places the next run before the task
// runs. The third call returns false, but 400 ms is already placed, so that dispatch happens
// without a call. Nothing follows it.
TEST_F(WheelTest, FalseResultEndsTheSeriesAfterOneMoreDispatchWithoutACall) {
    hold_ = true;  // runs happen later, as on a worker: the next run is placed at dispatch
    std::atomic<int> calls{0};
    tw_->AddTaskAfterInterval("t", 0s, 100ms, [&] { return ++calls < 3; });
    auto runHeld = [&] {
        std::vector<std::shared_ptr<TWTaskRec>> batch;
        {
            std::lock_guard<std::mutex> g(mu_);
            batch.swap(held_);
        }
        for (auto& r : batch) r->DoTask();
    };
    for (int i = 0; i < 10; ++i) {
        Tick();
        runHeld();
    }
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(DispatchTimes(), (std::vector<int64_t>{100, 200, 300, 400}));
}

// DelTask removes every task with an equal id, so both "x" entries go. Int 7 is removed while text
// "7" (handle 4) stays and is dispatched at 300, 500 and 700 ms: three more dispatches.
TEST_F(WheelTest, RemoveById) {
    auto cb = [] { return true; };
    tw_->AddTaskAfterInterval("x", 0s, 200ms, cb);
    tw_->AddTaskAfterInterval("x", 0s, 300ms, cb);
    tw_->AddTaskAfterInterval(7, 0s, 200ms, cb);
    tw_->AddTaskAfterInterval("7", 0s, 200ms, cb);
    Tick();  // all dispatched once
    ASSERT_EQ(Dispatches().size(), 4u);
    EXPECT_TRUE(tw_->DelTask("x"));
    EXPECT_TRUE(tw_->DelTask(7));
    Tick(6);
    const auto d = Dispatches();
    ASSERT_EQ(d.size(), 7u);
    for (size_t i = 4; i < d.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d[i].handle, 4u);  // only the text id "7" is left
    }
}

// The raw DelByHandle command carries a WaitGroup, so Wait returns only once the removal is done.
// Only h2 is then dispatched. The later DelById command, sent without a counter, removes h2 too.
TEST_F(WheelTest, RemoveByHandleWithACompletionCounter) {
    auto cb = [] { return true; };
    const uint32_t h1 = tw_->AddTaskAfterInterval("x", 0s, 100ms, cb);
    const uint32_t h2 = tw_->AddTaskAfterInterval("x", 0s, 100ms, cb);
    auto wg = std::make_shared<utils::WaitGroup>();
    wg->Add(1);
    utils::TWCmd del;
    del.kind = utils::TWCmdKind::DelByHandle;
    del.handle = h1;
    del.wg = wg;
    ASSERT_TRUE(tw_->innerPushCmd(del));
    wg->Wait();  // lowered after the walk
    Tick(3);
    const std::vector<Dispatch> want = {{h2, "x", 100}, {h2, "x", 200}, {h2, "x", 300}};
    EXPECT_EQ(Dispatches(), want);
    utils::TWCmd byId;  // without a counter
    byId.kind = utils::TWCmdKind::DelById;
    byId.id = "x";
    ASSERT_TRUE(tw_->innerPushCmd(byId));
    Tick(3);
    EXPECT_EQ(Dispatches().size(), 3u);
}

// A one-shot time not after now is moved one roll time ahead with a stderr warning, so it is
// dispatched once at 100 ms.
TEST_F(WheelTest, OneShotAtNowIsMovedOneRollTimeAheadWithAWarning) {
    const Time now = clock_.Now();
    testing::internal::CaptureStderr();
    const uint32_t h = tw_->AddTaskOnce("once", now, std::function<void()>([] {}));
    clock_.BlockUntilSettled(1);
    const std::string err = testing::internal::GetCapturedStderr();
    const Time next = now.Add(100ms);
    EXPECT_EQ(err, utils::Sprintf("[时间轮]插入任务时间(%s)比当前时(%s)间更早, "
                                  "自动往后到下一个时间点触发(%s)\r\n",
                                  utils::DateTimeString3(now), utils::DateTimeString3(now),
                                  utils::DateTimeString3(next)));
    Tick(5);
    EXPECT_EQ(Dispatches(), (std::vector<Dispatch>{{h, "once", 100}}));
}

// Each case uses a fresh wheel with a 300 ms interval. Zero and epoch times mean now plus the
// interval, 300 ms. A future time is kept, 500 ms. A past time moves to the next grid point: -1100
// + 4 × 300 = 100 ms.
TEST(TimeWheelFirstRun, AtAPointInTime) {
    struct Case {
        const char* name;
        std::function<Time(Time now)> first;
        int64_t want_ms;  // first dispatch, counted from the command
    };
    const Case cases[] = {
        {"zero time: now + interval", [](Time) { return Time(); }, 300},
        {"at the epoch: now + interval", [](Time) { return Time::FromUnixNano(0); }, 300},
        {"in the future: unchanged", [](Time now) { return now.Add(500ms); }, 500},
        {"in the past: next grid point", [](Time now) { return now.Add(-1100ms); }, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(At(0s));
        auto tw = utils::NewTW(0ns, clock);
        std::atomic<int64_t> first_ms{-1};
        // The same instant the clock reaches after the one-second advance below.
        const auto begin = clock.Monotonic() + 1s;
        tw->exec_task_cb = [&](const std::shared_ptr<TWTaskRec>&) {
            int64_t none = -1;
            // The compare-exchange keeps only the first dispatch time.
            first_ms.compare_exchange_strong(
                none,
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.Monotonic() - begin)
                    .count());
        };
        tw->StartInBackground();
        clock.BlockUntilSettled(1);
        clock.Advance(1s);
        clock.BlockUntilSettled(1);
        ASSERT_NE(
            tw->AddTaskAtTimeInterval(c.name, c.first(clock.Now()), 300ms, [] { return true; }),
            0u);
        clock.BlockUntilSettled(1);
        // Ticks stop as soon as the first dispatch is seen, with eight ticks as the upper bound.
        for (int i = 0; i < 8 && first_ms.load() < 0; ++i) {
            clock.Advance(100ms);
            clock.BlockUntilSettled(1);
        }
        EXPECT_EQ(first_ms.load(), c.want_ms);
        tw->Stop();
    }
}

// Trace: 55 ticks reach 5500 ms of loop time, covering boundaries at 1000, 3000 and 5000 ms. A 500
// ms aligned interval is refused with handle 0.
TEST_F(WheelTest, AlignedTaskRunsOnIntervalBoundaries) {
    // The loop time 0 is the wall time At(1 s); boundaries of 2 s fall at At(2 s), At(4 s)...
    const uint32_t h = tw_->AddTaskFixInterval("al", 2s, [] { return true; });
    ASSERT_NE(h, 0u);
    Tick(55);
    EXPECT_EQ(DispatchTimes(), (std::vector<int64_t>{1000, 3000, 5000}));
    EXPECT_EQ(tw_->AddTaskFixInterval("short", 500ms, [] { return true; }), 0u);
}

// Due 50 ms ahead inside the current period, so it is dispatched at the next tick, 100 ms.
TEST_F(WheelTest, DueWithinTheCurrentRollPeriodRunsAtTheNextTick) {
    // The current slot has been scanned already; it would come up again only after a whole
    // revolution.
    const uint32_t h =
        tw_->AddTaskOnce("soon", clock_.Now().Add(50ms), std::function<void()>([] {}));
    Tick(2);
    EXPECT_EQ(Dispatches(), (std::vector<Dispatch>{{h, "soon", 100}}));
}

// The wheel moves one slot per tick it serves, not per elapsed period. The task is placed three
// slots ahead. The 500 ms jump is served as one tick, then the two Ticks give the second and
// third, so it is dispatched at 700 ms.
TEST_F(WheelTest, TicksDueWhileTheLoopIsBusyAreDropped) {
    const uint32_t h =
        tw_->AddTaskOnce("late", clock_.Now().Add(300ms), std::function<void()>([] {}));
    clock_.BlockUntilSettled(1);
    clock_.Advance(500ms);  // five roll periods at once: one pending tick
    clock_.BlockUntilSettled(1);
    Tick();
    EXPECT_TRUE(Dispatches().empty());
    Tick();
    EXPECT_EQ(Dispatches(), (std::vector<Dispatch>{{h, "late", 700}}));
}

// After Stop, ActiveFlag is 0, adding returns handle 0 and DelTask returns false; a second Stop
// does nothing.
TEST_F(WheelTest, StopEndsTheLoopAndRefusesLaterCommands) {
    tw_->AddTaskAfterInterval("a", 0s, 100ms, [] { return true; });
    tw_->Stop();
    EXPECT_EQ(tw_->ActiveFlag(), 0);
    EXPECT_EQ(tw_->AddTaskAfterInterval("b", 0s, 100ms, [] { return true; }), 0u);
    EXPECT_FALSE(tw_->DelTask("a"));
    tw_->Stop();  // again: nothing to do
}

// A wheel whose loop never ran returns from Stop at once and then refuses adds.
TEST(TimeWheelLifecycle, NeverStartedWheelStopsAtOnce) {
    auto tw = utils::NewTW(0ns);
    tw->Stop();
    EXPECT_EQ(tw->AddTaskAfterInterval("a", 0s, 1s, [] { return true; }), 0u);
}

// The clock starts 600 ms short of the next whole second. Start blocks on its own thread, and the
// add is held until the loop begins at that second. The 20 ms wait is real time.
TEST(TimeWheelLifecycle, CommandsWaitForTheFirstWholeSecond) {
    ManualClock clock(At(400ms));
    auto tw = utils::NewTW(0ns, clock);
    std::thread loop([&] { tw->Start(); });
    clock.BlockUntilSettled(1);
    auto added = std::async(std::launch::async, [&] {
        return tw->AddTaskAfterInterval("a", 0s, 1s, [] { return true; });
    });
    EXPECT_EQ(added.wait_for(20ms), std::future_status::timeout);
    clock.Advance(600ms);
    EXPECT_EQ(added.get(), 1u);
    tw->Stop();
    loop.join();
}

// With the default exec_task_cb, the task runs on a thread other than the test's; returning false
// ends the series after one run. The 10 s wait is real time.
TEST(TimeWheelAsync, DefaultRunnerRunsTasksOnBackgroundTasks) {
    ManualClock clock(At(0s));
    auto tw = utils::NewTW(0ns, clock);
    tw->StartInBackground();
    clock.BlockUntilSettled(1);
    clock.Advance(1s);
    std::promise<std::thread::id> ran;
    tw->AddTaskAfterInterval("bg", 0s, 1s, [&] {
        ran.set_value(std::this_thread::get_id());
        return false;
    });
    clock.BlockUntilSettled(1);
    clock.Advance(100ms);
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_NE(f.get(), std::this_thread::get_id());
    tw->Stop();
}

// DoTask catches a Panic from the callback and prints it. breakflag stays 0, so the next DoTask
// calls again. The dump is written under the working directory, hence the temporary directory.
TEST(TimeWheelFatal, CallbackFatalErrorIsCapturedAndLaterRunsGoOn) {
    const std::string dir = testsupport::MakeTempDir("tw_fatal_");
    ASSERT_FALSE(dir.empty());
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    {
        auto rec = std::make_shared<TWTaskRec>();
        int calls = 0;
        rec->cb = std::function<bool()>([&]() -> bool {
            if (++calls == 1) throw utils::Panic("boom");
            return true;
        });
        testing::internal::CaptureStdout();
        rec->DoTask();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("boom"), std::string::npos) << out;
        EXPECT_EQ(rec->breakflag.load(), 0);
        rec->DoTask();
        EXPECT_EQ(calls, 2);
    }
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

// A record without a callback does nothing. A void callback runs on every DoTask. A bool callback
// returning false sets breakflag to 1, after which DoTask no longer calls it, so n ends at 3.
// String() renders the int64 id 42 as "42".
TEST(TWTaskRec, DoTaskByCallbackKind) {
    auto none = std::make_shared<TWTaskRec>();
    none->DoTask();  // no callback: nothing happens
    int n = 0;
    auto plain = std::make_shared<TWTaskRec>();
    plain->cb = std::function<void()>([&] { ++n; });
    plain->DoTask();
    plain->DoTask();
    EXPECT_EQ(n, 2);
    auto ender = std::make_shared<TWTaskRec>();
    ender->cb = std::function<bool()>([&] {
        ++n;
        return false;
    });
    ender->DoTask();
    ender->DoTask();
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ender->breakflag.load(), 1);
    ender->id = int64_t{42};
    EXPECT_EQ(ender->String(), "42");
}

}  // namespace
