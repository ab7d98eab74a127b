/*
 * Implements the elastic worker queue. PushEntry queues an entry, raises push_seq_ under idle_mu_,
 * wakes one idle worker, and may call checkGrowWork, which spawns another worker through workers_.
 * Each worker runs doWorker: it takes entries (or calls the polling handler), sleeps on idle_cv_
 * when there is nothing to do, and leaves through tryRetire once it has been idle longer than
 * kMaxIdle while more than min_work_cnt run. Stop sets isTerminated under the same mutex, wakes
 * every sleeper, joins the threads and then waits on closeWg, which counts each worker from just
 * before its spawn until its exit steps.
 */
#include "utils/task/queue_task.hpp"

#include <algorithm>

#include "utils/fmt/fmt.hpp"
#include "utils/task/guarded.hpp"
#include "utils/text/json_builder.hpp"

namespace utils {

namespace {
// Idle time a worker must pass before it may retire.
constexpr std::chrono::nanoseconds kMaxIdle = std::chrono::seconds(1);
}  // namespace

QueueTask::~QueueTask() { Stop(); }

Error QueueTask::PushEntry(Entry entry) {
    // Checked first, so a stopped queue refuses an entry even when there is room for it.
    if (isTerminated.load() == 1) return Error("任务已经请求停止！");
    if (dataQueue.Count() < max_queue_size) {
        dataQueue.Push(std::move(entry));
        if (monitor_push) monitor_push->CurrN.fetch_add(1);
        {
            std::lock_guard<std::mutex> g(idle_mu_);
            // Raised under idle_mu_ because a worker reads push_seq_ before it looks at the queue
            // and then sleeps until the value changes. A push that lands between its look and its
            // wait is therefore still seen.
            ++push_seq_;
        }
        idle_cv_.notify_one();
        // With grow_worker_if_task_num = 1, a push that leaves 2 entries queued asks for one more
        // worker.
        if (grow_worker_if_task_num > 0 && dataQueue.Count() > grow_worker_if_task_num) {
            checkGrowWork();
        }
        return Error();
    }
    push_fail_cnt.fetch_add(1);
    return Errorf("队列超过堆积数量[%d]！", max_queue_size);
}

void QueueTask::checkGrowWork() {
    // The add reserves the slot before the check, so concurrent callers cannot together pass
    // max_work_cnt. With max_work_cnt = 2 and 2 running, n is 3 and the reservation is undone.
    const int32_t n = worker_num.fetch_add(1) + 1;
    if (n > max_work_cnt) {
        worker_num.fetch_sub(1);
        return;
    }
    // Counted before the thread exists, so a Stop that begins meanwhile waits for it.
    closeWg.Add(1);
    const bool started = workers_.Spawn([this] { RunGuarded([this] { doWorker(); }); },
                                        [this] { return isTerminated.load() == 1; });
    // The thread never runs when the spawn fails, so its exit steps will never lower either count;
    // both are undone here.
    if (!started) {
        closeWg.Done();
        worker_num.fetch_sub(1);
    }
}

bool QueueTask::tryRetire() {
    int32_t n = worker_num.load();
    // One compare-and-swap per leaving worker, so idle workers leaving together never take
    // the queue below its minimum.
    while (n > min_work_cnt) {
        // On failure compare_exchange_weak reloads n, and the loop re-checks it against the
        // minimum. With min_work_cnt = 1 and two idle workers both reading 2, the first swaps 2 to
        // 1; the second reloads 1 and gets false.
        if (worker_num.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

void QueueTask::doWorker() {
    WorkerRec rec;
    rec.owner = this;
    bool counted = true;  // still counted in worker_num
    // Runs also when a handler's fatal error ends the worker; state and the last idle call are
    // left to the normal end below.
    struct ExitSteps {
        QueueTask* q;
        // A reference, so a worker that retired (and was already taken off worker_num by
        // tryRetire) is not counted off a second time.
        const bool& counted;
        ~ExitSteps() {
            q->closeWg.Done();
            if (counted) q->worker_num.fetch_sub(1);
        }
    } exitSteps{this, counted};

    while (isTerminated.load() != 1) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> g(idle_mu_);
            // Read before the queue is checked; see the note in PushEntry.
            seen = push_seq_;
        }
        if (onIntervalCb) {
            onIntervalCb();
            // Entries are left, so the handler is called again without sleeping. Otherwise the
            // worker falls through to the idle path.
            if (dataQueue.Count() > 0) continue;
        } else if (on_work_task_cb || ontaskcb) {
            auto [ok, entry] = dataQueue.Pop();
            if (ok) {
                if (monitor_pop) monitor_pop->CurrN.fetch_add(1);
                // Any entry taken resets the idle clock that retirement is judged by.
                rec.idletime = std::chrono::nanoseconds::zero();
                if (on_work_task_cb) {
                    on_work_task_cb(rec, entry);
                } else {
                    ontaskcb(entry);
                }
                continue;
            }
        }
        if (rec.idletime > kMaxIdle && tryRetire()) {
            counted = false;
            break;
        }
        if (on_idle_cb) on_idle_cb(rec);
        const auto t0 = std::chrono::steady_clock::now();
        bool woken = false;
        {
            std::unique_lock<std::mutex> lk(idle_mu_);
            // Returns true when a push or a stop ended the wait, and false on timeout.
            woken = idle_cv_.wait_for(lk, interval_idle_sleep, [&] {
                return push_seq_ != seen || isTerminated.load() == 1;
            });
        }
        // A full step unless a push cut the sleep short.
        rec.idletime += woken ? std::min(interval_idle_sleep,
                                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now() - t0))
                              : interval_idle_sleep;
    }
    // Reached after a stop or a retirement; the handler sees state 0 on this last call.
    rec.state = 0;
    if (on_idle_cb) on_idle_cb(rec);
}

void QueueTask::Stop() {
    {
        std::lock_guard<std::mutex> g(idle_mu_);
        // Stored under idle_mu_ for the same reason as push_seq_: a worker about to sleep either
        // sees the flag in its predicate or gets the notify below.
        isTerminated.store(1);
    }
    idle_cv_.notify_all();
    workers_.JoinAll();
    // Also waits for workers counted in closeWg whose threads are not among those joined.
    closeWg.Wait();
}

std::string QueueTask::String() const {
    JSONBuilder b;
    b.AppendStr("{");
    b.AddValues("max_size", max_queue_size, "remain", dataQueue.Count(), "worknum",
                worker_num.load());
    // The field is written only when at least one push has been refused.
    if (const int32_t fails = push_fail_cnt.load(); fails > 0) {
        b.AppendStr(",");
        b.Add("push_fail_cnt", fails);
    }
    if (monitor_pop) {
        b.AppendStr(",");
        b.Add("pop", Sprintf("%d(s) %d", monitor_pop->LastSpeed.load(), monitor_pop->CurrN.load()));
    }
    if (monitor_push) {
        b.AppendStr(",");
        b.Add("push",
              Sprintf("%d(s) %d", monitor_push->LastSpeed.load(), monitor_push->CurrN.load()));
    }
    b.AppendStr("}");
    return b.String();
}

}  // namespace utils
