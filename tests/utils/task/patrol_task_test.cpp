/*
 * Tests the patrol task, which runs one background loop on a manual clock. The loop serves queued
 * commands (add or remove an item, call a callback) and runs each registered item again once its
 * interval has passed. The PatrolTest fixture shares one clock, one journal and one PatrolTask.
 * Recorder callbacks write "tag:id,args@ms" lines, so each test compares an ordered list of texts.
 * Tests send commands with innerPushCmd, start the loop with CheckStart, move the clock, and call
 * BlockUntilSettled(1) before reading the journal. Stop ends the loop for good, and later sends
 * are refused.
 */
#include "utils/task/patrol_task.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <any>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "utils/task/clock.hpp"
#include "utils/task/guarded.hpp"

namespace {

using namespace std::chrono_literals;
using utils::AnyKey;
using utils::ManualClock;
using utils::PatrolCmd;
using utils::PatrolTask;

// A fixed start time, so every run sees the same clock values; the journal measures milliseconds
// from origin_, not from this value.
utils::Time StartTime() { return utils::Time::FromUnixNano(1704067200LL * 1000000000LL); }

// What the loop did, in order, as texts ("run:a@0ms", "call:x").
class Journal {
public:
    void Add(std::string s) {
        std::lock_guard<std::mutex> g(mu_);
        lines_.push_back(std::move(s));
    }
    // Returns a copy, so the caller can compare it after the lock is released.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(mu_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mu_);
        lines_.clear();
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

class PatrolTest : public ::testing::Test {
protected:
    // Milliseconds of the manual clock since the test began.
    int64_t Ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Monotonic() - origin_)
            .count();
    }
    // Each extra argument must hold an int, or std::any_cast throws. For example, tag "run", id
    // "a" and args {1} at 100 ms give "run:a,1@100ms".
    utils::patrolcb Recorder(const std::string& tag) {
        return [this, tag](const AnyKey& id, const std::vector<std::any>& args) {
            std::string line = tag + ":" + id.String();
            for (const auto& a : args) line += "," + std::to_string(std::any_cast<int>(a));
            journal_.Add(line + "@" + std::to_string(Ms()) + "ms");
        };
    }
    // Moves the clock and waits until the loop has acted on it.
    void Step(std::chrono::nanoseconds d) {
        // The clock is advanced before settling, so the next journal read already includes
        // anything this move made due.
        clock_.Advance(d);
        clock_.BlockUntilSettled(1);
    }

    // Members are built in declaration order, so clock_ exists before origin_ reads it and before
    // patrol_ takes it by reference; patrol_ is also destroyed before clock_.
    ManualClock clock_{StartTime()};
    utils::Clock::Mono origin_ = clock_.Monotonic();
    Journal journal_;
    PatrolTask patrol_{clock_};
};

// Trace: the item is added at 0 ms and runs at once. At 99 ms it is not yet due. It runs again at
// 100 ms and at 200 ms.
TEST_F(PatrolTest, NewItemRunsAtOnceThenAfterItsInterval) {
    patrol_.CheckStart();
    ASSERT_TRUE(patrol_.innerPushCmd(PatrolCmd::AddItem("a", 100ms, Recorder("run"), {1})));
    // Lets the loop serve the AddItem command, so the immediate run is stamped 0 ms.
    clock_.BlockUntilSettled(1);
    Step(99ms);
    Step(1ms);
    Step(100ms);
    EXPECT_EQ(journal_.Lines(),
              (std::vector<std::string>{"run:a,1@0ms", "run:a,1@100ms", "run:a,1@200ms"}));
}

// Trace: the old item runs at 0 ms. At 30 ms it is re-registered with a 50 ms interval, so it is
// due at 0 + 50 = 50 ms. At 49 ms nothing runs; at 50 ms the new callback runs with arg 2.
TEST_F(PatrolTest, ReRegisteringChangesIntervalCallbackAndArgsButNotLastRun) {
    patrol_.CheckStart();
    patrol_.innerPushCmd(PatrolCmd::AddItem("a", 100ms, Recorder("old"), {1}));
    clock_.BlockUntilSettled(1);
    Step(30ms);
    patrol_.innerPushCmd(PatrolCmd::AddItem("a", 50ms, Recorder("new"), {2}));
    clock_.BlockUntilSettled(1);  // not due: the last run (at 0 ms) is kept
    Step(19ms);
    Step(1ms);
    EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"old:a,1@0ms", "new:a,2@50ms"}));
}

