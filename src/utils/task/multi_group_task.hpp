// MultiGroupTask: a pool of background workers that runs posted tasks by group. Tasks posted
// under one group key wait in one queue and run in post order, by at most work_max_cnt workers
// at once (1 unless configured, so a group's tasks never overlap); different groups are served
// in parallel. The pool keeps config_min_work_num workers, adds workers through the patrol task
// while tasks pile up (up to config_max_work_num), lets surplus workers retire after about a
// second without work, and forgets groups idle for free_channel_timeout_secs.
//
//   auto pool = utils::NewMultiGroupTask();
//   pool->PostTaskFunc(conn_id, [buf] { write(buf); });   // runs after earlier posts of conn_id
//
// A worker that runs out of work looks again for a few microseconds before it sleeps on a
// condition variable. A post wakes a sleeper only when no worker could take the task otherwise:
// none is draining its group and none is looking for work. A worker that finds work while
// others sleep and more is waiting wakes one more, so work spreads over the workers without a
// wake-up per post; only when no worker sleeps or looks for work does the patrol task add one.
// A surplus worker wakes after a second without work to retire; a worker at the minimum wakes
// once for the first idle-group cleanup and then only when the next cleanup falls due, so an
// idle pool costs next to nothing.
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
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/container/any_key.hpp"
#include "utils/container/monitor.hpp"
#include "utils/container/sync_cycle_list.hpp"
#include "utils/container/sync_map.hpp"
#include "utils/fmt/error.hpp"
#include "utils/task/patrol_task.hpp"
#include "utils/task/wait_group.hpp"
#include "utils/task/worker_threads.hpp"
#include "utils/text/time.hpp"

namespace utils {

class MultiGroupTask;

// Where and when a task was posted: the return addresses of the poster's stack, kept as they
// are, and turned into text ("[2024-03-15 10:00:00]#0 module(function+0x1f) [0x…]\n…") only
// when read.
class TaskCallStack {
public:
    TaskCallStack() {}

    // Enough to show who posted; each frame more costs the unwinder on every post.
    static constexpr int kMaxFrames = 16;

    // Records the calling thread's stack (less the frames of the recording itself and `skip`
    // more) and, with with_time, the current time as the text's bracketed prefix.
    void Record(bool with_time, int skip = 0);
    bool empty() const { return count_ == 0 && at_.IsZero(); }
    // The text; empty when nothing was recorded.
    std::string String() const;
    // The text's length and characters.
    size_t size() const { return String().size(); }
    char operator[](size_t i) const { return String()[i]; }

private:
    Time at_;  // zero: no time prefix
    int count_ = 0;
    void* frames_[kMaxFrames];
};

struct MultiGroupTaskRec {
    // Leaves the call stack's frames unwritten until a stack is recorded, rather than zeroing
    // them for every record.
    MultiGroupTaskRec() {}

    AnyKey groupID;  // set by PostTask
    // Set by the worker to "[工作停止]请勿执行耗时操作" when run while the pool is stopping.
    Error err;
    std::vector<std::any> Args;                  // for callbacks that read them
    std::function<void()> paramFunc;             // run by onTaskFuncNoArgs; absent is skipped
    std::function<void(MultiGroupTaskRec&)> Cb;  // what the worker calls
    TaskCallStack CallStack;  // the poster's stack, recorded while DebugMode is 1

    // Calls Cb with this record under crash capture: a fatal error is written to a dump file
    // and the worker goes on.
    void CallBack();
};

// One group: its ordered queue and the counters that keep its workers apart.
class multi_group_task_channel {
public:
    // Diagnostic times and records; read with Info().
    struct ChannelInfo {
        Time last_activity;  // when the last worker finished (zero until then)
        Time last_push_T, last_pop_T, last_exec_start_T;
        uint64_t last_worker_id = 0;
        std::shared_ptr<MultiGroupTaskRec> last_push_task, last_push_fail_task;
    };

    explicit multi_group_task_channel(int32_t maxQueueSize);
    multi_group_task_channel(const multi_group_task_channel&) = delete;
    multi_group_task_channel& operator=(const multi_group_task_channel&) = delete;

