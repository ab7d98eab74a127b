/*
 * Implements a hashed timing wheel driven by one loop thread. Start ticks every rollt, advances
 * slotIdx and scans that one slot. Tasks whose revolution count n has run out are handed to
 * exec_task_cb (by default a guarded asynchronous run), and repeating kinds are re-inserted at
 * once by their aftercall. Every change to the slots happens on the loop thread. The public Add
 * and Del calls build a TWCmd and pass it through a one-entry hand-over under mu_ (offer_,
 * offered_, offer_seq_, taken_seq_), returning only once the loop has taken it or closed. Stop
 * sends the empty command, waits for cw_ to reach zero and joins the thread.
 */
#include "utils/task/time_wheel.hpp"

#include <string>
#include <type_traits>

#include "utils/fmt/error.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"
#include "utils/task/guarded.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

void TWTaskRec::DoTask() {
    if (breakflag.load() == 1) return;
    RunGuarded([this] {
        // A void callback just runs. A bool callback returning false sets breakflag, which makes
        // later runs return at once and stops aftercall from rescheduling. An empty function is
        // skipped.
        std::visit(
            [this](const auto& f) {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, std::function<void()>>) {
                    if (f) f();
                } else if constexpr (std::is_same_v<F, std::function<bool()>>) {
                    if (f && !f()) breakflag.store(1);
                }
            },
            cb);
    });
}

std::string TWTaskRec::String() const { return Sprintf("%v", id); }

// Counts whole roll periods until next and turns them into a slot and a revolution count. With idx
// 5, slotNum 20, rollt 100ms and next 2.5s away: steps = 25, slot = 30 % 20 = 10, n = 1. Slot 10
// comes up after 5 ticks, n is spent on the pass after that, and the task runs 20 ticks later, 25
// ticks in all.
std::pair<int64_t, int64_t> CalcuTWSlot(int64_t idx, int64_t slotNum, const Time& now,
                                        const Time& next, std::chrono::nanoseconds rollt) {
    if (now > next) {
        throw Panic(Sprintf("next_t(%s) must after now time(%s)", next.String(), now.String()));
    }
    if (rollt.count() == 0 || slotNum == 0) throw Panic("runtime error: integer divide by zero");
    const int64_t steps = (next.UnixNano() - now.UnixNano()) / rollt.count();
    const int64_t slot = (idx + steps) % slotNum;
    const int64_t n = steps / slotNum;
    // After the check above steps cannot be negative, so this happens only for a negative idx.
    if (slot < 0) {
        throw Panic(Sprintf("idx:%d, n:%d, now:%s, next_t:%s, roll_t:%s", idx, 0,
                            DateTimeString2(now), DateTimeString2(next), rollt));
    }
    return {slot, n};
}

// Returns the first point t + k·interval not before now. With t = 10s, now = 13.5s and interval
// 2s: d = 3.5s, c = 1, r = 1.5s, so the result is t + 4s = 14s. If now lands exactly on a point,
// that point is returned; if now equals t, t + interval is returned.
Time NextTime(const Time& t, const Time& now, std::chrono::nanoseconds interval) {
    if (now.UnixNano() == t.UnixNano()) return t.Add(interval);
    if (interval.count() == 0) throw Panic("runtime error: integer divide by zero");
    const int64_t d = now.UnixNano() - t.UnixNano();
    const int64_t c = d / interval.count();
    const int64_t r = d % interval.count();
    return t.Add(interval * (r > 0 ? c + 1 : c));
}

void WaitForStartOfNextSecond() {
    std::chrono::nanoseconds d{0};
    // Retries while the computed distance is zero or negative, so the sleep is never empty.
    while (d <= std::chrono::nanoseconds::zero()) {
        const Time now = Time::Now();
        d = FixintervalOffsetTime(now, std::chrono::seconds(1), 1).Sub(now);
    }
    std::this_thread::sleep_for(d);
}

void Func_ExecTask_ASync(const std::shared_ptr<TWTaskRec>& rec) {
    // The task holds its own copy of the shared_ptr, so the record lives until the run finishes.
    StartGuardedTask([rec] { rec->DoTask(); });
}

