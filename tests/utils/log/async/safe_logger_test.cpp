#include "utils/log/async/safe_logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/sync_helpers.hpp"
#include "utils/log/async/record_pool.hpp"

namespace utils {
namespace {

using namespace std::chrono_literals;

// Generous bound for conditions that a healthy logger meets within milliseconds.
constexpr auto kPatience = 60s;

// Keeps every record it is given; can hold the writer task inside LogWrite.
class CaptureWriter : public ILogWriter {
public:
    explicit CaptureWriter(std::string name = "", std::vector<std::string>* journal = nullptr,
                           std::mutex* journal_mu = nullptr)
        : name_(std::move(name)), journal_(journal), journal_mu_(journal_mu) {}

    void LogWrite(const std::shared_ptr<const LogRecord>& rec) override {
        std::unique_lock<std::mutex> lk(mu_);
        ++entered_;
        cv_.notify_all();
        cv_.wait(lk, [&] { return !hold_; });
        recs_.push_back(rec);
        if (journal_ != nullptr) {
            std::lock_guard<std::mutex> jl(*journal_mu_);
            journal_->push_back(name_ + ":" + rec->Msg);
        }
        cv_.notify_all();
    }
    void Close() override {
        std::lock_guard<std::mutex> lk(mu_);
        ++closes_;
        if (journal_ != nullptr) {
            std::lock_guard<std::mutex> jl(*journal_mu_);
            journal_->push_back(name_ + ":close");
        }
    }

    void Hold(bool h) {
        std::lock_guard<std::mutex> lk(mu_);
        hold_ = h;
        cv_.notify_all();
    }
    bool WaitEntered(int n) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, kPatience, [&] { return entered_ >= n; });
    }
    bool WaitCount(size_t n) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, kPatience, [&] { return recs_.size() >= n; });
    }
    std::vector<std::shared_ptr<const LogRecord>> Records() {
        std::lock_guard<std::mutex> lk(mu_);
        return recs_;
    }
    int Closes() {
        std::lock_guard<std::mutex> lk(mu_);
        return closes_;
    }

private:
    std::string name_;
    std::vector<std::string>* journal_;
    std::mutex* journal_mu_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool hold_ = false;                                   // guarded by mu_
    int entered_ = 0;                                     // guarded by mu_
    int closes_ = 0;                                      // guarded by mu_
    std::vector<std::shared_ptr<const LogRecord>> recs_;  // guarded by mu_
};

TEST(SafeLoggerTest, MessageRulesLevelsAndTypes) {
    auto lg = NewSafeLogger(1024);
    auto w = std::make_shared<CaptureWriter>();
    lg->AddWriter(w);

    const Time before = Time::Now();
    const int line = __LINE__ + 1;
    lg->Infof("rate 100%d%%");
    lg->Infof("rate %d%%", 100);
    lg->Err(1, 2);
    lg->Err("a", "b");
    lg->Err("a", 1);
    lg->Warn("w", 2.5);
    lg->WarnTypef("RSA", "key %s", "k1");
    lg->Warnf("plain");
    lg->Debugf("d %q", "x");
    lg->DebugTypef("TEST", "t");
    lg->Errf("e%v", true);
    lg->ErrTypef("E", "et");
    lg->InfoTypef("I", "it");
    lg->Info("i", 1, 2);
    lg->Debug(3, 4);
    ASSERT_TRUE(w->WaitCount(15));
    lg->Close();

    struct Want {
        LogLevel level;
        std::string type;
        std::string msg;
    };
    const std::vector<Want> want = {
        {4, "", "rate 100%d%%"},  // no values: taken verbatim
        {4, "", "rate 100%"},    {6, "", "1 2"},       {6, "", "ab"},    {6, "", "a1"},
        {5, "", "w2.5"},         {5, "RSA", "key k1"}, {5, "", "plain"}, {2, "", "d \"x\""},
        {2, "TEST", "t"},        {6, "", "etrue"},     {6, "E", "et"},   {4, "I", "it"},
        {4, "", "i1 2"},         {2, "", "3 4"},
    };
    const auto recs = w->Records();
    ASSERT_EQ(recs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].msg);
        EXPECT_EQ(recs[i]->Level, want[i].level);
        EXPECT_EQ(recs[i]->Typestr, want[i].type);
        EXPECT_EQ(recs[i]->Msg, want[i].msg);
        EXPECT_FALSE(recs[i]->Created.IsZero());
        EXPECT_FALSE(recs[i]->Created.IsUTC());
        EXPECT_GE(recs[i]->Created, before);
    }
    EXPECT_EQ(recs[0]->Source,
              "tests/utils/log/async/utils.SafeLoggerTest_MessageRulesLevelsAndTypes_Test."
              "TestBody:" +
                  std::to_string(line));
}