    std::atomic<int32_t> state{0};  // 0 usable; 1 marked for removal, pushes refused
    std::atomic<int32_t> task_current_work_cnt{0};
    int32_t work_max_cnt = 1;  // 0: no limit; fixed once the group is published
    std::atomic<uint32_t> push_cnt{0};
    std::atomic<int32_t> queue_size{0};
    int32_t max_queue_size = 0;  // fixed once the group is published
    std::atomic<int32_t> push_err_n{0};
    AnyKey id;  // fixed once the group is published
    // Set while a growth check for this group waits on the patrol task, so a burst of posts
    // sends one check rather than one each.
    std::atomic<bool> grow_pending{false};
    // The last claims and releases, kept only while DebugMode is 1 (20 entries).
    std::unique_ptr<SyncCycleList<std::string>> entryInfo;

    Error Push(const std::shared_ptr<MultiGroupTaskRec>& task);
    // Takes the next task. With starting_worker, also notes that this worker starts on the group
    // now, under the same lock and clock reading.
    std::pair<bool, std::shared_ptr<MultiGroupTaskRec>> Pop(
        const uint64_t* starting_worker = nullptr);
    // Claims the group for one more worker.
    bool tryBeginWork(uint64_t worker_id);
    void endWork(uint64_t worker_id);
    // Marks the group for removal when it has been idle for more than secs since its last
    // work ended; never before its first work has ended.
    bool tryMarkCleanup(double secs);

    ChannelInfo Info() const;
    // {"id":"…","current-work-n":0,"max-allow-work-n":1,"remain":0,"push-err-n":0}
    std::string String() const;

private:
    friend class MultiGroupTask;
    void resetAsSpare();

    // One lock per push and per pop covers the queue and what they note beside it.
    mutable std::mutex mu_;
    std::deque<std::shared_ptr<MultiGroupTaskRec>> dataQueue;  // guarded by mu_
    ChannelInfo info_;                                         // guarded by mu_
};

class MultiGroupTask : public std::enable_shared_from_this<MultiGroupTask> {
    struct Key {};

public:
    using Channel = multi_group_task_channel;
    using ChannelPtr = std::shared_ptr<multi_group_task_channel>;
    using FatalCallBack =
        std::function<void(MultiGroupTask&, const std::shared_ptr<MultiGroupTaskRec>&, Error)>;

    // Use NewMultiGroupTask. The patrol task is not owned and must outlive the pool.
    MultiGroupTask(Key, PatrolTask* patrol);
    // Stops the pool and joins its workers.
    ~MultiGroupTask();
    MultiGroupTask(const MultiGroupTask&) = delete;
    MultiGroupTask& operator=(const MultiGroupTask&) = delete;

    // Clears isTerminated, starts the patrol task and starts workers up to
    // config_min_work_num.
    void Start();
    // Refuses further posts, lets the workers finish the queues they drain (each task with the
    // stop error set) and joins every worker. Tasks still queued in unclaimed groups are kept.
    void Stop();

    // Queues the task under the key. Never blocks on the group's queue; may wait while the
    // patrol task's command queue is full. The error is the refusal's text.
    Error PostTask(const AnyKey& key, const std::shared_ptr<MultiGroupTaskRec>& task);
    // Posts fn as a function task (paramFunc = fn, Cb = onTaskFuncNoArgs).
    Error PostTaskFunc(const AnyKey& key, std::function<void()> fn);
    // A task callback that runs the record's paramFunc.
    static void onTaskFuncNoArgs(MultiGroupTaskRec& rec);

    // Adds one worker unless config_max_work_num are running; true when one was started.
    bool checkGrowWork();
    // One idle-cleanup step: a cleanup pass when none has run yet or the last one is more than
    // free_channel_timeout_secs old.
    void doIdle();
    // Forgets every group idle for more than secs since its last work ended.
    void cleanup(double secs);

    // The group stored under the key, or nullptr.
    ChannelPtr GetChannel(const AnyKey& key) const;
    // Tasks run with the error of a group removed while it still held them.
    void SetOnFatalCallBack(FatalCallBack cb);
    Time LastFreeChannelTime() const;

