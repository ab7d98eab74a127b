// Report texts in Chinese leave the program as UTF-8 bytes, to the log file and to standard
// output alike, with the line ends the formats give and no others.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "proj/app_logger.hpp"
#include "proj/startup.hpp"
#include "support/log_files.hpp"
#include "utils/flag/flag.hpp"
#include "utils/platform/platform.hpp"

namespace proj {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::StdoutToFile;
using testsupport::Unstamp;

class ConsoleTextTest : public testsupport::ScratchDirTest {
protected:
    ConsoleTextTest() : ScratchDirTest("console_text_") {}
};

TEST_F(ConsoleTextTest, ChineseReportTextReachesTheFileAndStandardOutputAsUtf8) {
    utils::platform::PrepareConsole();
    PrepareProjFlags();
    ASSERT_FALSE(utils::CommandLine().Set("logfile", "report.log"));
    ASSERT_FALSE(utils::CommandLine().Set("logfmt", "%M"));
    const std::string text = "[1005]基准站 坐标 天线高 0.000 米";
    // The same text spelled in bytes, so no source or compiler encoding can hide a change.
    const std::string utf8 =
        "[1005]\xE5\x9F\xBA\xE5\x87\x86\xE7\xAB\x99 \xE5\x9D\x90\xE6\xA0\x87 "
        "\xE5\xA4\xA9\xE7\xBA\xBF\xE9\xAB\x98 0.000 \xE7\xB1\xB3";
    ASSERT_EQ(text, utf8);

    StdoutToFile out("stdout.txt");
    auto lg = CreateAppLogger();
    lg->Infof("%s", text);
    lg->Close();
    out.Restore();

    EXPECT_EQ(ReadFile("report.log"), utf8 + "\r\n");
    const std::string printed = Unstamp(out.Text());
    EXPECT_THAT(printed, ::testing::StartsWith("logfmt: %M\n[STAMP] [INFO] " + utf8 + " ("));
    EXPECT_THAT(printed, EndsWith(")\r\n"));
    EXPECT_THAT(printed, ::testing::Not(HasSubstr("\r\r\n")));
}

}  // namespace
}  // namespace proj