// A finished text is logged as it is at info level, whatever directives it seems to hold.
TEST(SafeLoggerTest, InfoTextIsVerbatim) {
    auto lg = NewSafeLogger(1024);
    auto w = std::make_shared<CaptureWriter>();
    lg->AddWriter(w);
    const int line = __LINE__ + 1;
    lg->InfoText("[an]AntennaDescriptor:50%d %s %% %!");
    lg->InfoText("");
    ASSERT_TRUE(w->WaitCount(2));
    lg->Close();
    const auto recs = w->Records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0]->Level, LevelInfo);
    EXPECT_EQ(recs[0]->Typestr, "");
    EXPECT_EQ(recs[0]->Msg, "[an]AntennaDescriptor:50%d %s %% %!");
    EXPECT_EQ(recs[1]->Msg, "");
    EXPECT_EQ(recs[0]->Source,
              "tests/utils/log/async/utils.SafeLoggerTest_InfoTextIsVerbatim_Test.TestBody:" +
                  std::to_string(line));
}

TEST(SafeLoggerTest, WritersSeeRecordsInOrderAndCloseWritesTheQueue) {
    std::vector<std::string> journal;
    std::mutex journal_mu;
    auto lg = NewSafeLogger(0);
    auto a = std::make_shared<CaptureWriter>("a", &journal, &journal_mu);
    auto b = std::make_shared<CaptureWriter>("b", &journal, &journal_mu);
    lg->AddWriter(a);
    lg->AddWriter(b);

    // Hold the writer task on the first record so that the others are still queued at Close.
    a->Hold(true);
    lg->Infof("m%d", 0);
    ASSERT_TRUE(a->WaitEntered(1));
    for (int i = 1; i < 5; ++i) lg->Infof("m%d", i);
    EXPECT_EQ(lg->CacheCount(), 4);
    std::thread closer([&] { lg->Close(); });
    // Close is waiting for the task; let it go.
    a->Hold(false);
    closer.join();

    lg->Infof("after close");  // stays queued, never written
    lg->Close();               // a second Close returns at once

    EXPECT_EQ(a->Closes(), 1);
    EXPECT_EQ(b->Closes(), 1);
    std::lock_guard<std::mutex> jl(journal_mu);
    const std::vector<std::string> want = {"a:m0", "b:m0", "a:m1", "b:m1", "a:m2",    "b:m2",
                                           "a:m3", "b:m3", "a:m4", "b:m4", "a:close", "b:close"};
    EXPECT_EQ(journal, want);
}