std::unique_ptr<TimeWheel> NewTW(std::chrono::nanoseconds rollt, Clock& clock) {
    auto tw = std::make_unique<TimeWheel>(rollt, clock);
    tw->exec_task_cb = Func_ExecTask_ASync;
    return tw;
}

TimeWheel::TimeWheel(std::chrono::nanoseconds roll, Clock& clock)
    : clock_(clock), rollt(roll <= std::chrono::nanoseconds::zero() ? kDefaultRollTime : roll) {
    tick_origin_ = clock_.Monotonic();
    // The tick grid is anchored to the monotonic clock, so wall-clock jumps do not shift the
    // ticks.
    next_tick_ = tick_origin_ + rollt;
    setSlotNum(kSlotNum);
}

TimeWheel::~TimeWheel() { Stop(); }

void TimeWheel::setSlotNum(uint16_t n) {
    slotNum = n;
    // Tasks in the old slots are dropped with them.
    slots.clear();
    slots.reserve(n);
    for (uint16_t i = 0; i < n; ++i) slots.push_back(std::make_unique<Slot>());
}

void TimeWheel::Start() {
    std::unique_lock<std::mutex> lk(mu_);
    // A second loop over the same slots would race with the first.
    if (closed_ || started_) return;
    started_ = true;
    // Raised before the loop so that WaitFor, called meanwhile, waits for this loop.
    ++cw_;
    activeflag.store(1);
    // Whatever ends the loop (the empty command, or a fatal error raised by a task runner), the
    // senders are released and the counter lowered.
    struct EndGuard {
        TimeWheel* tw;
        std::unique_lock<std::mutex>& lk;
        ~EndGuard() {
            if (!lk.owns_lock()) lk.lock();
            // Once closed, Start and StartInBackground refuse, and innerPushCmd returns false.
            tw->closed_ = true;
            // A sender whose offer is still pending is released with false, because taken_seq_
            // never reaches its number.
            tw->offered_ = false;
            // Destroyed after the lock is released: its callback may run code when destroyed.
            std::optional<TWCmd> dropped = std::move(tw->offer_);
            tw->offer_.reset();
            tw->activeflag.store(0);
            --tw->cw_;
            lk.unlock();
            tw->sender_cv_.notify_all();
            tw->cw_cv_.notify_all();
        }
    } guard{this, lk};

    // No command is taken during this wait, since its predicate is always false, so senders block
    // until the first second boundary.
    waitForStartOfNextSecond(lk);
    for (;;) {
        const Clock::Mono m = clock_.Monotonic();
        // A due tick is served before a pending command.
        if (m >= next_tick_) {
            // Ticks that fell due while the loop was busy are dropped, as with a ticker that
            // keeps one pending tick.
            next_tick_ = tick_origin_ + rollt * ((m - tick_origin_) / rollt + 1);
            lk.unlock();
            tickHandler();
            lk.lock();
            continue;
        }
        if (offered_) {
            std::optional<TWCmd> cmd = std::move(offer_);
            offer_.reset();
            offered_ = false;
            // Every offer up to offer_seq_ counts as taken. Only one offer can be pending, because
            // offered_ holds the other senders back.
            taken_seq_ = offer_seq_;
            sender_cv_.notify_all();
            // The empty command ends the loop; EndGuard then closes the wheel.
            if (!cmd) return;
            lk.unlock();
            syncCmd(*cmd);
            lk.lock();
            continue;
        }
        // Sleeps until the next tick or a new offer, whichever comes first.
        clock_.WaitUntil(loop_cv_, lk, next_tick_, [this] { return offered_; });
    }
}

void TimeWheel::waitForStartOfNextSecond(std::unique_lock<std::mutex>& lk) {
    std::chrono::nanoseconds d{0};
    while (d <= std::chrono::nanoseconds::zero()) {
        const Time now = clock_.Now();
        d = FixintervalOffsetTime(now, std::chrono::seconds(1), 1).Sub(now);
    }
    const Clock::Mono deadline = clock_.Monotonic() + d;
    // Rechecked because each wait can end early through a wake on loop_cv_.
    while (clock_.Monotonic() < deadline) {
        clock_.WaitUntil(loop_cv_, lk, deadline, [] { return false; });
    }
}

