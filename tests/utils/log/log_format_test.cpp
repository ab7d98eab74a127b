/*
 * Covers the log record formatter, the file-name formatter, the date and time renderers, and the
 * source-location helpers. FormatLogRecord splits its format at each "%" and treats the first
 * character after it as a code. FormatLogFileName does the same, but keeps the message from adding
 * path separators. A global environment fixes the local zone before any test runs, so local times
 * always render with "CST".
 */
#include "utils/log/log_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "utils/log/log_source.hpp"

namespace utils {
namespace {

// Every zone-dependent expectation below is written for a fixed zone "CST", 8 hours east.
class FixedZone : public ::testing::Environment {
public:
    void SetUp() override {
        // The last argument overwrites any TZ already set. tzset is needed because the C library
        // caches the zone, and without it local renderings could still use the old one.
        setenv("TZ", "CST-8", 1);
        tzset();
    }
};
// Registering at static initialisation makes SetUp run before the first test. The test framework
// owns the environment, and kZone only holds the returned pointer.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new FixedZone);

// The type string defaults to empty. "%P" prints it.
LogRecord MakeRecord(LogLevel lv, Time created, std::string source, std::string msg,
                     std::string type = "") {
    LogRecord r;
    r.Level = lv;
    r.Created = created;
    r.Source = std::move(source);
    r.Msg = std::move(msg);
    r.Typestr = std::move(type);
    return r;
}

TEST(FormatLogRecordTest, Codes) {
    // The time is not UTC, so it renders in the fixed local zone as "CST".
    const LogRecord rec =
        MakeRecord(4, Time::Date(2024, 3, 15, 10, 20, 30, 0, false), "gnss/gnss.F:12", "M", "TEST");
    struct Case {
        std::string format;
        std::string want;
    };
    // Trace of "a%%b": the pieces are "a", "" and "b". "a" is copied, the empty piece writes
    // nothing, and "b" is read as a code. No such code exists, so it is dropped, and the result is
    // "a".
    const std::vector<Case> cases = {
        {"[%D %T] [%L] %M (%s)\r\n", "[2024-03-15 10:20:30 CST] [INFO] M (gnss.F:12)\r\n"},
        {"[%d %t] [%L] %M (%s)\r\n", "[24-03-15 10:20] [INFO] M (gnss.F:12)\r\n"},
        {"%E|%e", "20240315|240315"},
        {"%P|%S|%s", "TEST|gnss/gnss.F:12|gnss.F:12"},
        {"%M%", "M"},   // a trailing "%" writes nothing
        {"a%%b", "a"},  // "%%" writes nothing and "b" is taken as a code
        {"%Q", ""},     // unknown code dropped
        {"%Mx", "Mx"},  // the rest of a piece is copied
        {"%%M", "M"},   // an empty piece, then the code M
        {"no codes", "no codes"},
        {"%", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatLogRecord(c.format, &rec), c.want);
    }
}

TEST(FormatLogRecordTest, AbsentRecordOrEmptyFormat) {
    const LogRecord rec = MakeRecord(4, Time::Now(), "", "M");
    // A null raw pointer and an empty shared_ptr both give empty text, as does an empty format.
    EXPECT_EQ(FormatLogRecord("%M", nullptr), "");
    EXPECT_EQ(FormatLogRecord("", &rec), "");
    EXPECT_EQ(FormatLogRecord("%M", std::shared_ptr<const LogRecord>()), "");
}

TEST(FormatLogRecordTest, Sources) {
    struct Case {
        std::string source;
        std::string want;  // "%s|%S"
    };
    // "%s" keeps the text after the last '/', while "%S" keeps the whole source. An empty source
    // gives two empty fields around the '|'.
    const std::vector<Case> cases = {
        {"gnss.F:12", "gnss.F:12|gnss.F:12"},
        {"", "|"},
        {"a/b/c.F:1", "c.F:1|a/b/c.F:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const LogRecord rec = MakeRecord(4, Time::Now(), c.source, "");
        EXPECT_EQ(FormatLogRecord("%s|%S", &rec), c.want);
    }
}

TEST(FormatLogFileNameTest, MessageCannotChooseADirectory) {
    const LogRecord rec = MakeRecord(4, Time::Date(2024, 3, 15, 10, 20, 30, 0, false),
                                     "gnss/gnss.F:12", "../x\\y", "TEST");
    // Each '/' and '\' in the message becomes '_', so "../x\y" turns into ".._x_y". The '/' in the
    // format itself stays, so only the format chooses the directory.
    EXPECT_EQ(FormatLogFileName("log/a_%M_%D", rec), "log/a_.._x_y_2024-03-15");
    EXPECT_EQ(FormatLogFileName("log/%P", rec), "log/TEST");
    // An empty format gives an empty file name.
    EXPECT_EQ(FormatLogFileName("", rec), "");
}

TEST(FormatLogRecordTest, LevelTags) {
    const std::vector<std::string> tags = {"LV0",  "LV1",  "DEBG", "TRAC",
                                           "INFO", "WARN", "EROR", "LogLV7"};
    for (int lv = 0; lv < 8; ++lv) {
        SCOPED_TRACE(lv);
        const LogRecord rec = MakeRecord(lv, Time::Now(), "", "");
        EXPECT_EQ(FormatLogRecord("%L", &rec), tags[static_cast<size_t>(lv)]);
    }
}

TEST(DateRenderersTest, Forms) {
    struct Case {
        Time t;
        std::string d_long, d_short, e_long, e_short, t_long, t_short;
    };
    // With 999999999 nanoseconds the time still reads 23:59:59 on the 31st. The fraction is cut
    // off, not rounded up into the next day.
    const std::vector<Case> cases = {
        {Time::Date(2024, 3, 5, 0, 0, 0, 0, false), "2024-03-05", "24-03-05", "20240305", "240305",
         "00:00:00 CST", "00:00"},
        {Time::Date(2009, 12, 31, 23, 59, 59, 999999999, false), "2009-12-31", "09-12-31",
         "20091231", "091231", "23:59:59 CST", "23:59"},
        // A UTC time renders in its own zone.
        {Time::Date(2024, 3, 15, 2, 20, 30, 0, true), "2024-03-15", "24-03-15", "20240315",
         "240315", "02:20:30 UTC", "02:20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t.String());
        EXPECT_EQ(FmtLongDate(c.t), c.d_long);
        EXPECT_EQ(FmtShortDate(c.t), c.d_short);
        EXPECT_EQ(FmtELongDate(c.t), c.e_long);
        EXPECT_EQ(FmtEShortDate(c.t), c.e_short);
        EXPECT_EQ(FmtLongTime(c.t), c.t_long);
        EXPECT_EQ(FmtShortTime(c.t), c.t_short);
    }
}

TEST(DateRenderersTest, SameSecondInOtherZoneIsNotMixedUp) {
    // 10:20:30 CST and 02:20:30 UTC are the same second. Rendering the UTC copy must neither
    // change the zone used for the next local rendering nor change local itself.
    const Time local = Time::Date(2024, 3, 15, 10, 20, 30, 0, false);
    EXPECT_EQ(FmtLongTime(local), "10:20:30 CST");
    EXPECT_EQ(FmtLongTime(local.UTC()), "02:20:30 UTC");
    EXPECT_EQ(FmtLongTime(local), "10:20:30 CST");
}

TEST(LogSourceTest, QualifiedFunction) {
    struct Case {
        std::string in;
        std::string want;
    };
    // From these cases, the return type, the "static" word, the parameter list, qualifiers and any
    // "[with ...]" part are removed. "::" becomes ".", a lambda becomes "lambda", "{anonymous}" is
    // dropped, and an operator keeps its symbol, including "()".
    const std::vector<Case> cases = {
        {"void gnss::GnssRtcmAnalyzer::onRecvBuffer(const uint8_t*, size_t)",
         "gnss.GnssRtcmAnalyzer.onRecvBuffer"},
        {"gnss::A::A()", "gnss.A.A"},
        {"gnss::A::~A()", "gnss.A.~A"},
        {"void gnss::A::f(int) const", "gnss.A.f"},
        {"gnss::A::f(int) const::<lambda(int)>", "gnss.A.f.lambda"},
        {"static void gnss::A::g(T) [with T = std::__cxx11::basic_string<char>]", "gnss.A.g"},
        {"bool gnss::A::operator()(std::vector<int>)", "gnss.A.operator()"},
        {"bool gnss::A::operator<(const gnss::A&) const", "gnss.A.operator<"},
        {"void {anonymous}::anon()", "anon"},
        {"main()::<lambda()>", "main.lambda"},
        {"int main()", "main"},
        {"std::string utils::Foo<int>::name() const", "utils.Foo<int>.name"},
        {"f", "f"},  // clang 14's builtin gives the bare name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(LogQualifiedFunction(c.in), c.want);
    }
}

TEST(LogSourceTest, ModulePath) {
    // NW_SOURCE_DIR is the source root passed in by the build. Files under root/src give the
    // directories after "src", other files under the root give their path from the root, and files
    // outside the root keep their directory as it stands.
    const std::string root = NW_SOURCE_DIR;
    struct Case {
        std::string file;
        std::string want;
    };
    const std::vector<Case> cases = {
        {root + "/src/gnss/rtcm3.cpp", "gnss"},
        {root + "/src/utils/log/async/safe_logger.cpp", "utils/log/async"},
        {root + "/src/main.cpp", ""},
        {root + "/tests/proj/x_test.cpp", "tests/proj"},
        {"x.cpp", ""},
        {"/elsewhere/lib/y.cpp", "/elsewhere/lib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(LogModulePath(c.file), c.want);
    }
}

TEST(LogSourceTest, CallSiteText) {
    // This file lies outside src, so its module is "tests/utils/log". That module, the qualified
    // function name and the call line are joined into one text.
    const SourceLocation here = SourceLocation::current();
    const std::string text = LogSourceText(here);
    // The anonymous namespace around the test is left out.
    EXPECT_EQ(text, "tests/utils/log/utils.LogSourceTest_CallSiteText_Test.TestBody:" +
                        std::to_string(here.line()));
}

// A default-built SourceLocation yields empty text rather than a bare ":0".
TEST(LogSourceTest, EmptyFunctionGivesNoSource) { EXPECT_EQ(LogSourceText(SourceLocation()), ""); }

}  // namespace
}  // namespace utils