TEST(SafeLoggerTest, LoggerWithoutWritersDiscardsRecords) {
    auto lg = NewSafeLogger(1024);
    for (int i = 0; i < 100; ++i) lg->Infof("x%d", i);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (lg->CacheCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(lg->CacheCount(), 0);
    lg->Close();
}

// A clock the test moves by hand.
struct TestClock {
    std::atomic<int64_t> ns{Time::Date(2024, 3, 15, 10, 20, 30, 0, false).UnixNano()};
    Time Now() const { return Time::FromUnixNano(ns.load(), false); }
    void Advance(std::chrono::nanoseconds d) { ns.fetch_add(d.count()); }
};

std::string OverloadReport(const std::string& when, int count, const ILogWriter* w,
                           int64_t elapsed_ms) {
    return "[" + when + "]日志堆积[" + std::to_string(count) + "]已经满了, 最大缓存数量[" +
           std::to_string(count) + "], 压入日志将被忽略, 当前日志执行:" + LogWriterName(w) +
           ", 耗时:" + std::to_string(elapsed_ms) + " ms\n";
}

// A full queue makes the caller wait for room; the overload report is written by a caller that
// has to wait, at most once a second, and every record is written in the end.
TEST(SafeLoggerTest, FullQueueMakesCallersWaitAndReportsAtMostOncePerSecond) {
    TestClock clock;
    auto lg = NewSafeLogger(1024);
    lg->SetClock([&clock] { return clock.Now(); });
    auto w = std::make_shared<CaptureWriter>();
    lg->AddWriter(w);

    w->Hold(true);
    lg->Infof("first");
    ASSERT_TRUE(w->WaitEntered(1));  // the writer task is now stuck in LogWrite
    for (int i = 0; i < 1024; ++i) lg->Infof("q%d", i);
    ASSERT_EQ(lg->CacheCount(), 1024);
    clock.Advance(3s);

    // Each step starts one more caller, after moving the clock, and waits until it sleeps.
    const std::vector<std::chrono::nanoseconds> steps = {
        0s,     // reported: the first caller that has to wait
        500ms,  // within the second: not reported
        500ms,  // exactly one second after the report: not yet
        1ns,    // more than a second: reported
    };
    testing::internal::CaptureStderr();
    std::vector<std::thread> callers;
    for (size_t i = 0; i < steps.size(); ++i) {
        clock.Advance(steps[i]);
        callers.emplace_back([&lg, i] { lg->Infof("w%d", static_cast<int>(i)); });
        ASSERT_TRUE(testsupport::Eventually(
            [&] { return lg->WaitingForRoom() == static_cast<int>(i) + 1; }, kPatience));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lg->CacheCount(), 1024);  // nothing went over the limit
    EXPECT_EQ(err, OverloadReport("2024-03-15 10:20:33", 1024, w.get(), 3000) +
                       OverloadReport("2024-03-15 10:20:34", 1024, w.get(), 4000));

    w->Hold(false);
    for (auto& t : callers) t.join();
    lg->Close();
    const auto recs = w->Records();
    ASSERT_EQ(recs.size(), 1029u);  // "first", the 1024 queued and the four that waited
    EXPECT_EQ(recs[0]->Msg, "first");
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(recs[1 + i]->Msg, "q" + std::to_string(i));
    std::set<std::string> waited;
    for (size_t i = 1025; i < recs.size(); ++i) waited.insert(recs[i]->Msg);
    EXPECT_EQ(waited, (std::set<std::string>{"w0", "w1", "w2", "w3"}));
}

// One producer far faster than its writer, through a queue of 8: all records, in order.
TEST(SafeLoggerTest, BackPressureLosesNothing) {
    constexpr int kRecords = 20000;
    auto lg = NewSafeLogger(8);
    auto w = std::make_shared<CaptureWriter>();
    lg->AddWriter(w);
    testing::internal::CaptureStderr();
    for (int i = 0; i < kRecords; ++i) lg->Infof("r%d", i);
    lg->Close();
    testing::internal::GetCapturedStderr();  // the overload reports
    const auto recs = w->Records();
    ASSERT_EQ(recs.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(recs[i]->Msg, "r" + std::to_string(i));
}

// Close lets the callers that wait for room queue their records ahead of its end marker, even
// while the writer task is still busy, and every one of them is written before the writers close.
TEST(SafeLoggerTest, CloseLetsWaitingCallersInAndWritesTheirRecords) {
    std::vector<std::string> journal;
    std::mutex journal_mu;
    auto lg = NewSafeLogger(4);
    auto w = std::make_shared<CaptureWriter>("a", &journal, &journal_mu);
    lg->AddWriter(w);
    w->Hold(true);
    lg->Infof("first");
    ASSERT_TRUE(w->WaitEntered(1));
    for (int i = 0; i < 4; ++i) lg->Infof("q%d", i);
    testing::internal::CaptureStderr();
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) callers.emplace_back([&lg, i] { lg->Infof("w%d", i); });
    ASSERT_TRUE(testsupport::Eventually([&] { return lg->WaitingForRoom() == 3; }, kPatience));
    testing::internal::GetCapturedStderr();

    std::thread closer([&] { lg->Close(); });
    // Close wakes the callers although the writer task has not made any room.
    for (auto& t : callers) t.join();
    EXPECT_EQ(lg->WaitingForRoom(), 0);
    w->Hold(false);
    closer.join();

    std::lock_guard<std::mutex> jl(journal_mu);
    ASSERT_EQ(journal.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 5),
              (std::vector<std::string>{"a:first", "a:q0", "a:q1", "a:q2", "a:q3"}));
    EXPECT_EQ(std::set<std::string>(journal.begin() + 5, journal.begin() + 8),
              (std::set<std::string>{"a:w0", "a:w1", "a:w2"}));
    EXPECT_EQ(journal.back(), "a:close");
}

