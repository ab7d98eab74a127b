#include "utils/log/async/safe_logger.hpp"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <typeinfo>

#include "utils/log/async/record_pool.hpp"
#include "utils/log/log_output.hpp"
#include "utils/log/log_source.hpp"
#include "utils/task/fatal_dump.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

namespace {

// A waiting caller reports the overload at most this often.
constexpr auto kOverloadReportGap = std::chrono::seconds(1);
// The writer task sleeps in the queue until a record arrives; the time-out only bounds a wait.
constexpr auto kIdleWait = std::chrono::seconds(1);
constexpr int kWritersRefresh = 256;

}  // namespace

std::string LogWriterName(const ILogWriter* w) {
    if (w == nullptr) return "<nil>";
    const char* mangled = typeid(*w).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    return Sprintf("%s@%p", name, static_cast<const void*>(w));
}

SafeLogger::SafeLogger(int max) : maxcachenum(max), clock_([] { return Time::Now(); }) {
    innerStart();
}

SafeLogger::~SafeLogger() { Close(); }

std::shared_ptr<SafeLogger> NewSafeLogger(int maxcachenum) {
    return std::make_shared<SafeLogger>(maxcachenum);
}

void SafeLogger::SetClock(std::function<Time()> clock) { clock_ = std::move(clock); }

Time SafeLogger::now() const { return clock_(); }

void SafeLogger::AddWriter(std::shared_ptr<ILogWriter> w) {
    if (w) listener.Add(std::move(w));
}

std::vector<std::shared_ptr<ILogWriter>> SafeLogger::Writers() const {
    std::vector<std::shared_ptr<ILogWriter>> out;
    listener.ForEach([&out](const std::shared_ptr<ILogWriter>& w) { out.push_back(w); });
    return out;
}

void SafeLogger::Log(LogCall call, std::string_view typestr, std::string_view format,
                     std::span<const FmtArg> args, const SourceLocation& loc) {
    if (call == LogCall::InfoText) {
        auto rec = newRecord(typestr, LevelInfo, loc);
        rec->Msg.assign(format);
        innerPushCache(std::move(rec));
        return;
    }
    LogMsgf(typestr, LogCallLevel(call), loc, LogCallHasFormat(call) ? format : std::string_view{},
            args);
}

std::shared_ptr<LogRecord> SafeLogger::newRecord(std::string_view typestr, LogLevel level,
                                                 const SourceLocation& loc) {
    auto rec = NewPooledLogRecord();
    rec->Level = level;
    rec->Created = Time::Now();
    AppendLogSource(rec->Source, loc);
    rec->Typestr.assign(typestr);
    return rec;
}

void SafeLogger::LogMsgf(std::string_view typestr, LogLevel level, const SourceLocation& loc,
                         std::string_view format, std::span<const FmtArg> args) {
    auto rec = newRecord(typestr, level, loc);
    if (format.empty()) {
        VSprint(rec->Msg, args);
    } else if (!args.empty()) {
        VFormat(rec->Msg, format, args);
    } else {
        rec->Msg.assign(format);
    }
    innerPushCache(std::move(rec));
}

void SafeLogger::innerPushCache(Entry rec) {
    if (maxcachenum <= 0 || cachelist.Count() < maxcachenum) {
        cachelist.Push(std::move(rec));
        return;
    }
    pushWhenRoom(std::move(rec));
}

void SafeLogger::pushWhenRoom(Entry rec) {
    // The writers' own threads drain this queue: waiting there would wait for themselves. Their
    // few diagnostics go over the limit instead.
    if (IsLogWriterThread()) {
        cachelist.Push(std::move(rec));
        return;
    }
    bool reported = false;
    std::unique_lock<std::mutex> lk(room_mu_);
    if (room_closing_) {
        lk.unlock();
        cachelist.Push(std::move(rec));  // after Close began: queued, as any late record
        return;
    }
    room_waiters_.fetch_add(1);
    for (;;) {
        const int32_t count = cachelist.Count();
        if (room_closing_ || count < maxcachenum) break;
        if (!writer_alive_ || !reported) {
            const bool drop = !writer_alive_;
            lk.unlock();
            // Only one caller at a time decides about the report; the others do not wait for
            // it.
            int32_t expected = 0;
            if (check_flag.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
                reportOverload(count);
                check_flag.store(0, std::memory_order_release);
            }
            lk.lock();
            reported = true;
            if (drop) {
                // Nothing will ever make room: the record is lost, as the report says.
                room_waiters_.fetch_sub(1);
                if (room_closing_) room_cv_.notify_all();
                return;
            }
            continue;
        }
        ++room_sleeping_;
        room_cv_.wait(lk);
        --room_sleeping_;
    }
    cachelist.Push(std::move(rec));
    room_waiters_.fetch_sub(1);
    // Close waits until the callers it let in have queued their records.
    if (room_closing_) room_cv_.notify_all();
}

