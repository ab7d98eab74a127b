#include "utils/task/multi_group_task.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"
#include "utils/task/debug_mode.hpp"
#include "utils/task/guarded.hpp"
#include "utils/task/key_format.hpp"
#include "utils/task/record_pool.hpp"
#include "utils/text/json_builder.hpp"
#include "utils/text/process.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

namespace {

using platform::WriteStderr;

// Ten empty passes of 100 ms in the polling design this replaces: how long a worker goes
// without work before it may retire or run the idle cleanup.
constexpr std::chrono::milliseconds kIdleCheckPeriod{1000};
constexpr int32_t kEntryInfoSize = 20;
constexpr size_t kMaxSpareChannels = 16;
constexpr size_t kIdTextChars = 32;
// How many more looks for work a worker takes, each after yielding the processor, before it
// goes to sleep: a few microseconds, enough for a poster's next task to arrive in a stream.
constexpr int kSpinRounds = 16;

bool debugOn() { return DebugMode.load() == 1; }

// Each posting thread remembers the groups it posted to last, so a post finds its group without
// the map's lock, which every post and every worker's pick would otherwise share. An entry is
// used only while the pool's channels_version_ is the one it was made under, that is, while no
// group has left the map since; it holds its group weakly, so it keeps nothing alive.
struct PostCacheEntry {
    uint64_t pool = 0;  // MultiGroupTask::serial_; 0: empty
    uint64_t version = 0;
    AnyKey key;
    std::weak_ptr<multi_group_task_channel> channel;
};
constexpr size_t kPostCacheSize = 256;  // a power of two

PostCacheEntry& postCacheSlot(const AnyKey& key) {
    auto& cache = platform::PerThread<std::array<PostCacheEntry, kPostCacheSize>>();
    return cache[std::hash<AnyKey>{}(key) & (kPostCacheSize - 1)];
}

uint64_t nextPoolSerial() {
    static std::atomic<uint64_t> serial{0};
    return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The first n characters (UTF-8 sequences) of s.
std::string cutChars(const std::string& s, size_t n) {
    size_t i = 0;
    size_t chars = 0;
    while (i < s.size() && chars < n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++chars;
    }
    return s.substr(0, i);
}

}  // namespace

void TaskCallStack::Record(bool with_time, int skip) {
    at_ = with_time ? Time::Now() : Time();
    count_ = platform::CaptureStack(frames_, kMaxFrames, skip + 1);
}

std::string TaskCallStack::String() const {
    if (empty()) return std::string();
    std::string out;
    if (!at_.IsZero()) out = "[" + DateTimeString2(at_) + "]";
    return out + platform::RenderStack(frames_, count_);
}

void MultiGroupTaskRec::CallBack() {
    RunGuarded([this] {
        if (Cb) Cb(*this);
    });
}

multi_group_task_channel::multi_group_task_channel(int32_t maxQueueSize)
    : max_queue_size(maxQueueSize) {
    if (debugOn()) {
        entryInfo = std::make_unique<SyncCycleList<std::string>>();
        entryInfo->max_size = kEntryInfoSize;
    }
}

Error multi_group_task_channel::Push(const std::shared_ptr<MultiGroupTaskRec>& task) {
    // The count goes up before the state is read, while a cleanup pass marks the state before
    // it reads the count: of a crossing push and pass at most one goes on, so no task is left
    // in a group that has been forgotten.
    const int32_t n = queue_size.fetch_add(1) + 1;
    if (state.load() != 0) {
        queue_size.fetch_sub(1);
        push_err_n.fetch_add(1);
        return Errorf("队列[%v]被标记为不可用,请重新进行压入！", id);
    }
    if (n > max_queue_size) {
        queue_size.fetch_sub(1);
        push_err_n.fetch_add(1);
        if (debugOn() && task->CallStack.empty()) task->CallStack.Record(false);
        std::shared_ptr<MultiGroupTaskRec> replaced;
        {
            std::lock_guard<std::mutex> g(mu_);
            replaced = std::exchange(info_.last_push_fail_task, task);
        }
        return Errorf("队列[%v]超过堆积数量[%d]！", id, max_queue_size);
    }
    push_cnt.fetch_add(1, std::memory_order_relaxed);
    const Time now = Time::Now();
    // Released outside the lock: the last reference to a finished task may run its captures'
    // destructors.
    std::shared_ptr<MultiGroupTaskRec> replaced;
    {
        std::lock_guard<std::mutex> g(mu_);
        dataQueue.push_back(task);
        info_.last_push_T = now;
        replaced = std::exchange(info_.last_push_task, task);
    }
    return Error();
}

std::pair<bool, std::shared_ptr<MultiGroupTaskRec>> multi_group_task_channel::Pop(
    const uint64_t* starting_worker) {
    const Time now = Time::Now();
    std::shared_ptr<MultiGroupTaskRec> task;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (starting_worker != nullptr) {
            info_.last_worker_id = *starting_worker;
            info_.last_exec_start_T = now;
        }
        if (dataQueue.empty()) return {false, nullptr};
        task = std::move(dataQueue.front());
        dataQueue.pop_front();
        info_.last_pop_T = now;
    }
    queue_size.fetch_sub(1);
    return {true, std::move(task)};
}

