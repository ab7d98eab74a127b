/*
 * Checks how LoggerConsoleWriter filters records by level and prints them to standard output
 * through its message format. SetLevel picks a threshold and an operator, SetMsgFormat replaces
 * the format, and LogWrite applies both to each record. Rec gives every record the same UTC
 * creation time and source, so each expected line is exact.
 */
#include "utils/log/console_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utils {
namespace {

// Only the level and the message vary. The time is flagged UTC, so "%D %T" prints "UTC" and the
// output does not depend on the local zone.
std::shared_ptr<const LogRecord> Rec(LogLevel lv, std::string msg) {
    auto r = std::make_shared<LogRecord>();
    r->Level = lv;
    r->Created = Time::Date(2024, 3, 15, 10, 20, 30, 0, true);
    r->Source = "gnss/gnss.F:12";
    r->Msg = std::move(msg);
    return r;
}

// Everything the writer prints for records of levels 0..7, each with the message "<level>".
std::string PrintAllLevels(LoggerConsoleWriter& w) {
    testing::internal::CaptureStdout();
    for (int lv = 0; lv < 8; ++lv) w.LogWrite(Rec(lv, std::to_string(lv)));
    return testing::internal::GetCapturedStdout();
}

TEST(LoggerConsoleWriterTest, NewWriterDefaults) {
    LoggerConsoleWriter w;
    // The default uses the short codes. "%d" gives a two-digit year, "%t" drops the seconds, and
    // "%s" drops the directory part of the source, as the next expected line shows.
    EXPECT_EQ(w.Format(), "[%d %t] [%L] %M (%s)\r\n");
    // Level 0 with operator 0 passes every record, so a new writer prints all levels.
    EXPECT_EQ(w.Level(), 0);
    EXPECT_EQ(w.LevelOp(), 0);
    testing::internal::CaptureStdout();
    w.LogWrite(Rec(4, "M"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[24-03-15 10:20] [INFO] M (gnss.F:12)\r\n");
}

TEST(LoggerConsoleWriterTest, LevelFilter) {
    struct Case {
        LogOp op;
        LogLevel threshold;
        std::string want;
    };
    // Each case prints all eight levels with format "%M", so the output is the digits of the
    // levels that passed. For example, operator 2 with threshold 4 lets 4, 5, 6 and 7 through,
    // giving "4567".
    const std::vector<Case> cases = {
        {0, 6, "01234567"},  // operator 0: no test
        {1, 5, "5"},         // EQ
        {2, 4, "4567"},      // record >= threshold
        {3, 4, "01234"},     // "LT" lets equal levels pass
        {9, 4, "01234567"},  // unknown operators test nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << int(c.op) << " threshold " << c.threshold);
        // A new writer for each case, so no earlier SetLevel carries over.
        LoggerConsoleWriter w;
        w.SetMsgFormat("%M");
        w.SetLevel(c.threshold, c.op);
        EXPECT_EQ(PrintAllLevels(w), c.want);
    }
}

TEST(LoggerConsoleWriterTest, FormatIsUsedUnchanged) {
    LoggerConsoleWriter w;
    w.SetMsgFormat("[%D %T] [%L] %M (%s)\r\n");
    testing::internal::CaptureStdout();
    // The "%" inside the message is printed as it stands. Codes are read only from the format,
    // never from the message.
    w.LogWrite(Rec(5, "温度 100%"));
    w.Close();  // does nothing
    w.LogWrite(Rec(6, "again"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[2024-03-15 10:20:30 UTC] [WARN] 温度 100% (gnss.F:12)\r\n"
              "[2024-03-15 10:20:30 UTC] [EROR] again (gnss.F:12)\r\n");
}

TEST(LoggerConsoleWriterTest, EmptyFormatPrintsNothing) {
    LoggerConsoleWriter w;
    w.SetMsgFormat("");
    // An empty format prints nothing, even for records that pass the level test.
    EXPECT_EQ(PrintAllLevels(w), "");
}

}  // namespace
}  // namespace utils
