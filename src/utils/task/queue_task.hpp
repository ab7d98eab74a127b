// QueueTask: one first-in, first-out work queue served by an elastic set of worker threads.
// A push that leaves more than grow_worker_if_task_num entries queued adds a worker (up to
// max_work_cnt); a worker idle for more than a second leaves while more than min_work_cnt run.
// The queue refuses entries beyond max_queue_size and after Stop.
//
//   utils::QueueTask q;                      // configure before the first Push
//   q.max_queue_size = 1000;
//   q.max_work_cnt = 2;
//   q.grow_worker_if_task_num = 0 + 1;       // any backlog beyond one entry adds a worker
//   q.ontaskcb = [](const std::vector<std::any>& v) { send(std::any_cast<Buf>(v[0])); };
//   q.Push(buf);
//
// Entries are handled by several workers at once once more than one runs, so not in a strict
// order. An idle worker sleeps interval_idle_sleep between looks at the queue, but a push wakes
// it at once.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/container/monitor.hpp"
#include "utils/container/sync_queue.hpp"
#include "utils/fmt/error.hpp"
#include "utils/task/wait_group.hpp"
#include "utils/task/worker_threads.hpp"

namespace utils {

class QueueTask;

// One worker's context, passed to the handlers.
struct WorkerRec {
    QueueTask* owner = nullptr;            // non-owning
    std::chrono::nanoseconds idletime{0};  // idle since the last entry
    uint8_t state = 1;                     // 1 while running, 0 once ended
    std::any TagPtr;                       // for the handlers' own use
};

class QueueTask {
public:
    using Entry = std::vector<std::any>;

    QueueTask() = default;
    // Stops the queue and joins its workers.
    ~QueueTask();
    QueueTask(const QueueTask&) = delete;
    QueueTask& operator=(const QueueTask&) = delete;

    // Settings: set before the first Push.
    int32_t min_work_cnt = 0;
    int32_t max_work_cnt = 1;
    int32_t grow_worker_if_task_num = 0;  // 0 or less: pushes never add a worker
    // The work handler (queue_cb_event) with the entry's values.
    std::function<void(const Entry&)> ontaskcb;
    // The work handler with the worker's context; takes precedence over ontaskcb.
    std::function<void(WorkerRec&, const Entry&)> on_work_task_cb;
    // Called whenever a worker finds nothing to do, and once more when it ends.
    std::function<void(WorkerRec&)> on_idle_cb;
    std::chrono::nanoseconds interval_idle_sleep{std::chrono::milliseconds(100)};
    // A polling handler; when present it replaces both work handlers and takes the entries
    // itself.
    std::function<void()> onIntervalCb;
    int max_queue_size = 0;  // a push finding this many entries is refused
    std::string Id;
    std::shared_ptr<MonitorSpeedNTimeRec> monitor_pop;   // may be absent
    std::shared_ptr<MonitorSpeedNTimeRec> monitor_push;  // may be absent

    std::atomic<int32_t> worker_num{0};
    std::atomic<int32_t> push_fail_cnt{0};
    std::atomic<uint8_t> isTerminated{0};
    SyncQueue<Entry> dataQueue;
    WaitGroup closeWg;  // running workers

    // Queues the values as one entry. Errors: "任务已经请求停止！" after Stop,
    // "队列超过堆积数量[%d]！" (max_queue_size) when the backlog is full.
    template <class... A>
    Error Push(A&&... values) {
        return PushEntry(Entry{std::any(std::forward<A>(values))...});
    }
    Error PushEntry(Entry entry);

    // Requests a stop and returns when every worker has ended. Queued entries are not handled.
    void Stop();

    // {"max_size":…,"remain":…,"worknum":…} plus "push_fail_cnt" when above 0, and "pop" and
    // "push" ("%d(s) %d" of the monitor's LastSpeed and CurrN) for the monitors present.
    std::string String() const;

    // Adds a worker unless max_work_cnt run (or a stop was requested).
    void checkGrowWork();

private:
    void doWorker();
    bool tryRetire();

    std::mutex idle_mu_;
    std::condition_variable idle_cv_;  // idle workers; signalled by pushes and Stop
    uint64_t push_seq_ = 0;            // guarded by idle_mu_

    WorkerThreads workers_;
};

}  // namespace utils