bool multi_group_task_channel::tryBeginWork(uint64_t worker_id) {
    if (queue_size.load() <= 0) return false;
    const bool trace = debugOn() && entryInfo;
    if (work_max_cnt == 0) {
        const int32_t n = task_current_work_cnt.fetch_add(1) + 1;
        if (trace) {
            entryInfo->Push(
                Sprintf("+[%d]tryBeginWork :%d (%d)", worker_id, n, task_current_work_cnt.load()));
        }
        return true;
    }
    const int32_t cur = task_current_work_cnt.load();
    if (cur >= work_max_cnt) {
        if (trace) {
            entryInfo->Push(Sprintf("-[%d]tryBeginWork fail :%d (%d)", worker_id, cur,
                                    task_current_work_cnt.load()));
        }
        return false;
    }
    const int32_t n = task_current_work_cnt.fetch_add(1) + 1;
    if (n <= work_max_cnt) {
        if (trace) {
            entryInfo->Push(
                Sprintf("+[%d]tryBeginWork :%d (%d)", worker_id, n, task_current_work_cnt.load()));
        }
        return true;
    }
    task_current_work_cnt.fetch_sub(1);
    if (trace) {
        entryInfo->Push(
            Sprintf("-[%d]tryBeginWork fail :%d (%d)", worker_id, n, task_current_work_cnt.load()));
    }
    return false;
}

void multi_group_task_channel::endWork(uint64_t worker_id) {
    const int32_t after = task_current_work_cnt.fetch_sub(1) - 1;
    const bool trace = debugOn() && entryInfo;
    if (trace) {
        entryInfo->Push(Sprintf("-[%d]endWork : %d -> %d (%d)", worker_id, after + 1, after,
                                task_current_work_cnt.load()));
    }
    if (after == 0) {
        std::lock_guard<std::mutex> g(mu_);
        info_.last_activity = Time::Now();
    }
    if (after < 0) {
        if (trace) {
            std::string history;
            entryInfo->Range([&history](const std::string& line) {
                history += line;
                history += "\r\n";
                return true;
            });
            WriteStderr(Sprintf("[BUG][%v]endWork cnt err:%d, (%d), debuginfo \n %s\r\n", id, after,
                                task_current_work_cnt.load(), history));
        } else {
            WriteStderr(Sprintf("[BUG][%v]endWork cnt err:%d, (%d)\r\n", id, after,
                                task_current_work_cnt.load()));
        }
    }
}