// The callback advances the clock 10 ms itself. The next run is due 50 ms after the previous one
// ends, so starts are 60 ms apart: 0, 60, 120, 180 within the 200 ms of steps.
TEST_F(PatrolTest, RunsStartAtLeastIntervalPlusRunTimeApart) {
    std::vector<int64_t> starts;
    patrol_.innerPushCmd(
        PatrolCmd::AddItem("slow", 50ms, [&](const AnyKey&, const std::vector<std::any>&) {
            starts.push_back(Ms());
            clock_.Advance(10ms);  // the check takes 10 ms
        }));
    // The AddItem was queued before the loop started; it is served on the first pass.
    patrol_.CheckStart();
    clock_.BlockUntilSettled(1);
    for (int i = 0; i < 40; ++i) Step(5ms);
    // Stopping first means the loop thread no longer writes to the unguarded starts vector while
    // it is read.
    patrol_.Stop();
    ASSERT_GE(starts.size(), 3u);
    for (size_t i = 1; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(starts[i] - starts[i - 1], 60);
    }
}

// Each case gets its own clock and task. All items run in the first scan at 0 ms, the journal is
// cleared, the remove is sent, and the clock moves one 1 s interval. Whatever runs then is what
// remains. In the last case, int 1 and text "1" are distinct ids; removing "1" leaves int 1, which
// prints as "1".
TEST(PatrolRemove, RemovesTheFirstItemWithAnEqualId) {
    struct Case {
        const char* name;
        std::vector<AnyKey> add;
        AnyKey remove;
        std::vector<std::string> want;  // the runs one interval later
    };
    const Case cases[] = {
        {"unknown id changes nothing", {"a", "b"}, "zz", {"a", "b"}},
        {"first equal id, order kept", {"a", "b", "c"}, "b", {"a", "c"}},
        {"a re-registered id is one item", {"a", "b", "a"}, "a", {"b"}},
        {"ids compare by type", {1, "1"}, "1", {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(StartTime());
        PatrolTask p(clock);
        Journal journal;
        // Commands sent before CheckStart wait in the queue and are served in order once the loop
        // starts.
        for (const AnyKey& id : c.add) {
            PatrolCmd cmd = PatrolCmd::AddItem(
                id, 1s, [&journal](const AnyKey& got, const std::vector<std::any>&) {
                    journal.Add(got.String());
                });
            p.innerPushCmd(std::move(cmd));
        }
        p.CheckStart();
        clock.BlockUntilSettled(1);
        // Drops the first-scan runs, so only the runs after the removal are compared.
        journal.Clear();
        p.innerPushCmd(PatrolCmd::DelItem(c.remove));
        clock.Advance(1s);
        clock.BlockUntilSettled(1);
        EXPECT_EQ(journal.Lines(), c.want);
    }
}

// The five calls queue while StartFlag is still 0. Once started, they are served first-in
// first-out, all at 0 ms because the clock never moves.
TEST_F(PatrolTest, CommandsSentBeforeStartAreServedInOrder) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(patrol_.innerPushCmd(PatrolCmd::Call(i, Recorder("call"))));
    }
    EXPECT_EQ(patrol_.StartFlag(), 0);
    patrol_.CheckStart();
    clock_.BlockUntilSettled(1);
    EXPECT_EQ(patrol_.StartFlag(), 1);
    EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"call:0@0ms", "call:1@0ms", "call:2@0ms",
                                                          "call:3@0ms", "call:4@0ms"}));
}

// The item is added first, but its run comes after every call. All waiting commands are served
// before the scan. The empty command and the unknown kind 7 leave no trace.
TEST_F(PatrolTest, WaitingCommandsAreAllServedBeforeTheNextScan) {
    patrol_.innerPushCmd(PatrolCmd::AddItem("item", 1ms, Recorder("run")));
    patrol_.innerPushCmd(PatrolCmd::Call("c1", Recorder("call")));
    patrol_.innerPushCmd(PatrolCmd::CallValue(
        [&](const std::any& v) { journal_.Add("value:" + std::any_cast<std::string>(v)); },
        std::string("v")));
    patrol_.innerPushCmd(PatrolCmd{});  // the empty command is skipped
    PatrolCmd unknown;
    unknown.kind = static_cast<utils::PatrolCmdKind>(7);  // ignored
    patrol_.innerPushCmd(unknown);
    patrol_.innerPushCmd(PatrolCmd::Call("c2", Recorder("call")));
    patrol_.CheckStart();
    clock_.BlockUntilSettled(1);
    EXPECT_EQ(journal_.Lines(),
              (std::vector<std::string>{"call:c1@0ms", "value:v", "call:c2@0ms", "run:item@0ms"}));
}