// A writer that logs through its own logger (a diagnostic per record) runs on the thread that
// drains the queue; it must never wait for room there, or it would wait for itself.
class SelfLoggingWriter : public ILogWriter {
public:
    explicit SelfLoggingWriter(ILogger* lg) : lg_(lg) {}
    void LogWrite(const std::shared_ptr<const LogRecord>& rec) override {
        std::lock_guard<std::mutex> lk(mu_);
        msgs_.push_back(rec->Msg);
        if (rec->Msg.rfind("diag", 0) != 0) lg_->Warnf("diag %s", rec->Msg);
    }
    void Close() override {}
    std::vector<std::string> Msgs() {
        std::lock_guard<std::mutex> lk(mu_);
        return msgs_;
    }

private:
    ILogger* lg_;  // non-owning: the logger owns this writer
    std::mutex mu_;
    std::vector<std::string> msgs_;  // guarded by mu_
};

TEST(SafeLoggerTest, AWriterThatLogsNeverWaitsForItsOwnQueue) {
    constexpr int kRecords = 2000;
    auto lg = NewSafeLogger(4);
    auto w = std::make_shared<SelfLoggingWriter>(lg.get());
    lg->AddWriter(w);
    testing::internal::CaptureStderr();
    for (int i = 0; i < kRecords; ++i) lg->Infof("r%d", i);
    // Every record gets its diagnostic; both kinds are written.
    ASSERT_TRUE(
        testsupport::Eventually([&] { return w->Msgs().size() == 2 * kRecords; }, kPatience));
    lg->Close();
    testing::internal::GetCapturedStderr();
    const auto msgs = w->Msgs();
    int next = 0;
    for (const auto& m : msgs) {
        if (m.rfind("diag", 0) == 0) continue;
        ASSERT_EQ(m, "r" + std::to_string(next));
        ++next;
    }
    EXPECT_EQ(next, kRecords);
}

TEST(SafeLoggerTest, UnlimitedQueueNeverDrops) {
    auto lg = NewSafeLogger(0);
    auto w = std::make_shared<CaptureWriter>();
    lg->AddWriter(w);
    w->Hold(true);
    lg->Infof("first");
    ASSERT_TRUE(w->WaitEntered(1));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5000; ++i) lg->Infof("q%d", i);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lg->CacheCount(), 5000);
    w->Hold(false);
    lg->Close();
    EXPECT_EQ(w->Records().size(), 5001u);
}