int SafeLogger::WaitingForRoom() const {
    std::lock_guard<std::mutex> lk(room_mu_);
    return room_sleeping_;
}

void SafeLogger::wakeRoomWaiters() {
    if (room_waiters_.load() == 0) return;
    // Half the queue free before the waiters are let in, so they queue a run of records per
    // wake-up rather than one each.
    if (cachelist.Count() > maxcachenum / 2) return;
    std::lock_guard<std::mutex> lk(room_mu_);
    room_cv_.notify_all();
}

void SafeLogger::writerGone() {
    std::lock_guard<std::mutex> lk(room_mu_);
    writer_alive_ = false;
    room_cv_.notify_all();
}

void SafeLogger::reportOverload(int32_t count) {
    const Time t = now();
    if (!check_overload_output_t.IsZero() && t.Sub(check_overload_output_t) <= kOverloadReportGap) {
        return;
    }
    const int64_t start = cur_write_start_t.load(std::memory_order_acquire);
    const int64_t elapsed_ms = start == 0 ? 0 : (t.UnixNano() - start) / 1'000'000;
    WriteStderr(Sprintf(
        "[%s]日志堆积[%d]已经满了, 最大缓存数量[%d], 压入日志将被忽略, 当前日志执行:%v, 耗时:%d "
        "ms\n",
        DateTimeString2(t), count, maxcachenum,
        LogWriterName(cur_write.load(std::memory_order_acquire)), elapsed_ms));
    check_overload_output_t = t;
}

void SafeLogger::innerStart() {
    closeFlag.store(0);
    // Guarded: a crash inside a writer is recorded and ends only this task.
    thread_ = StartGuardedThread([this] { writerLoop(); });
}

void SafeLogger::writerLoop() {
    // Also when a writer's crash ends the task: callers then stop waiting for room.
    struct Gone {
        SafeLogger* lg;
        ~Gone() { lg->writerGone(); }
    } gone{this};
    const LogWriterThreadScope writer_thread;
    std::vector<std::shared_ptr<ILogWriter>> writers;
    for (;;) {
        auto [found, rec] = cachelist.PopWait(kIdleWait);
        if (!found) continue;
        wakeRoomWaiters();
        // The writer list is looked at per wake-up and every kWritersRefresh records rather than
        // per record: writers are added during start-up only.
        writers = Writers();
        for (int n = 1;; ++n) {
            if (!rec) {  // the end marker
                for (const auto& w : Writers()) w->Close();
                return;
            }
            if (n % kWritersRefresh == 0) writers = Writers();
            for (const auto& w : writers) {
                cur_write.store(w.get(), std::memory_order_release);
                cur_write_start_t.store(now().UnixNano(), std::memory_order_release);
                w->LogWrite(rec);
            }
            auto next = cachelist.Pop();
            if (!next.first) break;
            wakeRoomWaiters();
            rec = std::move(next.second);
        }
    }
}

void SafeLogger::Close() {
    std::call_once(close_once_, [this] {
        closeFlag.store(1);
        {
            // Callers waiting for room queue their records now, ahead of the end marker.
            std::unique_lock<std::mutex> lk(room_mu_);
            room_closing_ = true;
            room_cv_.notify_all();
            room_cv_.wait(lk, [this] { return room_waiters_.load() == 0; });
        }
        cachelist.Push(nullptr);
        // Also returns when a writer crashed the task: the thread has then ended already.
        if (thread_.joinable()) thread_.join();
    });
}

}  // namespace utils
