// The application logger: callers format a record and queue it; one writer task per logger hands
// each record, in queue order, to every registered writer.
//
//   auto lg = utils::NewSafeLogger(1024);
//   lg->AddWriter(utils::NewLoggerConsoleWriter());
//   lg->Infof("[%s] %d frames", name, n);   // never waits for output
//   lg->Close();                            // writes what was queued, closes the writers
//
// Message rules: a call without a format (Err, Warn, ...) joins its values; a format with values
// is substituted; a format without values is taken verbatim ("%" is not interpreted).
#pragma once

#include <atomic>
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
    // and ends the task. Records logged afterwards stay in the queue unwritten. Idempotent.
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
    // The registered writers, in registration order.
    std::vector<std::shared_ptr<ILogWriter>> Writers() const;
    int MaxCacheNum() const { return maxcachenum; }

    // The clock behind the overload report (its due test, date text and elapsed time). Tests
    // replace it before logging starts; it may be called from any logging thread at once.
    void SetClock(std::function<Time()> clock);

private:
    using Entry = std::shared_ptr<const LogRecord>;  // nullptr is the end marker

    void innerPushCache(Entry rec);
    void reportOverload(int32_t count);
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