TEST(SafeLoggerTest, WriterNameForm) {
    EXPECT_EQ(LogWriterName(nullptr), "<nil>");
    CaptureWriter w;
    EXPECT_EQ(LogWriterName(&w),
              Sprintf("utils::(anonymous namespace)::CaptureWriter@%p", static_cast<void*>(&w)));
}

class ThrowingWriter : public ILogWriter {
public:
    void LogWrite(const std::shared_ptr<const LogRecord>&) override {
        throw std::runtime_error("writer broke");
    }
    void Close() override { closed = true; }
    std::atomic<bool> closed{false};
};

// A crash inside a writer ends the writer task (the crash capture records it); Close must still
// return instead of waiting for a task that is gone.
TEST(SafeLoggerTest, CloseReturnsAfterAWriterCrashedTheTask) {
    const auto old = std::filesystem::current_path();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("safe_logger_crash_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);  // the crash dump lands below the working directory

    auto lg = NewSafeLogger(1024);
    auto w = std::make_shared<ThrowingWriter>();
    lg->AddWriter(w);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    lg->Infof("boom");
    lg->Close();  // joins the task, so the crash has been recorded by now
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(w->closed);  // the task ended by the crash, before closing its writers
    EXPECT_NE(out.find("存储异常到文件"), std::string::npos) << out;
    int dumps = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "log")) {
        const std::string name = e.path().filename().string();
        if (name.size() > 9 && name.substr(name.size() - 9) == "-dump.log") ++dumps;
    }
    EXPECT_EQ(dumps, 1);

    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

// Once a writer's crash has ended the writer task nothing makes room any more: a full queue then
// drops records with the overload report instead of making callers wait for ever.
TEST(SafeLoggerTest, AfterTheWriterTaskCrashedAFullQueueDropsWithTheReport) {
    const auto old = std::filesystem::current_path();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("safe_logger_crash_drop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);

    TestClock clock;
    auto lg = NewSafeLogger(4);
    lg->SetClock([&clock] { return clock.Now(); });
    auto w = std::make_shared<ThrowingWriter>();
    lg->AddWriter(w);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    lg->Infof("boom");
    // Callers that find the queue full while the crash is still being handled wait, and are
    // let go with their record dropped once the task has ended.
    for (int i = 0; i < 10; ++i) lg->Infof("x%d", i);  // 4 are queued, 6 dropped
    EXPECT_EQ(lg->CacheCount(), 4);
    lg->Close();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("日志堆积[4]已经满了, 最大缓存数量[4], 压入日志将被忽略"), std::string::npos)
        << err;

    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

TEST(RecordPoolTest, RecordsComeBackEmptyWithTheirCapacity) {
    const std::string long_msg(200, 'm');
    const LogRecord* first = nullptr;
    {
        auto r = NewPooledLogRecord();
        first = r.get();
        r->Level = 5;
        r->Created = Time::Now();
        r->Source = "gnss/gnss.F:12";
        r->Typestr = "TEST";
        r->Msg = long_msg;
        // Another thread holds the last reference and lets go of it.
        std::shared_ptr<const LogRecord> shared = std::move(r);
        std::thread([s = std::move(shared)]() mutable { s.reset(); }).join();
    }
    // The pool hands out the most recently returned record first.
    auto again = NewPooledLogRecord();
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(again->Level, 0);
    EXPECT_TRUE(again->Created.IsZero());
    EXPECT_EQ(again->Source, "");
    EXPECT_EQ(again->Typestr, "");
    EXPECT_EQ(again->Msg, "");
    EXPECT_GE(again->Msg.capacity(), long_msg.size());

    // A huge text is not kept.
    again->Msg.assign(100000, 'x');
    const size_t free_before = PooledLogRecordsFree();
    again.reset();
    EXPECT_EQ(PooledLogRecordsFree(), free_before + 1);
    auto third = NewPooledLogRecord();
    EXPECT_LT(third->Msg.capacity(), 100000u);
}

}  // namespace
}  // namespace utils