    std::string Id;
    std::atomic<int32_t> isTerminated{0};
    std::atomic<int32_t> worker_num{0};
    std::atomic<int32_t> taskcnt{0};
    std::atomic<int32_t> popcnt{0};
    std::atomic<int32_t> pushfailcnt{0};
    std::atomic<int32_t> free_channel_flag{0};
    std::atomic<int32_t> channel_size{0};
    std::shared_ptr<MonitorSpeedNTimeRec> Monitor_push;
    std::atomic<int> config_remove_flag{1};
    std::atomic<int32_t> config_grow_work_if_task_num{5};
    std::atomic<int32_t> config_max_work_num{1024};
    std::atomic<int32_t> config_min_work_num{5};
    // Per-group worker limit, applied when a group is created (negative: 1).
    SyncMap<AnyKey, int32_t> config_channel_max_work_num;
    WaitGroup closeWg;  // one count per live worker
    std::atomic<int32_t> channel_max_queue_size{4096};
    std::atomic<double> free_channel_timeout_secs{60.0};

private:
    void doWorker();
    ChannelPtr PickChannel(uint64_t worker_id);
    // Looks for work for a while before the worker goes to sleep; the group claimed, or null.
    ChannelPtr spinForWork(uint64_t worker_id);
    // Claims a group, drains it and releases it, again while a post crossed the release.
    void workOn(ChannelPtr ch, uint64_t worker_id);
    // Pops and runs tasks until the queue is empty; true when it ran any.
    bool doChannelWork(Channel& ch, uint64_t worker_id);
    // After a post: wakes a sleeping worker unless one is draining the group or looking.
    void wakeForPost(const Channel& ch);
    // A worker that stopped looking because it found ch: when it was the last one looking and
    // tasks wait beyond ch's own, one sleeper is woken to take them, or, with none asleep, the
    // pool asks to grow.
    void passOnSearch(const Channel& ch);
    void wakeOne();
    bool tryRetire();
    // When an idle worker next looks at retiring and the idle cleanup; none: only a post wakes
    // it.
    std::optional<std::chrono::steady_clock::time_point> nextIdleCheck() const;
    ChannelPtr getOrCreateChannel(const AnyKey& key);
    ChannelPtr findOrCreateChannel(const AnyKey& key);
    ChannelPtr onNewChannel() const;
    ChannelPtr takeSpare();
    void releaseChannel(ChannelPtr ch);
    void sendGrowthCheck(const ChannelPtr& ch);
    // Asks the patrol task for one more worker if, when it looks, none sleeps or looks for work
    // and more than config_grow_work_if_task_num tasks wait.
    void sendPoolGrowthCheck();
    void growForChannel(const Channel& ch);

    PatrolTask* patrol_;  // not owned
    // Tells this pool apart from any other in the posters' lookup caches, even from a pool made
    // later at the same address.
    const uint64_t serial_;

    mutable std::shared_mutex channels_mu_;
    // Raised whenever a group leaves channelMap, so a poster's cached lookup from before the
    // change is not trusted.
    std::atomic<uint64_t> channels_version_{0};
    std::unordered_map<AnyKey, ChannelPtr> channelMap;  // guarded by channels_mu_
    std::vector<ChannelPtr> channelOrder_;              // guarded by channels_mu_; pick order

    std::mutex pool_mu_;
    std::vector<ChannelPtr> channelPool;  // guarded by pool_mu_: spare groups

    // Idle workers sleep here; each wake-up raises post_seq_.
    std::mutex idle_mu_;
    std::condition_variable idle_cv_;
    uint64_t post_seq_ = 0;  // guarded by idle_mu_
    // Workers looking for work without sleeping, and workers asleep (or about to be) on
    // idle_cv_. A post reads them after its push, a worker changes them before its last look,
    // all sequentially consistent, so of a post and a worker going to sleep at least one sees
    // the other.
    std::atomic<int32_t> spinning_{0};
    std::atomic<int32_t> sleepers_{0};
    std::atomic<bool> grow_pending_{false};  // a pool growth check waits on the patrol task

    mutable std::mutex free_mu_;
    Time last_free_channel_t;       // guarded by free_mu_; zero: no cleanup pass yet
    FatalCallBack OnFatalCallBack;  // guarded by free_mu_

    WorkerThreads workers_;

    friend std::shared_ptr<MultiGroupTask> NewMultiGroupTask(PatrolTask* patrol, bool start);
};

// A pool with the creation defaults (queue limit 4096 per group, cleanup after 60 s, 5 to 1024
// workers, growth above 5 pending tasks), growth checks sent to patrol (nullptr:
// WorkersPatrol()), started unless start is false.
std::shared_ptr<MultiGroupTask> NewMultiGroupTask(PatrolTask* patrol = nullptr, bool start = true);

// Creates DefaultWorkers once (20 to 256 workers, 8192 tasks per group); true when it exists.
bool checkDefaultWorkers();
// The process-wide pool; fatal error "DefaultWorkers创建失败!!!" when it cannot be created.
MultiGroupTask* DefaultWorkers();

}  // namespace utils
