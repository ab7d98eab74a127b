// The logging interface itself: level tags, level operators, the message rules and the fallback
// logger's line on standard error.
#include "utils/log/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace utils {
namespace {

// Levels outside 0..7, such as 8 or -1, have an empty tag.
TEST(Log, LevelTagsAndOperators) {
    const char* tags[] = {"LV0", "LV1", "DEBG", "TRAC", "INFO", "WARN", "EROR", "LogLV7"};
    for (int lv = 0; lv < 8; ++lv) EXPECT_EQ(LogLevelTag(lv), tags[lv]);
    EXPECT_EQ(LogLevelTag(8), "");
    EXPECT_EQ(LogLevelTag(-1), "");

    struct Case {
        LogOp op;
        LogLevel rec, thr;
        bool pass;
    };
    // The LT cases with 4 against 4 and 3 against 4 both pass, so LogOpLT lets levels up to and
    // including the threshold through. LogOpAll and the unknown operator 9 pass every level.
    const Case cases[] = {
        {LogOpAll, 0, 7, true}, {LogOpEQ, 4, 4, true},  {LogOpEQ, 5, 4, false},
        {LogOpGE, 5, 4, true},  {LogOpGE, 3, 4, false}, {LogOpLT, 4, 4, true},
        {LogOpLT, 3, 4, true},  {LogOpLT, 5, 4, false}, {9, 0, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.op) << " " << c.rec << " " << c.thr);
        EXPECT_EQ(LogOpPass(c.op, c.rec, c.thr), c.pass);
    }
}

TEST(Log, MessageRules) {
    const FmtArg nums[] = {MakeFmtArg(1), MakeFmtArg(2)};
    const FmtArg texts[] = {MakeFmtArg("a"), MakeFmtArg("b")};
    const FmtArg mixed[] = {MakeFmtArg("a"), MakeFmtArg(2)};
    // The cases put a space between two numbers and none next to a text: "1 2", "ab", "a2".
    EXPECT_EQ(LogMessageText(LogCall::Err, {}, nums), "1 2");
    EXPECT_EQ(LogMessageText(LogCall::Err, {}, texts), "ab");
    EXPECT_EQ(LogMessageText(LogCall::Warn, {}, mixed), "a2");
    // A format is always substituted by the fallback rule, also without values.
    EXPECT_EQ(LogMessageText(LogCall::Infof, "100%% %d", nums), "100% 1%!(EXTRA int32=2)");
    EXPECT_EQ(LogMessageText(LogCall::Infof, "50%%", {}), "50%");
    // A finished text is never substituted.
    EXPECT_EQ(LogMessageText(LogCall::InfoText, "50%% %d", {}), "50%% %d");
    EXPECT_EQ(LogCallLevel(LogCall::InfoText), LevelInfo);
}

// Runs fn with standard error sent to a file and returns what was written.
template <class F>
std::string captureStderr(F fn) {
    // mkstemp replaces the X characters in place and returns an open descriptor. path therefore
    // names the created file, which is read back and unlinked at the end.
    char path[] = "/tmp/nw_log_test_XXXXXX";
    const int fd = mkstemp(path);
    // Flushing before the swap keeps earlier buffered output out of the file. The flush after fn
    // pushes fn's buffered output into the file before fd 2 is restored.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(fd, 2);
    fn();
    std::fflush(stderr);
    // Puts the original standard error back from the duplicate saved earlier.
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(path);
    return ss.str();
}

TEST(Log, DefaultLoggerWritesOneStampedLinePerReport) {
    // Passing nullptr installs the fallback logger, which writes one line per call to standard
    // error.
    SetGlobalLogger(nullptr);  // the fallback logger
    int line = 0;
    const std::string out = captureStderr([&] {
        auto lg = GlobalLogger();
        // Records the line of the Infof call. The first output line must carry it zero-padded to
        // four digits, which is how src is built with "%.4d".
        line = __LINE__ + 1;
        lg->Infof("value %d", 42);
        lg->Warn("x", 1, 2);
        lg->Warnf("w");
        lg->Errf("e%s", "!");
        lg->DebugTypef("TEST", "d");
        lg->Err(1, 2);
        // A finished text is never substituted, so "%d" and "%%" must appear unchanged in the
        // output.
        lg->InfoText("load 100%d %s%%");
    });
    const std::string src = Sprintf("[log_test.cpp:%.4d]", line);
    // Matches the "YYYY/MM/DD HH:MM:SS " stamp that opens each line.
    const std::string d = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
    std::istringstream lines(out);
    std::string l;
    // The tags differ by call: Warn gives "[Warn]" but Warnf gives "[warn]". DebugTypef prints
    // "[debug]" without its type string.
    const std::string expected[] = {
        "[info]value 42",        "[Warn]x1 2", "[warn]w", "[err]e!", "[debug]d", "[err]1 2",
        "[info]load 100%d %s%%",
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(std::getline(lines, l));
        EXPECT_TRUE(std::regex_match(
            l, std::regex(d + R"(\[log_test\.cpp:\d{4}\])" +
                          std::regex_replace(expected[i], std::regex(R"([\[\]!])"), R"(\$&)"))))
            << l;
        if (i == 0) {
            EXPECT_NE(l.find(src), std::string::npos) << l;
        }
    }
    // Exactly seven lines, one per call.
    EXPECT_FALSE(std::getline(lines, l));
}

}  // namespace
}  // namespace utils