// Eight racing CheckStart calls must leave a single loop. Every one of the 200 calls is checked to
// run on the same thread id.
TEST_F(PatrolTest, ConcurrentCheckStartStartsOneLoop) {
    std::vector<std::thread> starters;
    for (int i = 0; i < 8; ++i) starters.emplace_back([this] { patrol_.CheckStart(); });
    for (auto& t : starters) t.join();
    std::mutex mu;
    std::vector<std::thread::id> ids;
    for (int i = 0; i < 200; ++i) {
        patrol_.innerPushCmd(PatrolCmd::Call(i, [&](const AnyKey&, const std::vector<std::any>&) {
            std::lock_guard<std::mutex> g(mu);
            ids.push_back(std::this_thread::get_id());
        }));
    }
    clock_.BlockUntilSettled(1);
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(ids.size(), 200u);
    for (const auto& id : ids) EXPECT_EQ(id, ids.front());
}

TEST_F(PatrolTest, SenderWaitsWhileTheQueueIsFull) {
    // Not started: the queue fills up to its 128 places and the next sender waits.
    for (size_t i = 0; i < PatrolTask::kCmdQueueSize; ++i) {
        // With no loop running, nothing drains the queue; each of these sends still returns true.
        ASSERT_TRUE(patrol_.innerPushCmd(PatrolCmd::Call(static_cast<int>(i), Recorder("c"))));
    }
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        patrol_.innerPushCmd(PatrolCmd::Call("last", Recorder("c")));
        sent = true;
    });
    // A wait that must not end by itself; the send completes only once the loop runs.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sent.load());
    // The loop drains the queue and frees a place, so the blocked sender completes and can be
    // joined.
    patrol_.CheckStart();
    sender.join();
    clock_.BlockUntilSettled(1);
    const auto lines = journal_.Lines();
    // The queued calls plus the waiting one; "last" comes last because the queue is first-in
    // first-out.
    ASSERT_EQ(lines.size(), PatrolTask::kCmdQueueSize + 1);
    EXPECT_EQ(lines.back(), "c:last@0ms");
}

// After Stop, Ended is true, sends return false and CheckStart has no effect, so only the first
// run of "a" is ever recorded.
TEST_F(PatrolTest, StopJoinsAndLaterCommandsAreRefused) {
    patrol_.CheckStart();
    patrol_.innerPushCmd(PatrolCmd::AddItem("a", 1s, Recorder("run")));
    clock_.BlockUntilSettled(1);
    patrol_.Stop();
    EXPECT_TRUE(patrol_.Ended());
    EXPECT_FALSE(patrol_.innerPushCmd(PatrolCmd::Call("x", Recorder("call"))));
    patrol_.CheckStart();  // does not start it again
    EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"run:a@0ms"}));
}

TEST(PatrolFatal, MalformedCommandEndsTheLoopWithADump) {
    // The dump goes to log/ under the working directory; keep it out of the build tree.
    const std::string dir = testsupport::MakeTempDir("patrol_fatal_");
    ASSERT_FALSE(dir.empty());
    // The working directory is process-wide; it is restored only after the inner scope has
    // destroyed the PatrolTask, and the temporary directory is removed afterwards.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    ManualClock clock(StartTime());
    {
        PatrolTask p(clock);
        p.CheckStart();
        const int32_t before = utils::DumpCount();
        testing::internal::CaptureStdout();
        PatrolCmd bad;
        bad.kind = utils::PatrolCmdKind::Call;  // a call without its callback
        ASSERT_TRUE(p.innerPushCmd(bad));
        // The loop ends; afterwards a sender is refused instead of waiting for ever.
        while (p.innerPushCmd(PatrolCmd::Call("x", [](const AnyKey&, const auto&) {}))) {
            std::this_thread::yield();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(p.Ended());
        EXPECT_EQ(p.StartFlag(), 1);
        // Exactly one dump is recorded, and the captured stdout must contain the printed reason.
        EXPECT_EQ(utils::DumpCount(), before + 1);
        EXPECT_NE(out.find("patrol command 10 without its callback"), std::string::npos) << out;
    }
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

TEST(WorkersPatrol, IsOneProcessWideTask) {
    // Every call returns the same non-null pointer.
    EXPECT_EQ(utils::WorkersPatrol(), utils::WorkersPatrol());
    EXPECT_NE(utils::WorkersPatrol(), nullptr);
}

}  // namespace
