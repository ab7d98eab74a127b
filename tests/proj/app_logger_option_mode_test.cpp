// CreateAppLogger and the start-up steps once the logging options are registered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "proj/app_logger.hpp"
#include "proj/startup.hpp"
#include "support/log_files.hpp"
#include "utils/flag/flag.hpp"
#include "utils/log/async/safe_logger.hpp"
#include "utils/log/async/type_file_writer.hpp"
#include "utils/log/console_writer.hpp"
#include "utils/log/log_format.hpp"
#include "utils/platform/platform.hpp"

namespace proj {
namespace {

namespace fs = std::filesystem;

using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::Unstamp;

// The options are registered once, as the driver does when it has arguments.
class RegisterOptions : public ::testing::Environment {
public:
    // PrepareProjFlags registers the logging options once for the whole program, before any test
    // runs.
    void SetUp() override { PrepareProjFlags(); }
};
// gtest takes ownership of the environment. The constant only forces the registration during
// static initialisation.
const auto* const kOptions = ::testing::AddGlobalTestEnvironment(new RegisterOptions);

// Both helpers read the current text of a registered option, so they rely on RegisterOptions
// having run.
std::string LogFile() { return utils::CommandLine().Lookup("logfile")->Value->String(); }
std::string LogFmt() { return utils::CommandLine().Lookup("logfmt")->Value->String(); }

class OptionModeTest : public testsupport::ScratchDirTest {
protected:
    OptionModeTest() : ScratchDirTest("app_logger_option_") {}

