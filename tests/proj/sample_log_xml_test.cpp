// docs/log.xml ships beside the Windows programs as the example users start from: it must load
// without a single complaint and give the writers its comments promise.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "proj/log_config.hpp"
#include "utils/log/async/safe_logger.hpp"
#include "utils/log/async/type_file_writer.hpp"
#include "utils/log/console_writer.hpp"

namespace proj {
namespace {

TEST(SampleLogXmlTest, LoadsCleanlyIntoAConsoleAndADailyFileWriter) {
    auto lg = utils::NewSafeLogger(1024);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SafeLoggerLoadXmlConfiguration(*lg, NW_SOURCE_DIR "/docs/log.xml"), utils::Error());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const auto writers = lg->Writers();
    ASSERT_EQ(writers.size(), 2u);  // the disabled warnings filter gives none
    auto console = std::dynamic_pointer_cast<utils::LoggerConsoleWriter>(writers[0]);
    ASSERT_TRUE(console);
    EXPECT_EQ(console->Format(), "[%D %T] [%L] %M (%s)\r\n");
    EXPECT_EQ(console->Level(), 4);
    auto file = std::dynamic_pointer_cast<utils::LoggerTypeFileWriter>(writers[1]);
    ASSERT_TRUE(file);
    const auto s = file->GetSettings();
    EXPECT_EQ(s.filenamefmt, "log\\ntripwatch_%D");
    EXPECT_EQ(s.fileext, ".log");
    EXPECT_EQ(s.format, "[%D %T] [%L] %M (%s)\r\n");
    EXPECT_EQ(s.max_file_size, 50 * 1024 * 1024);
    EXPECT_EQ(s.logLvl, 4);
    lg->Close();
}

}  // namespace
}  // namespace proj
