// PatrolTask: one background loop that runs registered periodic checks (patrol items), each no
// more often than its own minimum interval, and serves one-off calls sent through its command
// queue. Items and commands run on the loop thread only, so they never overlap one another.
//
//   utils::PatrolTask p;
//   p.innerPushCmd(utils::PatrolCmd::AddItem("gc", 5s, [](const utils::AnyKey&, const auto&) {
//       ...
//   }));
//   p.CheckStart();
//
// The process-wide WorkersPatrol() carries the growth checks of the worker pool.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "utils/container/any_key.hpp"
#include "utils/task/clock.hpp"

namespace utils {

// The callback of items and of Call commands: the id, then the item's further values.
using patrolcb = std::function<void(const AnyKey& id, const std::vector<std::any>& args)>;

struct patrolItem {
    AnyKey id;
    std::chrono::nanoseconds minInterval{};  // least time from the end of a run to the next start
    patrolcb cb;
    std::vector<std::any> args;
    // Monotonic reading of the clock when the last run finished; absent before the first run.
    std::optional<Clock::Mono> lastExec;

    // Runs the item when it is due; true if it ran.
    bool checkDo(Clock& clock);
};

// What a command asks of the loop; the numbers are the command protocol's kinds.
enum class PatrolCmdKind : int {
    AddItem = 0,     // id, minInterval, cb, args: register the item, or update interval,
                     // callback and arguments of the item with an equal id (its last run stays)
    DelItem = 1,     // id: remove the first item with an equal id
    Call = 10,       // id, cb, args: call cb(id, args) once on the loop thread
    CallValue = 11,  // fn, value: call fn(value) once on the loop thread
};

// One command for the loop. `kind` absent is the empty command, which the loop skips; a value
// outside the named kinds is ignored. An AddItem or Call command without cb, or a CallValue
// command without fn, is a programming error: the loop raises a fatal error (and ends).
struct PatrolCmd {
    std::optional<PatrolCmdKind> kind;
    AnyKey id;
    std::chrono::nanoseconds minInterval{};
    patrolcb cb;
    std::vector<std::any> args;
    std::function<void(const std::any&)> fn;
    std::any value;

    static PatrolCmd AddItem(AnyKey id, std::chrono::nanoseconds minInterval, patrolcb cb,
                             std::vector<std::any> args = {});
    static PatrolCmd DelItem(AnyKey id);
    static PatrolCmd Call(AnyKey id, patrolcb cb, std::vector<std::any> args = {});
    static PatrolCmd CallValue(std::function<void(const std::any&)> fn, std::any value);
};

class PatrolTask {
public:
    static constexpr size_t kCmdQueueSize = 128;

    // The clock is not owned and must outlive the task.
    explicit PatrolTask(Clock& clock = SystemClock());
    // Stops the loop and joins it.
    ~PatrolTask();
    PatrolTask(const PatrolTask&) = delete;
    PatrolTask& operator=(const PatrolTask&) = delete;

    // Starts the loop once; later calls do nothing.
    void CheckStart();

    // Queues a command, waiting while kCmdQueueSize commands are pending. Commands sent before
    // CheckStart are served in order once the loop starts. False, and nothing queued, once the
    // loop has ended (stopped, or ended by a fatal error): its queue is never drained again, so
    // waiting for room would never end.
    bool innerPushCmd(PatrolCmd cmd);

    // Removes the item with that id (a DelItem command).
    bool DelTask(const AnyKey& id) { return innerPushCmd(PatrolCmd::DelItem(id)); }

    // Ends the loop after the call it is running, and joins it. Commands still queued are
    // dropped. Idempotent; a task stopped before CheckStart never runs.
    void Stop();

    int32_t StartFlag() const { return startFlag.load(); }
    // True once the loop has ended or Stop was called.
    bool Ended() const;

private:
    void innerFor();
    void innerProcessCmd(const PatrolCmd& cmd);
    void innerDo();
    Clock::Mono nextScanTime(Clock::Mono scan_end) const;

    Clock& clock_;
    std::atomic<int32_t> startFlag{0};

    mutable std::mutex mu_;
    std::condition_variable cmd_cv_;    // the loop: a command arrived, or stop
    std::condition_variable space_cv_;  // senders: room in the queue, or the loop ended
    std::deque<PatrolCmd> cmdChan;      // guarded by mu_
    bool stop_ = false;                 // guarded by mu_
    bool ended_ = false;                // guarded by mu_; no command will be served any more
    std::thread thread_;                // guarded by mu_ (started and taken under it)

    std::vector<std::unique_ptr<patrolItem>> lst;  // loop thread only
};

// The process-wide patrol task, made on first use; CheckStart is called by the worker pool.
PatrolTask* WorkersPatrol();

}  // namespace utils
