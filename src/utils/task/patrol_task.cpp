/*
 * Runs registered patrol items and one-off commands on one background thread that CheckStart
 * starts once. Senders queue commands under mu_ in a deque capped at kCmdQueueSize and wait for
 * room when it is full. The loop serves every waiting command before it scans the items; an item's
 * callback runs only when minInterval has passed since its last run. Between scans the loop sleeps
 * on cmd_cv_ until the earliest due time or a new command. Stop ends the loop, then drops the
 * commands still queued.
 */
#include "utils/task/patrol_task.hpp"

#include <utility>

#include "utils/fmt/error.hpp"
#include "utils/task/guarded.hpp"

namespace utils {

namespace {
// A due item waits at least this long between scans, as the polling loop it replaces did, so
// an item with a zero interval cannot monopolise the loop.
constexpr Clock::Mono kScanPause = std::chrono::milliseconds(1);
}  // namespace

PatrolCmd PatrolCmd::AddItem(AnyKey id, std::chrono::nanoseconds minInterval, patrolcb cb,
                             std::vector<std::any> args) {
    PatrolCmd c;
    c.kind = PatrolCmdKind::AddItem;
    c.id = std::move(id);
    c.minInterval = minInterval;
    c.cb = std::move(cb);
    c.args = std::move(args);
    return c;
}

PatrolCmd PatrolCmd::DelItem(AnyKey id) {
    PatrolCmd c;
    c.kind = PatrolCmdKind::DelItem;
    c.id = std::move(id);
    return c;
}

PatrolCmd PatrolCmd::Call(AnyKey id, patrolcb cb, std::vector<std::any> args) {
    PatrolCmd c;
    c.kind = PatrolCmdKind::Call;
    c.id = std::move(id);
    c.cb = std::move(cb);
    c.args = std::move(args);
    return c;
}

PatrolCmd PatrolCmd::CallValue(std::function<void(const std::any&)> fn, std::any value) {
    PatrolCmd c;
    c.kind = PatrolCmdKind::CallValue;
    c.fn = std::move(fn);
    c.value = std::move(value);
    return c;
}

bool patrolItem::checkDo(Clock& clock) {
    // An item that has never run is due at once. lastExec is taken after cb returns, so the
    // interval counts from the end of one run to the start of the next.
    if (lastExec && clock.Monotonic() - *lastExec < minInterval) return false;
    cb(id, args);
    lastExec = clock.Monotonic();
    return true;
}

PatrolTask::PatrolTask(Clock& clock) : clock_(clock) { lst.reserve(128); }

PatrolTask::~PatrolTask() { Stop(); }

void PatrolTask::CheckStart() {
    int32_t expected = 0;
    // Only the call that moves startFlag from 0 to 1 starts the thread; every other call returns
    // at once.
    if (!startFlag.compare_exchange_strong(expected, 1)) return;
    std::lock_guard<std::mutex> g(mu_);
    thread_ = std::thread([this] {
        RunGuarded([this] { innerFor(); });
        // Reached also when the loop ended by a fatal error: senders must not wait for room
        // that will never come.
        {
            std::lock_guard<std::mutex> lk(mu_);
            ended_ = true;
        }
        space_cv_.notify_all();
    });
}

bool PatrolTask::innerPushCmd(PatrolCmd cmd) {
    {
        std::unique_lock<std::mutex> lk(mu_);
        // Waits while the queue is full. Once the loop has ended or a stop was asked for, the
        // command is dropped and false is returned.
        space_cv_.wait(lk, [&] { return ended_ || stop_ || cmdChan.size() < kCmdQueueSize; });
        if (ended_ || stop_) return false;
        cmdChan.push_back(std::move(cmd));
    }
    cmd_cv_.notify_one();
    return true;
}

void PatrolTask::Stop() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = true;
        // A loop that never started can never set ended_, so it is set here; otherwise senders
        // would keep waiting for room.
        if (!thread_.joinable()) ended_ = true;
        t = std::move(thread_);
    }
    cmd_cv_.notify_all();
    space_cv_.notify_all();
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // stopped from one of its own calls: the loop ends after it returns
        } else {
            t.join();
        }
    }
    // Dropped outside the lock: a command's captures may run code when destroyed.
    std::deque<PatrolCmd> dropped;
    {
        std::lock_guard<std::mutex> g(mu_);
        dropped.swap(cmdChan);
    }
}

