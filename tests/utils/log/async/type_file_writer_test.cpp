#include "utils/log/async/type_file_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/device_node.hpp"
#include "support/log_files.hpp"
#include "utils/log/async/safe_logger.hpp"
#include "utils/log/log_format.hpp"
#include "utils/text/path.hpp"

namespace utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::ReadFile;
using testsupport::Unstamp;
using testsupport::WriteFile;

constexpr auto kPatience = 60s;

// Waits until the file holds exactly want (the writer works on its own pool).
bool WaitContent(const fs::path& p, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(p) == want) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

std::shared_ptr<const LogRecord> Rec(std::string msg, std::string type = "", LogLevel lv = 4,
                                     Time t = Time::Date(2024, 3, 15, 10, 20, 30, 0, true)) {
    auto r = std::make_shared<LogRecord>();
    r->Level = lv;
    r->Created = t;
    r->Source = "gnss/gnss.F:12";
    r->Typestr = std::move(type);
    r->Msg = std::move(msg);
    return r;
}

class FileWriterTest : public testsupport::ScratchDirTest {
protected:
    FileWriterTest() : ScratchDirTest("type_file_writer_") {}
};

TEST(ConfigFileFormatTest, SplitsTemplateAndExtension) {
    struct Case {
        std::string name, tmpl, ext;
    };
    const std::vector<Case> cases = {
        {"log/app.log", "log/app", ".log"},
        {"log/app", "log/app", ""},
        {"log.d/app", "log.d/app", ""},
        {"app.tar.gz", "app.tar", ".gz"},
        {"a.b\\c", "a", ".b\\c"},  // only "/" ends the scan
        {"log\\rtcm_%D.log", "log\\rtcm_%D", ".log"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoggerTypeFileWriter w(c.name);
        const auto s = w.GetSettings();
        EXPECT_EQ(s.filenamefmt, c.tmpl);
        EXPECT_EQ(s.fileext, c.ext);
        EXPECT_EQ(s.format, "[%D %T] [%L] %M (%S)\r\n");
        EXPECT_EQ(s.logLvl, 0);
        EXPECT_EQ(s.logLvlOp, 0);
        EXPECT_EQ(s.max_file_size, 0);
        EXPECT_EQ(s.cache_size, 0);
        w.Close();
    }
}

TEST_F(FileWriterTest, OneFilePerType) {
    struct Case {
        std::string name;
        std::string base_file, test_file;
    };
    const std::vector<Case> cases = {
        {"log/app.log", "log/app.log", "log/app-TEST.log"},
        {"log/app", "log/app", "log/app-TEST"},
        {"logs\\sub\\app.log", "logs/sub/app.log", "logs/sub/app-TEST.log"},
        {"log/rtcm_%D.log", "log/rtcm_2024-03-15.log", "log/rtcm_2024-03-15-TEST.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = NewLoggerTypeFileWriter(c.name);
        w->LogWrite(Rec("one"));
        w->LogWrite(Rec("two", "TEST", 5));
        w->LogWrite(Rec("three"));
        w->Close();
        EXPECT_EQ(ReadFile(c.base_file),
                  "[2024-03-15 10:20:30 UTC] [INFO] one (gnss/gnss.F:12)\r\n"
                  "[2024-03-15 10:20:30 UTC] [INFO] three (gnss/gnss.F:12)\r\n");
        EXPECT_EQ(ReadFile(c.test_file),
                  "[2024-03-15 10:20:30 UTC] [WARN] two (gnss/gnss.F:12)\r\n");
    }
}

TEST_F(FileWriterTest, LevelFilter) {
    auto w = NewLoggerTypeFileWriter("app.log");
    w->SetMsgFormat("%L\n");
    w->SetLevel(5, LogOpEQ);
    for (int lv = 0; lv < 8; ++lv) w->LogWrite(Rec("m", "", lv));
    w->Close();
    EXPECT_EQ(ReadFile("app.log"), "WARN\n");
}

TEST_F(FileWriterTest, ExistingFilesAreShiftedWhenTheFirstRecordArrives) {
    WriteFile("app.log", "0");
    WriteFile("app.log.1", "1");
    WriteFile("app.log.2", "2");
    auto w = NewLoggerTypeFileWriter("app.log");
    w->SetMsgFormat("%M\n");
    w->LogWrite(Rec("new"));
    w->Close();
    EXPECT_EQ(ReadFile("app.log"), "new\n");
    EXPECT_EQ(ReadFile("app.log.1"), "0");
    EXPECT_EQ(ReadFile("app.log.2"), "1");
    EXPECT_EQ(ReadFile("app.log.3"), "2");
    EXPECT_FALSE(fs::exists("app.log.4"));
}

TEST_F(FileWriterTest, ShiftStopsAtOneHundred) {
    WriteFile("app.log", "0");
    for (int n = 1; n <= 100; ++n) WriteFile("app.log." + std::to_string(n), std::to_string(n));
    EXPECT_EQ(CheckRotateFile("app.log"), Error());
    EXPECT_FALSE(fs::exists("app.log"));
    EXPECT_EQ(ReadFile("app.log.1"), "0");
    EXPECT_EQ(ReadFile("app.log.50"), "49");
    EXPECT_EQ(ReadFile("app.log.100"), "99");  // the old .100 is replaced
    EXPECT_FALSE(fs::exists("app.log.101"));
    EXPECT_EQ(CheckRotateFile("missing.log"), Error());
}

TEST_F(FileWriterTest, SizeLimitClosesAndTheNextRecordRotates) {
    auto w = NewLoggerTypeFileWriter("app.log");
    w->SetMsgFormat("%M\n");
    w->SetMaxFileSize(100);
    const std::string l1 = std::string(59, '1') + "\n";
    const std::string l2 = std::string(59, '2') + "\n";
    const std::string l3 = std::string(59, '3') + "\n";
    w->LogWrite(Rec(l1.substr(0, 59)));
    w->LogWrite(Rec(l2.substr(0, 59)));  // 120 >= 100: the file is closed
    ASSERT_TRUE(WaitContent("app.log", l1 + l2));
    EXPECT_FALSE(fs::exists("app.log.1"));
    w->LogWrite(Rec(l3.substr(0, 59)));  // rotates it to .1 and starts a new file
    w->Close();
    EXPECT_EQ(ReadFile("app.log.1"), l1 + l2);
    EXPECT_EQ(ReadFile("app.log"), l3);
}

TEST_F(FileWriterTest, NewDateStartsANewFileWithoutRotating) {
    auto w = NewLoggerTypeFileWriter("rtcm_%D.log");
    w->SetMsgFormat("%M\n");
    w->LogWrite(Rec("late", "", 4, Time::Date(2024, 3, 15, 23, 59, 59, 0, true)));
    w->LogWrite(Rec("early", "", 4, Time::Date(2024, 3, 16, 0, 0, 0, 0, true)));
    w->Close();
    EXPECT_EQ(ReadFile("rtcm_2024-03-15.log"), "late\n");
    EXPECT_EQ(ReadFile("rtcm_2024-03-16.log"), "early\n");
    EXPECT_FALSE(fs::exists("rtcm_2024-03-15.log.1"));
}

TEST_F(FileWriterTest, WithoutCacheEveryRecordReachesTheFile) {
    auto w = NewLoggerTypeFileWriter("app.log");
    w->SetMsgFormat("%M\n");
    std::string want;
    for (int i = 0; i < 3; ++i) {
        w->LogWrite(Rec("r" + std::to_string(i)));
        want += "r" + std::to_string(i) + "\n";
        EXPECT_TRUE(WaitContent("app.log", want)) << i;  // not waiting for Close
    }
    w->Close();
}

TEST_F(FileWriterTest, CachedRecordsAreFlushedWhenFullAndAtClose) {
    auto w = NewLoggerTypeFileWriter("app.log");
    w->SetMsgFormat("%M\n");
    w->SetCacheSize(16);
    w->LogWrite(Rec("0123456789"));  // 11 bytes: buffered
    w->LogWrite(Rec("abcdefghij"));  // fills the 16-byte buffer, which is written out
    ASSERT_TRUE(WaitContent("app.log", "0123456789\nabcde"));
    w->Close();
    EXPECT_EQ(ReadFile("app.log"), "0123456789\nabcdefghij\n");
}

// Records arrive far faster than a file flushed per record takes them; more than 4096 wait at
// times, and none may be dropped for it.
TEST_F(FileWriterTest, ABacklogIsWaitedForNotDropped) {
    constexpr int kRecords = 20000;
    auto w = NewLoggerTypeFileWriter("app.log");
    w->SetMsgFormat("%M\n");
    std::string want;
    for (int i = 0; i < kRecords; ++i) {
        w->LogWrite(Rec(std::to_string(i)));
        want += std::to_string(i) + "\n";
    }
    w->Close();
    EXPECT_EQ(ReadFile("app.log"), want);
}

TEST_F(FileWriterTest, RecordsAfterCloseAreDropped) {
    auto w = NewLoggerTypeFileWriter("app.log");
    w->SetMsgFormat("%M\n");
    w->LogWrite(Rec("before"));
    w->Close();
    w->LogWrite(Rec("after"));
    w->Close();
    EXPECT_EQ(ReadFile("app.log"), "before\n");
}

TEST_F(FileWriterTest, DirectoryThatCannotBeMadeIsReportedAndRetried) {
    WriteFile("blocker", "a file where a directory should be");
    const Error mkdir_err = ForceCreateFilePath("blocker/sub/app.log");
    ASSERT_TRUE(mkdir_err);
    auto w = NewLoggerTypeFileWriter("blocker/sub/app.log");
    w->SetMsgFormat("%M\n");
    testing::internal::CaptureStderr();
    w->LogWrite(Rec("lost 1"));
    w->LogWrite(Rec("lost 2"));
    w->Close();
    // The second failure comes within the minute: counted, and the count reported at Close.
    const std::string line = "FileLogWriter(\"blocker/sub/app\"): " + mkdir_err.Message();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              line + "\n" + line + "; 2 records not written since 2024-03-15 10:20:30\n");
}

// A file whose writes fail (a full disk): one line for the first failure, then at most one line a
// minute (in the records' time) with the count of records not written, however many records
// come; the last count is given when the writer closes.
TEST_F(FileWriterTest, AnUnwritableFileIsReportedOnceThenOnceAMinuteWithTheCount) {
    const std::string full = testsupport::DeviceNode("full.log", 1, 7);
    if (full.empty()) GTEST_SKIP() << "no device node whose writes fail (needs mknod or /dev/full)";
    auto w = NewLoggerTypeFileWriter(full);
    w->SetMsgFormat("%M\n");
    const std::string fmt = w->GetSettings().filenamefmt;
    const Time t0 = Time::Date(2024, 3, 15, 10, 20, 30, 0, true);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) w->LogWrite(Rec("r", "", 4, t0));
    w->LogWrite(Rec("r", "", 4, t0.Add(59s)));  // counted
    w->LogWrite(Rec("r", "", 4, t0.Add(60s)));  // a minute later: reopened, fails, reported
    w->LogWrite(Rec("r", "", 4, t0.Add(90s)));  // counted
    w->Close();                                 // the count since the last line
    const std::string err = "write " + full + ": No space left on device";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "FileLogWriter(" + fmt + ") flush err " + err + "\n" + "FileLogWriter(\"" + fmt +
                  "\"): " + err + "; 1002 records not written since 2024-03-15 10:20:30\n" +
                  "FileLogWriter(\"" + fmt + "\"): " + err +
                  "; 1003 records not written since 2024-03-15 10:20:30\n");
    EXPECT_TRUE(fs::is_character_file(full));
}