bool multi_group_task_channel::tryMarkCleanup(double secs) {
    if (queue_size.load() > 0 || task_current_work_cnt.load() >= 1) return false;
    Time last;
    {
        std::lock_guard<std::mutex> g(mu_);
        last = info_.last_activity;
    }
    if (last.IsZero()) return false;
    const double idle = static_cast<double>(Time::Now().UnixNano() - last.UnixNano()) / 1e9;
    if (!(idle > secs)) return false;
    int32_t expected = 0;
    if (!state.compare_exchange_strong(expected, 1)) return false;
    if (queue_size.load() > 0) {
        state.store(0);
        return false;
    }
    return true;
}

multi_group_task_channel::ChannelInfo multi_group_task_channel::Info() const {
    std::lock_guard<std::mutex> g(mu_);
    return info_;
}

std::string multi_group_task_channel::String() const {
    JSONBuilder b;
    b.AppendStr("{");
    const std::string idText = cutChars(id.String(), kIdTextChars);
    if (!idText.empty()) {
        b.Add("id", idText);
        b.AppendStr(",");
    }
    b.Add("current-work-n", task_current_work_cnt.load());
    b.AppendStr(",");
    b.Add("max-allow-work-n", work_max_cnt);
    b.AppendStr(",");
    b.Add("remain", queue_size.load());
    b.AppendStr(",");
    b.Add("push-err-n", push_err_n.load());
    b.AppendStr("}");
    return b.String();
}

void multi_group_task_channel::resetAsSpare() {
    id = AnyKey();
    work_max_cnt = 1;
    state.store(0);
}

MultiGroupTask::MultiGroupTask(Key, PatrolTask* patrol)
    : Monitor_push(std::make_shared<MonitorSpeedNTimeRec>()),
      patrol_(patrol != nullptr ? patrol : WorkersPatrol()),
      serial_(nextPoolSerial()) {}

MultiGroupTask::~MultiGroupTask() { Stop(); }

std::shared_ptr<MultiGroupTask> NewMultiGroupTask(PatrolTask* patrol, bool start) {
    auto pool = std::make_shared<MultiGroupTask>(MultiGroupTask::Key{}, patrol);
    if (start) pool->Start();
    return pool;
}

void MultiGroupTask::Start() {
    {
        std::lock_guard<std::mutex> g(idle_mu_);
        isTerminated.store(0);
    }
    patrol_->CheckStart();
    while (worker_num.load() < config_min_work_num.load()) {
        if (!checkGrowWork()) break;
    }
}

void MultiGroupTask::Stop() {
    {
        std::lock_guard<std::mutex> g(idle_mu_);
        isTerminated.store(1);
    }
    idle_cv_.notify_all();
    // A task that stops its own pool cannot wait for its own worker; that one is joined later.
    workers_.JoinAll();
}

Error MultiGroupTask::PostTask(const AnyKey& key, const std::shared_ptr<MultiGroupTaskRec>& task) {
    if (isTerminated.load() == 1) return Error("[停止工作]不能压入任务");
    if (debugOn()) task->CallStack.Record(true);
    task->groupID = key;
    ChannelPtr ch = getOrCreateChannel(key);
    Monitor_push->CurrN.fetch_add(1, std::memory_order_relaxed);
    taskcnt.fetch_add(1);
    if (Error err = ch->Push(task)) {
        taskcnt.fetch_sub(1);
        pushfailcnt.fetch_add(1);
        return err;
    }
    wakeForPost(*ch);
    const int32_t grow = config_grow_work_if_task_num.load(std::memory_order_relaxed);
    if (grow > 0 && taskcnt.load() > grow) sendGrowthCheck(ch);
    return Error();
}

void MultiGroupTask::wakeForPost(const Channel& ch) {
    // The worker draining a limit-1 group looks at its queue again after releasing it.
    if (ch.work_max_cnt == 1 && ch.task_current_work_cnt.load() > 0) return;
    if (spinning_.load() > 0 || sleepers_.load() == 0) return;
    wakeOne();
}

