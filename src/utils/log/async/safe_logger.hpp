// The application logger: callers format a record and queue it; one writer task per logger hands
// each record, in queue order, to every registered writer.
//
//   auto lg = utils::NewSafeLogger(1024);
//   lg->AddWriter(utils::NewLoggerConsoleWriter());
//   lg->Infof("[%s] %d frames", name, n);   // waits only while the queue is full
//   lg->Close();                            // writes what was queued, closes the writers
//
// A full queue makes the caller wait for room instead of dropping its record, so a burst slows
// its producer (the socket's receive loop, and through TCP the caster) and nothing is lost; the
// overload report on standard error says so at most once a second. Only when the writer task
// has ended by a crash are records dropped, since nothing would ever make room.
//
// Message rules: a call without a format (Err, Warn, ...) joins its values; a format with values
// is substituted; a format without values is taken verbatim ("%" is not interpreted).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/container/safe_list.hpp"
#include "utils/container/sync_queue.hpp"
#include "utils/log/log.hpp"
#include "utils/text/time.hpp"

namespace utils {

class SafeLogger final : public ILogger {
public:
    // Most records waiting when the queue counts as full; 0 or less: no limit.
    explicit SafeLogger(int maxcachenum);
    ~SafeLogger() override;
    SafeLogger(const SafeLogger&) = delete;
    SafeLogger& operator=(const SafeLogger&) = delete;

    // Lets the writer task write every record queued before this call, then closes the writers
    // and ends the task. Callers waiting for room at that moment are let in first, so their
    // records are written too. Records logged afterwards stay in the queue unwritten. Idempotent.
    void Close() override;

    void Log(LogCall call, std::string_view typestr, std::string_view format,
             std::span<const FmtArg> args, const SourceLocation& loc) override;

    // Builds the record on the calling thread and queues it. An empty format joins the values.
    // The caller is the SourceLocation captured at the call site, so no call depth is needed to
    // find it.
    void LogMsgf(std::string_view typestr, LogLevel level, const SourceLocation& loc,
                 std::string_view format, std::span<const FmtArg> args);

    // Registers a writer; writers are called in registration order and never removed.
    void AddWriter(std::shared_ptr<ILogWriter> w);

    int32_t CacheCount() const { return cachelist.Count(); }
    // Callers now asleep until the queue has room (their overload report, if due, is written).
    int WaitingForRoom() const;
    // The registered writers, in registration order.
    std::vector<std::shared_ptr<ILogWriter>> Writers() const;
    int MaxCacheNum() const { return maxcachenum; }

    // The clock behind the overload report (its due test, date text and elapsed time). Tests
    // replace it before logging starts; it may be called from any logging thread at once.
    void SetClock(std::function<Time()> clock);

private:
    using Entry = std::shared_ptr<const LogRecord>;  // nullptr is the end marker

    std::shared_ptr<LogRecord> newRecord(std::string_view typestr, LogLevel level,
                                         const SourceLocation& loc);
    void innerPushCache(Entry rec);
    // The full-queue path of innerPushCache: waits for room (or drops the record when the
    // writer task is gone) and writes the overload report.
    void pushWhenRoom(Entry rec);
    void reportOverload(int32_t count);
    // Called by the writer task after it took records off the queue: lets waiting callers in
    // once the queue is down to half.
    void wakeRoomWaiters();
    void writerGone();
    void innerStart();
    void writerLoop();
    Time now() const;

    std::atomic<int32_t> check_flag{0};  // taken by CAS 0 -> 1 while deciding about the report
    Time check_overload_output_t;        // guarded by check_flag; zero: never reported
    std::atomic<ILogWriter*> cur_write{nullptr};  // writer now running; for the report only
    std::atomic<int64_t> cur_write_start_t{0};    // its start, Unix ns; 0: none yet
    const int maxcachenum;
    SyncQueue<Entry> cachelist;
    SafeList<std::shared_ptr<ILogWriter>> listener;
    std::atomic<int> closeFlag{0};  // 1 once Close has begun

    // Callers waiting for room. The count is raised under room_mu_ before the queue is looked
    // at, and the writer task reads it after each pop, so a waiter is never missed.
    mutable std::mutex room_mu_;
    std::condition_variable room_cv_;
    std::atomic<int> room_waiters_{0};
    int room_sleeping_ = 0;      // guarded by room_mu_; of those, the ones inside the wait
    bool room_closing_ = false;  // guarded by room_mu_; Close has begun: nobody waits any more
    bool writer_alive_ = true;   // guarded by room_mu_; false once the writer task has ended

    std::function<Time()> clock_;  // set before logging starts, read-only afterwards

    // closeW: the writer task, joined by Close.
    std::thread thread_;
    std::once_flag close_once_;
};

std::shared_ptr<SafeLogger> NewSafeLogger(int maxcachenum);

// The printed form of a writer in the overload report: its dynamic type and address,
// "utils::LoggerTypeFileWriter@0x55d1c2a0"; "<nil>" for none.
std::string LogWriterName(const ILogWriter* w);

}  // namespace utils