// A file that could not be opened is tried again a minute later, and from then on written; the
// line that says so counts the records lost in between.
TEST_F(FileWriterTest, AFileThatCanBeOpenedAgainIsWrittenFromTheNextMinute) {
    WriteFile("blocker", "a file where a directory should be");
    const Error mkdir_err = ForceCreateFilePath("blocker/sub/app.log");
    ASSERT_TRUE(mkdir_err);
    const Time t0 = Time::Date(2024, 3, 15, 10, 20, 30, 0, true);
    auto w = NewLoggerTypeFileWriter("blocker/sub/app.log");
    w->SetMsgFormat("%M\n");
    std::string err;
    {
        testsupport::StderrToFile capture("stderr.txt");
        w->LogWrite(Rec("lost 1", "", 4, t0));
        // The failure must have happened before the way is cleared.
        ASSERT_TRUE(capture.WaitFor([](const std::string& t) { return !t.empty(); }));
        w->LogWrite(Rec("lost 2", "", 4, t0.Add(30s)));
        fs::remove("blocker");
        w->LogWrite(Rec("back", "", 4, t0.Add(60s)));
        w->LogWrite(Rec("on", "", 4, t0.Add(61s)));
        w->Close();
        err = capture.Text();
    }
    EXPECT_EQ(err, "FileLogWriter(\"blocker/sub/app\"): " + mkdir_err.Message() +
                       "\n"
                       "FileLogWriter(\"blocker/sub/app\"): writing again; 2 records were not "
                       "written from 2024-03-15 10:20:30 to 2024-03-15 10:21:30\n");
    EXPECT_EQ(ReadFile("blocker/sub/app.log"), "back\non\n");
}

