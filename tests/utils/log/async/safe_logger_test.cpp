#include "utils/log/async/safe_logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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

TEST(SafeLoggerTest, FullQueueDropsAndReportsAtMostEvery120Seconds) {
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

    const std::string report =
        "[2024-03-15 10:20:33]日志堆积[1024]已经满了, 最大缓存数量[1024], 压入日志将被忽略, "
        "当前日志执行:" +
        LogWriterName(w.get()) + ", 耗时:3000 ms\n";
    clock.Advance(3s);

    struct Step {
        std::chrono::nanoseconds advance;
        std::string want;
    };
    const std::vector<Step> steps = {
        {0s, report},  // first drop: reported
        {0s, ""},      // again at once: not reported
        {120s, ""},    // exactly 120 s later: not yet
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.advance.count());
        clock.Advance(s.advance);
        testing::internal::CaptureStderr();
        lg->Infof("dropped");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), s.want);
    }
    clock.Advance(1ns);  // now more than 120 s after the first report
    testing::internal::CaptureStderr();
    lg->Infof("dropped");
    lg->Infof("dropped");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "[2024-03-15 10:22:33]日志堆积[1024]已经满了, 最大缓存数量[1024], 压入日志将被忽略, "
              "当前日志执行:" +
                  LogWriterName(w.get()) + ", 耗时:123000 ms\n");

    w->Hold(false);
    lg->Close();
    const auto recs = w->Records();
    ASSERT_EQ(recs.size(), 1025u);  // "first" and the 1024 queued; every drop is gone
    EXPECT_EQ(recs.front()->Msg, "first");
    EXPECT_EQ(recs.back()->Msg, "q1023");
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