void MultiGroupTask::passOnSearch(const Channel& ch) {
    if (spinning_.load() > 0) return;
    // The group's count first: every task it counts is already in taskcnt.
    const int32_t mine = ch.work_max_cnt == 1 ? ch.queue_size.load() : 1;
    const int32_t waiting = taskcnt.load();
    if (waiting <= mine) return;
    if (sleepers_.load() > 0) {
        wakeOne();
        return;
    }
    // Every worker is busy and tasks wait: the growth a busy post asks for, asked for here too,
    // since the posts may all have come while workers still slept.
    const int32_t grow = config_grow_work_if_task_num.load(std::memory_order_relaxed);
    if (grow > 0 && waiting > grow) sendPoolGrowthCheck();
}

void MultiGroupTask::wakeOne() {
    {
        std::lock_guard<std::mutex> g(idle_mu_);
        ++post_seq_;
    }
    idle_cv_.notify_one();
}

Error MultiGroupTask::PostTaskFunc(const AnyKey& key, std::function<void()> fn) {
    auto rec =
        std::allocate_shared<MultiGroupTaskRec>(task_detail::PoolAllocator<MultiGroupTaskRec>());
    rec->paramFunc = std::move(fn);
    rec->Cb = &MultiGroupTask::onTaskFuncNoArgs;
    return PostTask(key, rec);
}

void MultiGroupTask::onTaskFuncNoArgs(MultiGroupTaskRec& rec) {
    if (rec.paramFunc) rec.paramFunc();
}

void MultiGroupTask::sendGrowthCheck(const ChannelPtr& ch) {
    // A sleeping worker can take the group; a check already on its way covers this post too.
    if (sleepers_.load() > 0 || ch->grow_pending.exchange(true)) return;
    // The check runs later on the patrol thread; it must not keep a pool that is going away.
    std::weak_ptr<MultiGroupTask> self = weak_from_this();
    const bool sent = patrol_->innerPushCmd(PatrolCmd::CallValue(
        [self](const std::any& v) {
            const ChannelPtr& group = std::any_cast<const ChannelPtr&>(v);
            group->grow_pending.store(false);
            if (auto pool = self.lock()) pool->growForChannel(*group);
        },
        std::any(ch)));
    if (!sent) ch->grow_pending.store(false);
}

void MultiGroupTask::sendPoolGrowthCheck() {
    if (grow_pending_.exchange(true)) return;
    std::weak_ptr<MultiGroupTask> self = weak_from_this();
    const bool sent = patrol_->innerPushCmd(PatrolCmd::CallValue(
        [self](const std::any&) {
            auto pool = self.lock();
            if (!pool) return;
            pool->grow_pending_.store(false);
            const int32_t grow = pool->config_grow_work_if_task_num.load();
            if (grow > 0 && pool->taskcnt.load() > grow && pool->sleepers_.load() == 0 &&
                pool->spinning_.load() == 0) {
                pool->checkGrowWork();
            }
        },
        std::any()));
    if (!sent) grow_pending_.store(false);
}

void MultiGroupTask::growForChannel(const Channel& ch) {
    const int32_t limit = ch.work_max_cnt;
    // A worker asleep or looking for work takes the group without a new thread.
    if (sleepers_.load() > 0 || spinning_.load() > 0) return;
    if ((limit == 0 || ch.task_current_work_cnt.load() < limit) && ch.queue_size.load() > 0) {
        checkGrowWork();
    }
}

bool MultiGroupTask::checkGrowWork() {
    // Claim a place below the maximum by compare-and-swap, so the count never shows more
    // workers than the pool may have, not even for a moment.
    int32_t n = worker_num.load();
    do {
        if (n >= config_max_work_num.load()) return false;
    } while (!worker_num.compare_exchange_weak(n, n + 1));
    // No worker starts once a stop has been requested, so none runs after Stop returns.
    const bool started = workers_.Spawn([this] { RunGuarded([this] { doWorker(); }); },
                                        [this] { return isTerminated.load() == 1; });
    if (!started) worker_num.fetch_sub(1);
    return started;
}