    // The options are process-wide, so each test starts with logfile, logfmt and dumpfile empty.
    // Set returns an Error, and a false one means success. The log.xml written in the working
    // directory shows that option mode never reads it.
    void SetUp() override {
        ScratchDirTest::SetUp();
        SetAppDir(dir_.string());
        // A log.xml is never read in option mode.
        std::ofstream("log.xml") << "<a><filter><type>console</type></filter></a>";
        ASSERT_FALSE(utils::CommandLine().Set("logfile", ""));
        ASSERT_FALSE(utils::CommandLine().Set("logfmt", ""));
        ASSERT_FALSE(utils::CommandLine().Set("dumpfile", ""));
    }
    void TearDown() override {
        if (auto lg = AppSafeLogger()) lg->Close();
        ScratchDirTest::TearDown();
    }
};

// Every "#msgid#" in the logfile option becomes the decimal id when the id is positive. With 0 or
// a negative id the template is left as it is, and a template without the marker is unchanged.
TEST_F(OptionModeTest, MsgIdReplacement) {
    struct Case {
        std::string logfile;
        int64_t msgid;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"log/rtcm-#msgid#", 1077, "log/rtcm-1077"},
        {"#msgid#/a_#msgid#.log", 1074, "1074/a_1074.log"},
        {"log/rtcm.log", 1005, "log/rtcm.log"},
        {"log/rtcm-#msgid#", 0, "log/rtcm-#msgid#"},
        {"log/rtcm-#msgid#", -5, "log/rtcm-#msgid#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logfile);
        ASSERT_FALSE(utils::CommandLine().Set("logfile", c.logfile));
        ApplyMsgIdToLogFile(c.msgid);
        EXPECT_EQ(LogFile(), c.want);
    }
}

// The template expands twice. ApplyMsgIdToLogFile puts 1077 in for #msgid#, and the file writer
// expands %D to the long date.
TEST_F(OptionModeTest, LogFileGetsReportLinesPerTypeAndRotatesOnTheNextStart) {
    ASSERT_FALSE(utils::CommandLine().Set("logfile", "LOGDIR/rtcm_#msgid#_%D.log"));
    ApplyMsgIdToLogFile(1077);
    testing::internal::CaptureStdout();
    auto lg = CreateAppLogger();
    EXPECT_EQ(utils::GlobalLogger(), lg);
    const auto writers = AppSafeLogger()->Writers();
    // The console writer comes first and the file writer second. The file writer gets a 50 MiB
    // limit and no cache.
    ASSERT_EQ(writers.size(), 2u);
    auto fw = std::dynamic_pointer_cast<utils::LoggerTypeFileWriter>(writers[1]);
    ASSERT_TRUE(fw);
    EXPECT_EQ(fw->GetSettings().max_file_size, 50 * 1024 * 1024);
    EXPECT_EQ(fw->GetSettings().cache_size, 0);
    // An empty logfmt is filled with the console default, and that default is not announced on
    // standard output.
    EXPECT_EQ(LogFmt(), "[%D %T] [%L] %M (%s)");  // filled in, nothing printed about it

    const std::string date = utils::FmtLongDate(utils::Time::Now());
    // The two log calls sit on this line and the next, so their %s tails end in line and line + 1.
    const int line = __LINE__ + 1;
    utils::GlobalLogger()->Infof("[1077]%s", "report");
    utils::GlobalLogger()->WarnTypef("TEST", "typed %d", 1);
    lg->Close();
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string src =
        "proj.OptionModeTest_LogFileGetsReportLinesPerTypeAndRotatesOnTheNextStart_Test.TestBody:";
    const std::string base = "LOGDIR/rtcm_1077_" + date + ".log";
    // The typed file takes "-TEST" before the extension of the expanded name.
    const std::string test = "LOGDIR/rtcm_1077_" + date + "-TEST.log";
    const std::string first_report = ReadFile(base);
    EXPECT_EQ(Unstamp(first_report),
              "[STAMP] [INFO] [1077]report (" + src + std::to_string(line) + ")\r\n");
    EXPECT_EQ(Unstamp(ReadFile(test)),
              "[STAMP] [WARN] typed 1 (" + src + std::to_string(line + 1) + ")\r\n");
    // The console shows both, in the application console format.
    EXPECT_EQ(Unstamp(out), "[STAMP] [INFO] [1077]report (" + src + std::to_string(line) +
                                ")\r\n[STAMP] [WARN] typed 1 (" + src + std::to_string(line + 1) +
                                ")\r\n");

    // A second start with the same template moves the first run's file aside.
    testing::internal::CaptureStdout();
    // Creating a logger again with the same file name moves the earlier file to "<name>.1" and
    // starts a fresh one. The typed file is not moved, because the second run writes no typed
    // line.
    auto lg2 = CreateAppLogger();
    lg2->Infof("second");
    lg2->Close();
    // The second run's console output is not checked and is only drained here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(base + ".1"), first_report);
    EXPECT_NE(ReadFile(base).find("] [INFO] second ("), std::string::npos) << ReadFile(base);
    EXPECT_EQ(ListDir("LOGDIR"),
              (std::set<std::string>{"rtcm_1077_" + date + ".log", "rtcm_1077_" + date + ".log.1",
                                     "rtcm_1077_" + date + "-TEST.log"}));
}

// A non-empty logfmt is printed once as "logfmt: <format>\n". The file writer uses it with "\r\n"
// appended.
TEST_F(OptionModeTest, GivenLogFmtIsAnnouncedAndUsed) {
    ASSERT_FALSE(utils::CommandLine().Set("logfile", "app.log"));
    ASSERT_FALSE(utils::CommandLine().Set("logfmt", "%L|%M"));
    testing::internal::CaptureStdout();
    auto lg = CreateAppLogger();
    const std::string announced = testing::internal::GetCapturedStdout();
    EXPECT_EQ(announced, "logfmt: %L|%M\n");
    auto fw =
        std::dynamic_pointer_cast<utils::LoggerTypeFileWriter>(AppSafeLogger()->Writers().at(1));
    ASSERT_TRUE(fw);
    EXPECT_EQ(fw->GetSettings().format, "%L|%M\r\n");
    testing::internal::CaptureStdout();
    // %q quotes its argument, so the line reads EROR|bad "x".
    lg->Errf("bad %q", "x");
    lg->Close();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile("app.log"), "EROR|bad \"x\"\r\n");
}

// Without a logfile only the console writer exists, and no file appears besides the log.xml from
// SetUp.
TEST_F(OptionModeTest, EmptyLogFileMeansConsoleOnly) {
    auto lg = CreateAppLogger();
    const auto writers = AppSafeLogger()->Writers();
    ASSERT_EQ(writers.size(), 1u);
    auto console = std::dynamic_pointer_cast<utils::LoggerConsoleWriter>(writers[0]);
    ASSERT_TRUE(console);
    EXPECT_EQ(console->Format(), "[%D %T] [%L] %M (%s)\r\n");
    lg->Close();
    EXPECT_EQ(ListDir("."), std::set<std::string>{"log.xml"});
}

TEST_F(OptionModeTest, StartUpOrderAndEndActions) {
    ASSERT_FALSE(utils::CommandLine().Set("dumpfile", "fatal.log"));
    ASSERT_FALSE(utils::CommandLine().Set("logfile", "run.log"));
    {
        EndActions ends;
        testing::internal::CaptureStdout();
        // This starts a first logger without the fatal record. StartFatalRecAndAppLogger then
        // opens "fatal.log", redirects standard error into it and creates a second logger, which
        // becomes the global one. Both steps register their closing actions in ends.
        StartProjWithoutFataLog(ends);
        auto first = ProjAppLogger();
        ASSERT_TRUE(first);
        auto second = StartFatalRecAndAppLogger(ends);
        ASSERT_TRUE(second);
        EXPECT_NE(first, second);
        EXPECT_EQ(utils::GlobalLogger(), second);
        // Standard error now goes into the fatal-dump file.
        utils::platform::WriteStderr("into the dump file\n");
        second->Infof("to run.log");
        // Leaving the scope runs: second->Close, CloseFatalRec, CloseProj.
    }
    testing::internal::GetCapturedStdout();
    // Only the line written while the dump file was open is in it.
    EXPECT_EQ(ReadFile("fatal.log"), "into the dump file\n");
    EXPECT_NE(ReadFile("run.log").find("] [INFO] to run.log ("), std::string::npos);
    // Standard error is back where it was.
    testing::internal::CaptureStderr();
    utils::platform::WriteStderr("restored\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "restored\n");
}

// With dumpfile empty, standard error is left in place. ends.RunAll runs the closing actions by
// hand. Nothing is created in the directory besides log.xml.
TEST_F(OptionModeTest, NoDumpFileOptionValueMeansNoRedirection) {
    EndActions ends;
    testing::internal::CaptureStdout();
    auto lg = StartFatalRecAndAppLogger(ends);
    testing::internal::CaptureStderr();
    utils::platform::WriteStderr("still here\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "still here\n");
    ends.RunAll();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ListDir("."), std::set<std::string>{"log.xml"});
}

}  // namespace
}  // namespace proj