// Only a regular file is moved aside or rotated. A FIFO and a device are written as they are,
// even with a size limit; a directory and a symbolic link at the name are refused (reported)
// and left as they were, the link's target too.
TEST_F(FileWriterTest, OnlyRegularFilesAreMovedAsideOrReplaced) {
    ASSERT_EQ(::mkfifo("fifo.log", 0600), 0);
    // The reader is there first, so the writer's open does not wait for one.
    const int rfd = ::open("fifo.log", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rfd, 0);
    const std::string null_dev = testsupport::DeviceNode("null.log", 1, 3);
    fs::create_directory("dir.log");
    WriteFile("target.log", "keep\n");
    fs::create_symlink("target.log", "link.log");

    std::vector<std::string> names = {"fifo.log", "dir.log", "link.log"};
    if (!null_dev.empty()) names.push_back(null_dev);
    testing::internal::CaptureStderr();
    for (const auto& name : names) {
        auto w = NewLoggerTypeFileWriter(name);
        w->SetMsgFormat("%M\n");
        w->SetMaxFileSize(8);  // a regular file would be closed after each line and moved aside
        w->LogWrite(Rec("line one"));
        w->LogWrite(Rec("line two"));
        w->Close();
    }
    const std::string dir_err = "FileLogWriter(\"dir\"): dir.log is a directory, not a log file";
    const std::string link_err =
        "FileLogWriter(\"link\"): link.log is a symbolic link, not a log file (give the name of "
        "the file it points to)";
    const std::string count = "; 2 records not written since 2024-03-15 10:20:30\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dir_err + "\n" + dir_err + count + link_err + "\n" + link_err + count);

    char buf[256];
    const ssize_t n = ::read(rfd, buf, sizeof buf);
    ::close(rfd);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "line one\nline two\n");
    EXPECT_TRUE(fs::is_fifo("fifo.log"));
    EXPECT_TRUE(fs::is_directory("dir.log"));
    EXPECT_TRUE(fs::is_empty("dir.log"));
    EXPECT_TRUE(fs::is_symlink("link.log"));
    EXPECT_EQ(fs::read_symlink("link.log"), "target.log");
    EXPECT_EQ(ReadFile("target.log"), "keep\n");
    if (!null_dev.empty()) {
        EXPECT_TRUE(fs::is_character_file(null_dev));
        names.push_back(null_dev);
    }
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(fs::symlink_status(name + ".1")));
    }
}