bool PatrolTask::Ended() const {
    std::lock_guard<std::mutex> g(mu_);
    return ended_ || stop_;
}

void PatrolTask::innerFor() {
    Clock::Mono next_scan{0};  // the first scan is due at once
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
        if (stop_) return;
        if (!cmdChan.empty()) {
            // Every waiting command is served before the next item scan.
            PatrolCmd cmd = std::move(cmdChan.front());
            cmdChan.pop_front();
            lk.unlock();
            // One slot was freed, so one waiting sender can go on.
            space_cv_.notify_one();
            // Runs without mu_, so senders can queue more commands while it works.
            innerProcessCmd(cmd);
            lk.lock();
            // A command may have added or changed items, so the next scan is due at once.
            next_scan = Clock::Mono{0};
            continue;
        }
        if (clock_.Monotonic() >= next_scan) {
            lk.unlock();
            innerDo();
            next_scan = nextScanTime(clock_.Monotonic());
            lk.lock();
            continue;
        }
        // Wakes at next_scan, on a stop, or on a new command. With no items next_scan is kForever,
        // so only a command or a stop wakes it.
        clock_.WaitUntil(cmd_cv_, lk, next_scan, [&] { return stop_ || !cmdChan.empty(); });
    }
}

Clock::Mono PatrolTask::nextScanTime(Clock::Mono scan_end) const {
    Clock::Mono next = Clock::kForever;
    for (const auto& it : lst) {
        // For example, an item last run at 100 ms with a 50 ms interval is due at 150 ms. An item
        // never run is due at scan_end.
        const Clock::Mono due = it->lastExec ? *it->lastExec + it->minInterval : scan_end;
        if (due < next) next = due;
    }
    // An overdue item is pushed back to the pause: a scan that ends at 140 ms with an item due at
    // 130 ms gives 141 ms.
    if (next != Clock::kForever && next < scan_end + kScanPause) next = scan_end + kScanPause;
    return next;
}

void PatrolTask::innerDo() {
    for (auto& it : lst) it->checkDo(clock_);
}

void PatrolTask::innerProcessCmd(const PatrolCmd& cmd) {
    // A command without a kind does nothing.
    if (!cmd.kind) return;
    switch (*cmd.kind) {
        case PatrolCmdKind::AddItem: {
            if (!cmd.cb) throw Panic(Sprintf("patrol command %d without its callback", 0));
            for (auto& it : lst) {
                // A repeated id replaces the interval, callback and args but keeps lastExec, so
                // the new interval counts from the item's last run.
                if (it->id == cmd.id) {
                    it->minInterval = cmd.minInterval;
                    it->cb = cmd.cb;
                    it->args = cmd.args;
                    return;
                }
            }
            auto item = std::make_unique<patrolItem>();
            item->id = cmd.id;
            item->minInterval = cmd.minInterval;
            item->cb = cmd.cb;
            item->args = cmd.args;
            lst.push_back(std::move(item));
            return;
        }
        case PatrolCmdKind::DelItem:
            for (auto it = lst.begin(); it != lst.end(); ++it) {
                if ((*it)->id == cmd.id) {
                    lst.erase(it);
                    return;
                }
            }
            return;
        case PatrolCmdKind::Call:
            if (!cmd.cb) throw Panic(Sprintf("patrol command %d without its callback", 10));
            // Runs on the loop thread, so the next scan waits until the callback returns.
            cmd.cb(cmd.id, cmd.args);
            return;
        case PatrolCmdKind::CallValue:
            if (!cmd.fn) throw Panic(Sprintf("patrol command %d without its function", 11));
            cmd.fn(cmd.value);
            return;
        default:
            return;
    }
}

PatrolTask* WorkersPatrol() {
    // Never destroyed: the worker pools that send it growth checks live for the process.
    static PatrolTask* patrol = new PatrolTask();
    return patrol;
}

}  // namespace utils
