// TimeWheel: a hashed timing wheel. A ring of slots advances one slot per tick of the roll time;
// a task sits in the slot its due time falls into, with the number of whole revolutions it
// still has to wait. One loop owns the ring and serves both the ticks and a command queue
// through which every other thread adds and removes tasks, so the slots need no lock. Due tasks
// are not run on the loop: they are handed to exec_task_cb.
//
//   auto tw = utils::NewTW(0);                        // 100 ms ticks, 1024 slots
//   tw->StartInBackground();
//   tw->AddTaskAfterInterval("gga", 1s, 5s, [] { send(); return true; });
//
// The process-wide wheel defaultTW() runs its tasks on DefaultWorkers, one group per task id.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "utils/container/any_key.hpp"
#include "utils/container/dlinklist.hpp"
#include "utils/task/clock.hpp"
#include "utils/task/wait_group.hpp"
#include "utils/text/time.hpp"

namespace utils {

// A task's callback: nothing, a function without result, or a function whose false result ends
// a repeating task.
using TWCallback = std::variant<std::monostate, std::function<void()>, std::function<bool()>>;

struct TWTaskRec : std::enable_shared_from_this<TWTaskRec> {
    uint32_t handle = 0;
    AnyKey id;      // the caller's id; for defaultTW also the worker-pool group the task runs in
    int64_t n = 0;  // loop thread only: revolutions still to wait when the slot comes up
    TWCallback cb;
    // Rescheduling step of a repeating task, run on the loop thread right after each dispatch.
    std::function<void()> aftercall;
    int64_t info_idx = 0;           // loop thread only: slot the task was last placed in
    std::atomic<int> breakflag{0};  // 1 once the task must no longer run

    // Runs the callback once unless breakflag is set; a false result sets it. A fatal error in
    // the callback is captured (dump file) and the run ends normally.
    void DoTask();
    // The id in its default text form.
    std::string String() const;
};

// What a command asks of the loop; the numbers are the command protocol's kinds.
enum class TWCmdKind : int {
    None = -1,         // ignored, as is any value not named here
    Once = 0,          // handle, id, cb, at: place a one-shot task at `at`
    Interval = 1,      // handle, id, cb, interval, first: repeating task; first run at `first`
                       // (a Time, or a duration counted from now + roll time)
    FixInterval = 2,   // handle, id, cb, interval: repeating task on interval boundaries
    DelById = 10,      // id, wg (may be null): remove every task with an equal id, then
                       // wg->Done()
    DelByHandle = 11,  // handle, wg (may be null): remove the task with that handle, then
                       // wg->Done()
};

// One command for the loop; an absent command (std::nullopt) ends the loop.
struct TWCmd {
    TWCmdKind kind = TWCmdKind::None;
    uint32_t handle = 0;
    AnyKey id;
    TWCallback cb;
    Time at;
    std::chrono::nanoseconds interval{};
    std::variant<std::monostate, Time, std::chrono::nanoseconds> first;
    std::shared_ptr<WaitGroup> wg;
};

class TimeWheel {
public:
    using ExecFunc = std::function<void(const std::shared_ptr<TWTaskRec>&)>;
    using Slot = DLinklist<std::shared_ptr<TWTaskRec>>;

    static constexpr std::chrono::nanoseconds kDefaultRollTime = std::chrono::milliseconds(100);
    static constexpr uint16_t kSlotNum = 1024;

    // Prefer NewTW. The clock is not owned and must outlive the wheel; the ticker starts now.
    TimeWheel(std::chrono::nanoseconds rollt, Clock& clock);
    // Stops the loop (if it runs) and joins a loop started by StartInBackground.
    ~TimeWheel();
    TimeWheel(const TimeWheel&) = delete;
    TimeWheel& operator=(const TimeWheel&) = delete;

    // Runs the loop on the calling thread until the empty command (Stop) arrives. It first
    // waits for the next whole second of the wall clock; commands wait meanwhile.
    void Start();
    // Runs Start on a thread owned by the wheel, with crash capture.
    void StartInBackground();
    // Sends the empty command and waits until the loop has ended; joins the background loop.
    // Commands sent afterwards are refused. A wheel that was never started is just closed.
    void Stop();
    // Waits until a running loop has ended.
    void WaitFor();

    // Schedules cb after `first` + roll time, then every `interval`, while it returns true.
    // Returns the handle, or 0 when the interval is shorter than the roll time (reported on
    // standard error) or the loop has ended. Waits until the loop takes the command.
    uint32_t AddTaskAfterInterval(const AnyKey& id, std::chrono::nanoseconds first,
                                  std::chrono::nanoseconds interval, std::function<bool()> cb);
    // An Interval command with the first run at a point in time (zero or not after the epoch: now +
    // interval; in the past: the next point of the interval grid through `first`).
    uint32_t AddTaskAtTimeInterval(const AnyKey& id, Time first, std::chrono::nanoseconds interval,
                                   std::function<bool()> cb);
    // A Once command: a one-shot task at `at` (not after now: one roll time from now). 0 once the
    // loop has ended.
    uint32_t AddTaskOnce(const AnyKey& id, Time at, TWCallback cb);
    // A FixInterval command: a task repeating on the boundaries of the interval's whole-second
    // grid. 0 when the interval is under one second or shorter than the roll time, or the loop has
    // ended.
    uint32_t AddTaskFixInterval(const AnyKey& id, std::chrono::nanoseconds interval,
                                std::function<bool()> cb);
    // DelById / DelByHandle commands. With wait, returns after the loop has removed the tasks.
    // False once the loop has ended.
    bool DelTask(const AnyKey& id, bool wait = true);
    bool DelTaskByHandle(uint32_t handle, bool wait = true);