bool MultiGroupTask::tryRetire() {
    int32_t n = worker_num.load();
    // One compare-and-swap per leaving worker, so idle workers leaving together never take
    // the pool below its minimum.
    while (n > config_min_work_num.load()) {
        if (worker_num.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

void MultiGroupTask::doWorker() {
    const uint64_t wid = GetCurrentTaskID().value;
    closeWg.Add(1);
    bool counted = true;  // still counted in worker_num
    struct ExitSteps {
        MultiGroupTask* pool;
        const bool& counted;
        ~ExitSteps() {
            pool->closeWg.Done();
            if (counted) pool->worker_num.fetch_sub(1);
        }
    } exitSteps{this, counted};

    using SteadyTime = std::chrono::steady_clock::time_point;
    std::optional<SteadyTime> nextCheck = std::chrono::steady_clock::now() + kIdleCheckPeriod;
    // A new worker, or one whose sleep a wake-up ended, looks for work as a searcher, which
    // passes the search on when it finds work.
    bool woken = true;
    for (;;) {
        ChannelPtr ch = woken ? nullptr : PickChannel(wid);
        woken = false;
        if (!ch && isTerminated.load() == 1) return;
        if (!ch) ch = spinForWork(wid);
        if (ch) {
            workOn(std::move(ch), wid);
            nextCheck = std::chrono::steady_clock::now() + kIdleCheckPeriod;
            continue;
        }
        if (isTerminated.load() == 1) return;
        if (nextCheck && std::chrono::steady_clock::now() >= *nextCheck) {
            if (tryRetire()) {
                counted = false;
                return;
            }
            doIdle();
            nextCheck = nextIdleCheck();
            // Posts that met this worker looking for work woke nobody: whatever it finds next
            // it finds as a searcher, which passes the search on.
            woken = true;
            continue;
        }
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> g(idle_mu_);
            seen = post_seq_;
        }
        // Counted as asleep before the last look, so a post either is seen here or sees the
        // sleeper and wakes it.
        sleepers_.fetch_add(1);
        if (ChannelPtr last = PickChannel(wid)) {
            sleepers_.fetch_sub(1);
            passOnSearch(*last);
            workOn(std::move(last), wid);
            nextCheck = std::chrono::steady_clock::now() + kIdleCheckPeriod;
            continue;
        }
        {
            std::unique_lock<std::mutex> lk(idle_mu_);
            auto wake = [&] { return post_seq_ != seen || isTerminated.load() == 1; };
            if (nextCheck) {
                idle_cv_.wait_until(lk, *nextCheck, wake);
            } else {
                idle_cv_.wait(lk, wake);
            }
        }
        sleepers_.fetch_sub(1);
        // Also after a time-out: a wake-up meant for this worker may have come just after it.
        woken = true;
    }
}

MultiGroupTask::ChannelPtr MultiGroupTask::spinForWork(uint64_t worker_id) {
    spinning_.fetch_add(1);
    ChannelPtr found = PickChannel(worker_id);
    for (int i = 0; i < kSpinRounds && !found && isTerminated.load() != 1; ++i) {
        std::this_thread::yield();
        found = PickChannel(worker_id);
    }
    spinning_.fetch_sub(1);
    if (found) passOnSearch(*found);
    return found;
}

void MultiGroupTask::workOn(ChannelPtr ch, uint64_t worker_id) {
    for (;;) {
        const bool ran = doChannelWork(*ch, worker_id);
        ch->endWork(worker_id);
        // A post that found this worker on the group woke nobody; its task is seen here.
        if (ch->queue_size.load() <= 0) return;
        // Counted but not yet queued: the poster is between the two steps.
        if (!ran) std::this_thread::yield();
        if (!ch->tryBeginWork(worker_id)) return;
    }
}

std::optional<std::chrono::steady_clock::time_point> MultiGroupTask::nextIdleCheck() const {
    const auto now = std::chrono::steady_clock::now();
    const auto soon = now + kIdleCheckPeriod;
    if (worker_num.load() > config_min_work_num.load()) return soon;
    // At the minimum this worker cannot retire (a worker added by growth has its own one-second
    // check), so it only needs to wake when the next cleanup pass falls due; twenty workers
    // waking every second would be most of an idle program's cost.
    const double secs = free_channel_timeout_secs.load();
    if (secs <= 0) return std::nullopt;
    const Time last = LastFreeChannelTime();
    if (last.IsZero()) return soon;
    const auto due = std::chrono::nanoseconds(static_cast<int64_t>(secs * 1e9)) -
                     Time::Now().Sub(last) + std::chrono::milliseconds(1);
    const auto at = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due);
    return at > soon ? at : soon;
}

MultiGroupTask::ChannelPtr MultiGroupTask::PickChannel(uint64_t worker_id) {
    std::shared_lock<std::shared_mutex> lk(channels_mu_);
    const size_t n = channelOrder_.size();
    if (n == 0) return nullptr;
    // Each pick starts one group further on, so busy groups early in the order cannot keep
    // the workers from the others. The turn is the worker's own: a shared counter would be one
    // more cache line every worker writes on every pick.
    thread_local uint64_t turn = 0;
    const size_t start = static_cast<size_t>((worker_id + turn++) % n);
    for (size_t i = 0; i < n; ++i) {
        const ChannelPtr& ch = channelOrder_[(start + i) % n];
        if (ch->tryBeginWork(worker_id)) return ch;
    }
    return nullptr;
}

bool MultiGroupTask::doChannelWork(Channel& ch, uint64_t worker_id) {
    bool ran = false;
    for (;;) {
        // The first pop of a claim notes the start too.
        auto [ok, task] = ch.Pop(ran ? nullptr : &worker_id);
        if (!ok) return ran;
        ran = true;
        taskcnt.fetch_sub(1);
        popcnt.fetch_add(1, std::memory_order_relaxed);
        if (isTerminated.load() == 1) task->err = Error("[工作停止]请勿执行耗时操作");
        task->CallBack();
    }
}

MultiGroupTask::ChannelPtr MultiGroupTask::GetChannel(const AnyKey& key) const {
    std::shared_lock<std::shared_mutex> lk(channels_mu_);
    auto it = channelMap.find(key);
    return it == channelMap.end() ? nullptr : it->second;
}

MultiGroupTask::ChannelPtr MultiGroupTask::getOrCreateChannel(const AnyKey& key) {
    // Read before the map, so a group that leaves it after this read makes the entry stale.
    const uint64_t version = channels_version_.load(std::memory_order_acquire);
    PostCacheEntry& slot = postCacheSlot(key);
    if (slot.pool == serial_ && slot.version == version && slot.key == key) {
        if (ChannelPtr ch = slot.channel.lock()) return ch;
    }
    ChannelPtr ch = findOrCreateChannel(key);
    slot.pool = serial_;
    slot.version = version;
    slot.key = key;
    slot.channel = ch;
    return ch;
}

MultiGroupTask::ChannelPtr MultiGroupTask::findOrCreateChannel(const AnyKey& key) {
    if (ChannelPtr ch = GetChannel(key)) return ch;
    // The spare is made ready before it is published, so no worker sees it half set up.
    ChannelPtr spare = takeSpare();
    spare->id = key;
    if (auto limit = config_channel_max_work_num.Load(key)) {
        spare->work_max_cnt = *limit < 0 ? 1 : *limit;
    }
    ChannelPtr existing;
    {
        std::unique_lock<std::shared_mutex> lk(channels_mu_);
        auto [it, inserted] = channelMap.try_emplace(key, spare);
        if (inserted) {
            channelOrder_.push_back(spare);
            channel_size.fetch_add(1);
        } else {
            existing = it->second;
        }
    }
    if (existing) {
        releaseChannel(std::move(spare));
        return existing;
    }
    return spare;
}

MultiGroupTask::ChannelPtr MultiGroupTask::onNewChannel() const {
    return std::make_shared<Channel>(channel_max_queue_size.load());
}

MultiGroupTask::ChannelPtr MultiGroupTask::takeSpare() {
    {
        std::lock_guard<std::mutex> g(pool_mu_);
        if (!channelPool.empty()) {
            ChannelPtr ch = std::move(channelPool.back());
            channelPool.pop_back();
            return ch;
        }
    }
    return onNewChannel();
}

void MultiGroupTask::releaseChannel(ChannelPtr ch) {
    const int32_t busy = ch->task_current_work_cnt.load();
    if (busy != 0) WriteStderr(Sprintf("releaseChannel err: task_current_work_cnt(%d)", busy));
    ch->resetAsSpare();
    std::lock_guard<std::mutex> g(pool_mu_);
    if (channelPool.size() < kMaxSpareChannels) channelPool.push_back(std::move(ch));
}

void MultiGroupTask::doIdle() {
    const double secs = free_channel_timeout_secs.load();
    if (secs <= 0) return;
    int32_t expected = 0;
    if (!free_channel_flag.compare_exchange_strong(expected, 1)) return;
    Time last;
    {
        std::lock_guard<std::mutex> g(free_mu_);
        last = last_free_channel_t;
    }
    const Time now = Time::Now();
    if (last.IsZero() || static_cast<double>(now.UnixNano() - last.UnixNano()) / 1e9 > secs) {
        cleanup(secs);
        std::lock_guard<std::mutex> g(free_mu_);
        last_free_channel_t = Time::Now();
    }
    free_channel_flag.store(0);
}

void MultiGroupTask::cleanup(double secs) {
    std::vector<ChannelPtr> removed;
    {
        std::unique_lock<std::shared_mutex> lk(channels_mu_);
        for (size_t i = 0; i < channelOrder_.size();) {
            ChannelPtr& ch = channelOrder_[i];
            if (ch->tryMarkCleanup(secs)) {
                channelMap.erase(ch->id);
                channels_version_.fetch_add(1, std::memory_order_release);
                removed.push_back(std::move(ch));
                ch = std::move(channelOrder_.back());
                channelOrder_.pop_back();
                channel_size.fetch_sub(1);
            } else {
                ++i;
            }
        }
    }
    for (const ChannelPtr& ch : removed) {
        const int32_t left = ch->queue_size.load();
        if (left <= 0) continue;
        const std::string msg = Sprintf("[BUG][%s][%s]清理完后,队列中居然还有任务:%d\n",
                                        NowString(), task_detail::KeyPointerText(ch->id), left);
        WriteStderr(msg);
        FatalCallBack cb;
        {
            std::lock_guard<std::mutex> g(free_mu_);
            cb = OnFatalCallBack;
        }
        for (;;) {
            auto [ok, task] = ch->Pop();
            if (!ok) break;
            taskcnt.fetch_sub(1);
            popcnt.fetch_add(1);
            task->err = Error(msg);
            if (cb) cb(*this, task, task->err);
        }
    }
}

void MultiGroupTask::SetOnFatalCallBack(FatalCallBack cb) {
    std::lock_guard<std::mutex> g(free_mu_);
    OnFatalCallBack = std::move(cb);
}

Time MultiGroupTask::LastFreeChannelTime() const {
    std::lock_guard<std::mutex> g(free_mu_);
    return last_free_channel_t;
}

}  // namespace utils
