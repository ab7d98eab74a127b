// CreateAppLogger before the logging options exist: the writers come from log.xml.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "proj/app_logger.hpp"
#include "support/log_files.hpp"
#include "utils/log/async/safe_logger.hpp"
#include "utils/log/async/type_file_writer.hpp"
#include "utils/log/console_writer.hpp"

namespace proj {
namespace {

namespace fs = std::filesystem;

using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Each test runs in a scratch directory that also holds a "bin" subdirectory, registered as the
// application directory. The relative paths the tests write and list resolve beside "bin", as the
// listing in the broken-XML test shows.
class FileModeTest : public testsupport::ScratchDirTest {
protected:
    FileModeTest() : ScratchDirTest("app_logger_file_") {}

    // The base SetUp runs first, so dir_ exists before "bin" is created under it.
    void SetUp() override {
        ScratchDirTest::SetUp();
        fs::create_directories(dir_ / "bin");
        SetAppDir((dir_ / "bin").string());
    }
    // Closes whatever logger CreateAppLogger left registered before the base class removes the
    // directory. A test that has already closed it gets a second Close here.
    void TearDown() override {
        if (auto lg = AppSafeLogger()) lg->Close();
        ScratchDirTest::TearDown();
    }
};

// Gives four filters. The disabled one yields no writer, so the logger gets three: a console at
// WARNING and up, "all" at DEBUG and up with a 10k size limit, and "warn" matching WARNING only
// (EQ).
constexpr const char* kLogXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<logging>
  <filter enabled="true">
    <tag>stdout</tag>
    <type>console</type>
    <level>WARNING</level>
    <property name="format">[%L] %M</property>
  </filter>
  <filter enabled="true">
    <tag>all</tag>
    <type>file</type>
    <level>DEBUG</level>
    <property name="filename">logs/all.log</property>
    <property name="format">%L %P %M</property>
    <property name="maxsize">10k</property>
  </filter>
  <filter enabled="true">
    <tag>warn</tag>
    <type>file</type>
    <level>WARNING</level>
    <levelmatch>EQ</levelmatch>
    <property name="filename">logs/warn.log</property>
    <property name="format">%L %M</property>
  </filter>
  <filter enabled="false">
    <type>file</type>
    <level>FINEST</level>
    <property name="filename">logs/disabled.log</property>
  </filter>
</logging>
)";

// Standard error is captured so the test can show that loading this log.xml printed no warnings.
TEST_F(FileModeTest, LogXmlChoosesTheWritersAndTheFiles) {
    WriteFile("log.xml", kLogXml);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto lg = CreateAppLogger();
    ASSERT_TRUE(lg);
    EXPECT_EQ(utils::GlobalLogger(), lg);
    EXPECT_EQ(AppSafeLogger(), lg);

    // The writers come back in the order of the filters in log.xml.
    const auto writers = AppSafeLogger()->Writers();
    ASSERT_EQ(writers.size(), 3u);
    auto console = std::dynamic_pointer_cast<utils::LoggerConsoleWriter>(writers[0]);
    auto all = std::dynamic_pointer_cast<utils::LoggerTypeFileWriter>(writers[1]);
    auto warn = std::dynamic_pointer_cast<utils::LoggerTypeFileWriter>(writers[2]);
    ASSERT_TRUE(console && all && warn);
    // The size text "10k" is read as 10 × 1024 = 10240 bytes.
    EXPECT_EQ(all->GetSettings().max_file_size, 10 * 1024);
    EXPECT_EQ(warn->GetSettings().logLvlOp, utils::LogOpEQ);

    // 700 lines of 16 bytes each ("DEBG  msg-0000\r\n"): the 640th makes all.log 10240 bytes,
    // which closes it; the 641st moves it to all.log.1.
    std::string want_all1, want_all, want_warn, want_stdout;
    // i % 4 cycles through debug, info, warning and error. Only warnings are expected in warn.log,
    // because of its EQ match.
    for (int i = 0; i < 700; ++i) {
        const std::string msg = utils::Sprintf("msg-%04d", i);
        std::string tag;
        switch (i % 4) {
            case 0:
                utils::GlobalLogger()->Debugf("msg-%04d", i);
                tag = "DEBG";
                break;
            case 1:
                utils::GlobalLogger()->Infof("msg-%04d", i);
                tag = "INFO";
                break;
            case 2:
                utils::GlobalLogger()->Warnf("msg-%04d", i);
                tag = "WARN";
                want_warn += "WARN " + msg + "\r\n";
                break;
            default:
                utils::GlobalLogger()->Errf("msg-%04d", i);
                tag = "EROR";
                break;
        }
        (i < 640 ? want_all1 : want_all) += tag + "  " + msg + "\r\n";
        // The console threshold is WARNING, so only i % 4 of 2 or 3 is printed there, in "[%L] %M"
        // with "\r\n" added.
        if (i % 4 >= 2) want_stdout += "[" + tag + "] " + msg + "\r\n";
    }
    // Typed lines go to per-type files named with "-TEST" before the extension, where %P shows the
    // type. The debug line reaches only all-TEST.log, because the console and warn writers reject
    // DEBUG.
    utils::GlobalLogger()->WarnTypef("TEST", "typed %s", "warn");
    utils::GlobalLogger()->DebugTypef("TEST", "typed %s", "debug");
    want_stdout += "[WARN] typed warn\r\n";
    // The logger is closed before any check, so the files and the captured output are complete.
    lg->Close();

    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want_stdout);
    // The disabled filter's file is never created, and the typed lines create their own files
    // beside the untyped ones.
    EXPECT_EQ(ListDir("logs"), (std::set<std::string>{"all.log", "all.log.1", "all-TEST.log",
                                                      "warn.log", "warn-TEST.log"}));
    EXPECT_EQ(ReadFile("logs/all.log.1"), want_all1);
    EXPECT_EQ(ReadFile("logs/all.log"), want_all);
    EXPECT_EQ(ReadFile("logs/all-TEST.log"), "WARN TEST typed warn\r\nDEBG TEST typed debug\r\n");
    EXPECT_EQ(ReadFile("logs/warn.log"), want_warn);
    // warn's format has no %P, so the type does not appear here.
    EXPECT_EQ(ReadFile("logs/warn-TEST.log"), "WARN typed warn\r\n");
}