    // Hands a command to the loop and waits until the loop takes it. False when the loop has
    // ended (the command is dropped); a command sent before Start waits for it.
    bool innerPushCmd(std::optional<TWCmd> cmd);

    std::chrono::nanoseconds RollTime() const { return rollt; }
    uint16_t SlotNum() const { return slotNum; }
    uint8_t ActiveFlag() const { return activeflag.load(); }
    uint32_t HandleCount() const { return handlecnt.load(); }

    // How a due task is run; set before Start. Absent: each run on a new background task.
    ExecFunc exec_task_cb;

private:
    void setSlotNum(uint16_t n);
    // Places the task at t. `now` is the clock reading t was computed from; counting the slots
    // from that same reading keeps "now + k roll times" exactly k slots ahead.
    void insertTask(const Time& t, const std::shared_ptr<TWTaskRec>& rec, const Time& now);
    void insertTask(const Time& t, const std::shared_ptr<TWTaskRec>& rec) {
        insertTask(t, rec, clock_.Now());
    }
    void syncCmd(TWCmd& cmd);
    void tickHandler();
    void scanAndRunTask(Slot& slot);
    void execRecTask(const std::shared_ptr<TWTaskRec>& rec);
    template <class Match>
    void checkAllTask(const Match& match);
    void waitForStartOfNextSecond(std::unique_lock<std::mutex>& lk);

    Clock& clock_;
    std::atomic<uint32_t> handlecnt{0};
    uint16_t slotNum = 0;
    uint16_t slotIdx = 0;                      // loop thread only
    std::vector<std::unique_ptr<Slot>> slots;  // loop thread only
    std::chrono::nanoseconds rollt;
    std::atomic<uint8_t> activeflag{0};

    // The ticker: fires on the grid tick_origin_ + k * rollt; one pending tick at most.
    Clock::Mono tick_origin_;
    Clock::Mono next_tick_;  // loop thread only

    // The command queue without buffer: one offered command, taken by the loop.
    std::mutex mu_;
    std::condition_variable loop_cv_;    // the loop: a command was offered
    std::condition_variable sender_cv_;  // senders: slot free, command taken, or closed
    bool offered_ = false;               // guarded by mu_
    std::optional<TWCmd> offer_;         // guarded by mu_
    uint64_t offer_seq_ = 0;             // guarded by mu_
    uint64_t taken_seq_ = 0;             // guarded by mu_
    bool started_ = false;               // guarded by mu_
    bool closed_ = false;                // guarded by mu_; the loop has ended or never will run
    int cw_ = 0;                         // guarded by mu_; running loops
    std::condition_variable cw_cv_;
    std::thread thread_;  // guarded by mu_
};

// A wheel with the given roll time (≤ 0: 100 ms), 1024 slots, exec_task_cb =
// Func_ExecTask_ASync. The loop is not started.
std::unique_ptr<TimeWheel> NewTW(std::chrono::nanoseconds rollt, Clock& clock = SystemClock());

// Where a task due at next lands: (slot index, whole revolutions to wait). Fatal error when now
// is after next.
std::pair<int64_t, int64_t> CalcuTWSlot(int64_t idx, int64_t slotNum, const Time& now,
                                        const Time& next, std::chrono::nanoseconds rollt);

// The earliest point t + k * interval (k any integer) not before now; now equal to t gives
// t + interval.
Time NextTime(const Time& t, const Time& now, std::chrono::nanoseconds interval);

// Blocks until the next whole second of the wall clock.
void WaitForStartOfNextSecond();

// Runs the task on a new background task (the default runner of a new wheel).
void Func_ExecTask_ASync(const std::shared_ptr<TWTaskRec>& rec);
// Runs the task on DefaultWorkers in the group of its id (the runner of defaultTW), so runs of
// one id never overlap and keep their order. A refused post is reported on standard error; the
// run is lost.
void Func_ExecTask_GroupSync(const std::shared_ptr<TWTaskRec>& rec);

// Creates defaultTW once (100 ms roll time, 1024 slots, tasks run on DefaultWorkers in the group
// of their id) and starts its loop; true for the call that created it. Callers arriving while
// it is being made wait until it exists.
bool checkDefaultTimeWheel();
// The process-wide wheel, made on first use; it lives for the process.
TimeWheel* defaultTW();
// Schedules cb on defaultTW (TimeWheel::AddTaskAfterInterval); the handle is not passed on and
// the result is always true.
bool AddTaskAfterInterval(const AnyKey& id, std::chrono::nanoseconds first,
                          std::chrono::nanoseconds interval, std::function<bool()> cb);

}  // namespace utils