// The check a program makes at start-up, before any record: the file the name gives now.
TEST_F(FileWriterTest, StartUpCheckRefusesADirectoryOrASymbolicLink) {
    fs::create_directory("dir.log");
    WriteFile("target.log", "keep\n");
    fs::create_symlink("target.log", "link.log");
    ASSERT_EQ(::mkfifo("fifo.log", 0600), 0);
    WriteFile("plain.log", "x");
    const std::string today = FormatLogFileName("%D", [] {
        LogRecord r;
        r.Created = Time::Now();
        return r;
    }());
    fs::create_directory("day_" + today + ".log");
    struct Case {
        std::string name, err;
    };
    const std::vector<Case> cases = {
        {"dir.log", "dir.log is a directory, not a log file"},
        {"link.log",
         "link.log is a symbolic link, not a log file (give the name of the file it points to)"},
        {"day_%D.log", "day_" + today + ".log is a directory, not a log file"},
        {"fifo.log", ""},
        {"plain.log", ""},
        {"missing/new.log", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckLogFileTarget(c.name).Message(), c.err);
    }
}

TEST_F(FileWriterTest, FailedRenamesAreReported) {
    // app.log.100 is a directory that holds a file, so app.log.99 cannot move onto it.
    WriteFile("app.log", "0");
    WriteFile("app.log.2", "2");
    WriteFile("app.log.99", "99");
    fs::create_directories("app.log.100/keep");
    testing::internal::CaptureStderr();
    EXPECT_EQ(CheckRotateFile("app.log"), Error());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Unstamp(err),
              "[STAMP]CheckRotateFile, errcnt:1, last err:rename app.log.99 app.log.100: Is a "
              "directory\r\n");
    EXPECT_EQ(ReadFile("app.log.1"), "0");  // the shift went on
    EXPECT_EQ(ReadFile("app.log.3"), "2");
    EXPECT_EQ(ReadFile("app.log.99"), "99");

    // Every shift fails when busy.log.1 .. busy.log.100 are directories that hold files; the last
    // rename of busy.log onto busy.log.1 then fails too, and that is the error.
    for (int n = 1; n <= 100; ++n) fs::create_directories("busy.log." + std::to_string(n) + "/k");
    WriteFile("busy.log", "x");
    const std::string shift_err =
        "[STAMP]CheckRotateFile, errcnt:99, last err:rename busy.log.1 busy.log.2: Directory not "
        "empty\r\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(CheckRotateFile("busy.log").Message(),
              "CheckRotateFile Rename: rename busy.log busy.log.1: Is a directory\n");
    const std::string err2 = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Unstamp(err2), shift_err);

    auto w = NewLoggerTypeFileWriter("busy.log");
    testing::internal::CaptureStderr();
    w->LogWrite(Rec("dropped"));
    w->Close();
    const std::string err3 = testing::internal::GetCapturedStderr();
    const std::string dropped =
        "FileLogWriter(\"busy\"): CheckRotateFile Rename: rename busy.log busy.log.1: Is a "
        "directory\n\n";
    EXPECT_EQ(Unstamp(err3), shift_err + dropped);
    EXPECT_EQ(ReadFile("busy.log"), "x");
}