void TimeWheel::StartInBackground() {
    std::lock_guard<std::mutex> g(mu_);
    // A second background thread, or one for a wheel already running or closed, is never made.
    if (thread_.joinable() || started_ || closed_) return;
    thread_ = std::thread([this] { RunGuarded([this] { Start(); }); });
}

void TimeWheel::Stop() {
    bool running = false;
    {
        std::lock_guard<std::mutex> g(mu_);
        // A wheel that never started is closed here, so a later Start does nothing.
        if (!started_) closed_ = true;
        running = !closed_;
    }
    sender_cv_.notify_all();
    // Sent only to a running loop; once the loop has closed, the push would return false at once
    // anyway.
    if (running) innerPushCmd(std::nullopt);
    WaitFor();
    std::thread t;
    {
        std::lock_guard<std::mutex> g(mu_);
        t = std::move(thread_);
    }
    if (t.joinable()) {
        // The thread cannot join itself (join would throw), so Stop called on the loop thread
        // detaches it.
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
}

void TimeWheel::WaitFor() {
    std::unique_lock<std::mutex> lk(mu_);
    cw_cv_.wait(lk, [this] { return cw_ == 0; });
}

bool TimeWheel::innerPushCmd(std::optional<TWCmd> cmd) {
    std::unique_lock<std::mutex> lk(mu_);
    // First waits until no other offer is pending.
    sender_cv_.wait(lk, [this] { return closed_ || !offered_; });
    if (closed_) return false;
    offered_ = true;
    offer_ = std::move(cmd);
    const uint64_t mine = ++offer_seq_;
    loop_cv_.notify_one();
    sender_cv_.wait(lk, [&] { return taken_seq_ >= mine || closed_; });
    // False when the wheel closed before the loop took this command; the command then had no
    // effect.
    return taken_seq_ >= mine;
}

uint32_t TimeWheel::AddTaskAfterInterval(const AnyKey& id, std::chrono::nanoseconds first,
                                         std::chrono::nanoseconds interval,
                                         std::function<bool()> cb) {
    // A repeat interval shorter than one roll period is refused with a message, and 0 (never a
    // valid handle) is returned.
    if (rollt > interval) {
        platform::WriteStderr(Sprintf("interval must be > roll time[%s]", rollt));
        return 0;
    }
    // Handles start at 1, so 0 can mean failure.
    const uint32_t handle = handlecnt.fetch_add(1) + 1;
    TWCmd c;
    c.kind = TWCmdKind::Interval;
    c.handle = handle;
    c.id = id;
    c.cb = std::move(cb);
    c.interval = interval;
    c.first = first;
    return innerPushCmd(std::move(c)) ? handle : 0;
}

// The same as AddTaskAfterInterval, except that the first run is given as a time point.
uint32_t TimeWheel::AddTaskAtTimeInterval(const AnyKey& id, Time first,
                                          std::chrono::nanoseconds interval,
                                          std::function<bool()> cb) {
    if (rollt > interval) {
        platform::WriteStderr(Sprintf("interval must be > roll time[%s]", rollt));
        return 0;
    }
    const uint32_t handle = handlecnt.fetch_add(1) + 1;
    TWCmd c;
    c.kind = TWCmdKind::Interval;
    c.handle = handle;
    c.id = id;
    c.cb = std::move(cb);
    c.interval = interval;
    c.first = first;
    return innerPushCmd(std::move(c)) ? handle : 0;
}

// Has no interval check; the time is used only once.
uint32_t TimeWheel::AddTaskOnce(const AnyKey& id, Time at, TWCallback cb) {
    const uint32_t handle = handlecnt.fetch_add(1) + 1;
    TWCmd c;
    c.kind = TWCmdKind::Once;
    c.handle = handle;
    c.id = id;
    c.cb = std::move(cb);
    c.at = at;
    return innerPushCmd(std::move(c)) ? handle : 0;
}

uint32_t TimeWheel::AddTaskFixInterval(const AnyKey& id, std::chrono::nanoseconds interval,
                                       std::function<bool()> cb) {
    // The boundaries are counted in whole seconds; a shorter interval has no grid.
    if (interval < std::chrono::seconds(1) || rollt > interval) return 0;
    const uint32_t handle = handlecnt.fetch_add(1) + 1;
    TWCmd c;
    c.kind = TWCmdKind::FixInterval;
    c.handle = handle;
    c.id = id;
    c.cb = std::move(cb);
    c.interval = interval;
    return innerPushCmd(std::move(c)) ? handle : 0;
}

bool TimeWheel::DelTask(const AnyKey& id, bool wait) {
    TWCmd c;
    c.kind = TWCmdKind::DelById;
    c.id = id;
    if (wait) {
        c.wg = std::make_shared<WaitGroup>();
        c.wg->Add(1);
    }
    std::shared_ptr<WaitGroup> wg = c.wg;
    // When the command was never taken, no Done will come, so the call returns without waiting.
    if (!innerPushCmd(std::move(c))) return false;
    // Released once the loop has removed the matching tasks. A run already handed to the runner
    // may still be in progress.
    if (wg) wg->Wait();
    return true;
}

bool TimeWheel::DelTaskByHandle(uint32_t handle, bool wait) {
    TWCmd c;
    c.kind = TWCmdKind::DelByHandle;
    c.handle = handle;
    if (wait) {
        c.wg = std::make_shared<WaitGroup>();
        c.wg->Add(1);
    }
    std::shared_ptr<WaitGroup> wg = c.wg;
    if (!innerPushCmd(std::move(c))) return false;
    if (wg) wg->Wait();
    return true;
}

void TimeWheel::insertTask(const Time& t, const std::shared_ptr<TWTaskRec>& rec, const Time& now) {
    int64_t idx = 0;
    int64_t nc = 0;
    try {
        Time next;
        if (t > now) {
            next = t;
        } else {
            // A time already past is moved one roll period past now.
            next = NextTime(now, now, rollt);
            platform::WriteStderr(
                Sprintf("[时间轮]插入任务时间(%s)比当前时(%s)间更早, "
                        "自动往后到下一个时间点触发(%s)\r\n",
                        DateTimeString3(t), DateTimeString3(now), DateTimeString3(next)));
        }
        auto [slot, n] = CalcuTWSlot(slotIdx, slotNum, now, next, rollt);
        // tickHandler advances slotIdx before scanning, so slotIdx is the slot just scanned.
        if (slot == slotIdx && n == 0) {
            // Due within the current roll period: the current slot has already been scanned
            // and would come up again only after a whole revolution (and a task rescheduled
            // into it during its own scan would be dispatched again at once, for ever). The
            // next tick is the earliest it can run.
            slot = (slotIdx + 1) % slotNum;
        }
        idx = slot;
        nc = n;
        rec->n = n;
        rec->info_idx = slot;
        slots[static_cast<size_t>(slot)]->AppendValue(rec);
    } catch (const Panic& e) {
        platform::WriteStdout(Sprintf("[TimeWheel-insertTask]idx:%d, nc:%d, err:%v\n", idx, nc,
                                      std::string(e.what())));
    }
}

void TimeWheel::syncCmd(TWCmd& cmd) {
    auto makeRec = [&cmd] {
        auto rec = std::make_shared<TWTaskRec>();
        rec->handle = cmd.handle;
        rec->id = cmd.id;
        // Moved out of the command, which the loop no longer needs.
        rec->cb = std::move(cmd.cb);
        return rec;
    };
    switch (cmd.kind) {
        case TWCmdKind::Once:
            insertTask(cmd.at, makeRec());
            return;
        case TWCmdKind::Interval: {
            auto rec = makeRec();
            const std::chrono::nanoseconds interval = cmd.interval;
            // The back reference is non-owning: the step is owned by the task it reschedules.
            rec->aftercall = [this, r = rec.get(), interval] {
                // Rescheduled only while the loop runs and the callback has not asked to stop. The
                // next run is measured from the time of dispatch.
                if (activeflag.load() == 1 && r->breakflag.load() == 0) {
                    const Time now = clock_.Now();
                    insertTask(now.Add(interval), r->shared_from_this(), now);
                }
            };
            const Time now = clock_.Now();
            if (const Time* f = std::get_if<Time>(&cmd.first)) {
                Time at;
                // A zero or non-positive first time means one interval from now.
                if (f->IsZero() || f->UnixNano() <= 0) {
                    at = now.Add(interval);
                } else if (*f > now) {
                    at = *f;
                } else {
                    // A first time in the past moves to the next point on its own grid: first at
                    // 10s, now at 13.5s and a 2s interval give 14s.
                    at = NextTime(*f, now, interval);
                }
                insertTask(at, rec, now);
            } else if (const auto* d = std::get_if<std::chrono::nanoseconds>(&cmd.first)) {
                // A relative first delay is counted after one roll period.
                insertTask(now.Add(rollt + *d), rec, now);
            }
            return;
        }
        case TWCmdKind::FixInterval: {
            auto rec = makeRec();
            const std::chrono::nanoseconds interval = cmd.interval;
            const Time now = clock_.Now();
            // The first boundary is looked for from one roll period ahead.
            insertTask(FixintervalOffsetTime(now.Add(rollt), interval, 1), rec, now);
            rec->aftercall = [this, r = rec.get(), interval] {
                if (activeflag.load() == 1 && r->breakflag.load() == 0) {
                    const Time at = clock_.Now();
                    // Rescheduling looks from at least one second past the dispatch, or from one
                    // roll period when rollt is a second or more.
                    const Time base = rollt > std::chrono::nanoseconds(999999999)
                                          ? at.Add(rollt)
                                          : at.Add(std::chrono::seconds(1));
                    insertTask(FixintervalOffsetTime(base, interval, 1), r->shared_from_this(), at);
                }
            };
            return;
        }
        case TWCmdKind::DelById:
            // Removes every task with an equal id, in every slot.
            checkAllTask([&cmd](const TWTaskRec& r) { return r.id == cmd.id; });
            if (cmd.wg) cmd.wg->Done();
            return;
        case TWCmdKind::DelByHandle:
            checkAllTask([&cmd](const TWTaskRec& r) { return r.handle == cmd.handle; });
            if (cmd.wg) cmd.wg->Done();
            return;
        default:
            return;
    }
}

template <class Match>
void TimeWheel::checkAllTask(const Match& match) {
    for (auto& slot : slots) {
        slot->RangeEx(
            [&match](int, std::shared_ptr<TWTaskRec>& rec, bool& remove) {
                if (match(*rec)) remove = true;
                return true;
            },
            [](Slot::Node* node) { release2Pool(node); });
    }
}

void TimeWheel::tickHandler() {
    slotIdx = static_cast<uint16_t>((slotIdx + 1) % slotNum);
    scanAndRunTask(*slots[slotIdx]);
}

void TimeWheel::scanAndRunTask(Slot& slot) {
    slot.RangeEx(
        [this](int, std::shared_ptr<TWTaskRec>& value, bool& remove) {
            // One revolution still to wait: the task stays in its slot with one pass fewer.
            if (value->n > 0) {
                --value->n;
                return true;
            }
            // A copy: the node's value is cleared when the node goes back to the pool.
            std::shared_ptr<TWTaskRec> rec = value;
            remove = true;
            execRecTask(rec);
            return true;
        },
        [](Slot::Node* node) { release2Pool(node); });
}

void TimeWheel::execRecTask(const std::shared_ptr<TWTaskRec>& rec) {
    if (exec_task_cb) {
        // The runner only starts the task. The rescheduling below therefore happens on the loop
        // thread right after dispatch, not after the task ends.
        exec_task_cb(rec);
    } else {
        Func_ExecTask_ASync(rec);
    }
    if (rec->aftercall) rec->aftercall();
}

}  // namespace utils