// log.xml in the application directory is read in place of the one in the working directory.
TEST_F(FileModeTest, LogXmlBesideTheProgramComesFirst) {
    WriteFile("bin/log.xml", R"(<a><filter><type>console</type><level>INFO</level>
        <property name="format">beside %M</property></filter></a>)");
    WriteFile("log.xml", R"(<a><filter><type>console</type><level>INFO</level>
        <property name="format">cwd %M</property></filter></a>)");
    testing::internal::CaptureStdout();
    auto lg = CreateAppLogger();
    lg->Infof("x");
    lg->Close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "beside x\r\n");
}

// With no log.xml there is a single console writer with the default format and LevelOp 0.
TEST_F(FileModeTest, WithoutLogXmlAConsoleWriterAlone) {
    auto lg = CreateAppLogger();
    const auto writers = AppSafeLogger()->Writers();
    ASSERT_EQ(writers.size(), 1u);
    auto console = std::dynamic_pointer_cast<utils::LoggerConsoleWriter>(writers[0]);
    ASSERT_TRUE(console);
    EXPECT_EQ(console->Format(), "[%D %T] [%L] %M (%s)\r\n");
    EXPECT_EQ(console->LevelOp(), 0);
    testing::internal::CaptureStdout();
    // Holds the number of the next line, because %s prints "<function>:<line>".
    const int line = __LINE__ + 1;
    lg->Infof("hello %s", "world");
    lg->Close();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string tail =
        "] [INFO] hello world (proj.FileModeTest_WithoutLogXmlAConsoleWriterAlone_Test.TestBody:" +
        std::to_string(line) + ")\r\n";
    ASSERT_GT(out.size(), tail.size());
    // Only the tail is compared, since the leading date and time change from run to run.
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.front(), '[');
}

// The filter element is never closed, so parsing fails. The logger ends with no writers and prints
// nothing, and no log files appear.
TEST_F(FileModeTest, BrokenLogXmlSilencesTheLogger) {
    WriteFile("log.xml", "<logging><filter><type>console</type></logging>");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto lg = CreateAppLogger();
    lg->Errf("nobody hears %d", 1);
    lg->Close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(AppSafeLogger()->Writers().empty());
    EXPECT_EQ(ListDir("."), (std::set<std::string>{"bin", "log.xml"}));
}

}  // namespace
}  // namespace proj