TEST_F(FileWriterTest, MessageTextCannotLeaveTheTemplateDirectory) {
    auto w = NewLoggerTypeFileWriter("out/%M.log");
    w->SetMsgFormat("%M\n");
    w->LogWrite(Rec("../escape"));
    w->Close();
    EXPECT_EQ(ReadFile("out/.._escape.log"), "../escape\n");
    EXPECT_FALSE(fs::exists("escape.log"));
}

// Lines "<thread> <seq>" from several threads through a SafeLogger whose queue never fills: each
// type's files, read from the oldest rotation to the newest, must hold every line of its threads
// once, whole and in each thread's order.
TEST_F(FileWriterTest, NoLineLostOrTornFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25000;
    auto lg = NewSafeLogger(0);
    auto w = NewLoggerTypeFileWriter("many/app.log");
    w->SetMsgFormat("[%L] %M\r\n");
    w->SetCacheSize(64 * 1024);
    w->SetMaxFileSize(256 * 1024);
    lg->AddWriter(w);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&lg, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (t % 2 == 0) {
                    lg->Infof("t%d %d payload-%s", t, i, "abcdefghijklmnopqrstuvwxyz");
                } else {
                    lg->WarnTypef("TEST", "t%d %d payload-%s", t, i, "abcdefghijklmnopqrstuvwxyz");
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    lg->Close();

    for (const std::string base : {"many/app.log", "many/app-TEST.log"}) {
        SCOPED_TRACE(base);
        std::vector<fs::path> files;
        for (int n = 100; n >= 1; --n) {
            const fs::path p = base + "." + std::to_string(n);
            if (fs::exists(p)) files.push_back(p);
        }
        files.push_back(base);
        EXPECT_GT(files.size(), 2u) << "the size limit should have rotated";
        std::map<int, int> next;  // thread -> next expected sequence number
        int lines = 0;
        for (const auto& p : files) {
            std::istringstream in(ReadFile(p));
            std::string line;
            while (std::getline(in, line)) {
                int t = -1, i = -1;
                ASSERT_EQ(std::sscanf(line.c_str(), "[%*4[A-Z]] t%d %d", &t, &i), 2) << line;
                const bool typed = base.find("TEST") != std::string::npos;
                ASSERT_EQ(t % 2 == 1, typed) << line;
                ASSERT_EQ(line, Sprintf("[%s] t%d %d payload-abcdefghijklmnopqrstuvwxyz\r",
                                        typed ? "WARN" : "INFO", t, next[t]));
                ++next[t];
                ++lines;
            }
        }
        EXPECT_EQ(lines, kThreads / 2 * kPerThread);
        for (const auto& [t, n] : next) EXPECT_EQ(n, kPerThread) << t;
    }
}

}  // namespace
}  // namespace utils
