/*
 * Checks that CompiledFormat, which parses a format once and then appends output for each argument
 * list, prints exactly what the VFormat engine prints for the same format and arguments.
 * ExpectSameAsVFormat appends both results to the same prefix, so appending rather than
 * overwriting is checked as well. The tests cross a wide set of verbs, flags, widths and
 * precisions with one value of each kind. They then try missing, extra and indexed arguments and
 * the program's own report lines, and finally exercise the typed Append and Format front end.
 */
#include "utils/fmt/compiled_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "utils/fmt/fmt.hpp"

namespace utils {
namespace {

using namespace std::literals;

// Short wrapper that keeps the value lists readable; MakeFmtArg picks the argument kind from T.
template <class T>
FmtArg A(const T& v) {
    return MakeFmtArg(v);
}

// The compiled form of `format` must print what the engine prints, for any arguments.
void ExpectSameAsVFormat(std::string_view format, const std::vector<FmtArg>& args) {
    // Both outputs start with the same text, so a form that cleared the string instead of
    // appending to it would show up as a mismatch.
    std::string want = "prefix|";
    VFormat(want, format, args);
    std::string got = "prefix|";
    CompiledFormat(format).AppendV(got, args);
    EXPECT_EQ(want, got) << "format: " << format;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kLong(300, 'x');
const std::string kChinese = "时间异常";

// One value of every kind, awkward ones for the forms done without the engine.
std::vector<FmtArg> Values() {
    // These are static so that the values outlive the returned list of arguments.
    static const std::string mixed = "a\tb%d\xff";
    static const std::vector<uint8_t> bytes = {0x00, 0xD3, 0xFF};
    static const int kNegInt = -42;
    static const char kChar = 'x';  // a char is viewed where it lies, so it must outlive the list
    // Includes the extreme integers, signed zeros, decimal near-ties such as 2.675 and 0.005, the
    // smallest subnormal, infinities, NaN, floats, empty, long and multi-byte text, a stray byte,
    // a byte vector, a duration and null pointers.
    return {
        A(0),
        A(7),
        A(-7),
        A(kNegInt),
        A(int64_t{INT64_MIN}),
        A(int64_t{INT64_MAX}),
        A(uint64_t{UINT64_MAX}),
        A(uint8_t{200}),
        A(int8_t{-128}),
        A(uint16_t{1077}),
        A(0.0),
        A(-0.0),
        A(0.125),
        A(-0.125),
        A(2.675),
        A(-2267781.2968),
        A(20403160.34235),
        A(97341038.665),
        A(0.005),
        A(-0.0049),
        A(1e300),
        A(-1e300),
        A(4.9e-324),
        A(kInf),
        A(-kInf),
        A(kNaN),
        A(1.5f),
        A(-0.1f),
        A(""sv),
        A("abc"sv),
        A(kLong),
        A(kChinese),
        A(mixed),
        A(kChar),
        A(true),
        A(nullptr),
        A(bytes),
        A(std::chrono::milliseconds(1500)),
        A(static_cast<const void*>(nullptr)),
    };
}

TEST(CompiledFormatTest, EveryVerbAndFlagAgainstTheEngine) {
    // Malformed forms are included on purpose: % at the end, unknown and non-ASCII verbs, huge
    // widths and precisions, argument indexes, and * widths with no int to take.
    const std::vector<std::string_view> formats = {
        "%d",      "%v",    "%s",   "%f",     "%.2f",    "%.4f",    "%.0f",  "%.9f",
        "%.12f",   "%F",    "%.3F", "%10.3f", "%-10.3f", "%010.3f", "%+.2f", "% .2f",
        "%#.0f",   "%.2d",  "%.0d", "%5.0d",  "%5d",     "%-5d",    "%05d",  "%-05d",
        "%0-5d",   "%+d",   "% d",  "%#v",    "%+v",     "%x",      "%X",    "%o",
        "%b",      "%c",    "%q",   "%U",     "%t",      "%e",      "%g",    "%G",
        "%p",      "%T",    "%10s", "%-10s",  "%010s",   "%.2s",    "%5.1s", "%0s",
        "%.d",     "%.",    "%5",   "%!",     "%z",      "%é",      "%999d", "%1000000000d",
        "%.1000d", "%[1]d", "%*d",  "%.*f",   "%%",      "%5%",     "%-%",
    };
    for (const std::string_view f : formats) {
        // Each format is given exactly one argument at a time, so verbs meet every kind of value.
        for (const FmtArg& a : Values()) ExpectSameAsVFormat(f, {a});
    }
}

TEST(CompiledFormatTest, MissingExtraAndReorderedArguments) {
    // Sets of zero to four arguments make the same format meet both missing and extra arguments.
    const std::vector<std::vector<FmtArg>> arg_sets = {
        {}, {A(1)}, {A(1), A("two"sv)}, {A(1), A("two"sv), A(3.5)}, {A(-3), A(4), A(5), A(6)},
    };
    const std::vector<std::string_view> formats = {
        "",      "no verbs", "100%%",    "%d %s", "%d%%%s", "[%[2]s]%[1]d", "%*d",
        "%-*d|", "%.*f",     "%d %d %d", "%",     "tail %", "%d %s %.2f",   "%v%v%v%v",
    };
    for (const std::string_view f : formats) {
        for (const auto& args : arg_sets) ExpectSameAsVFormat(f, args);
    }
}

// The formats of the report lines, with values like the stream's and some it should never carry.
TEST(CompiledFormatTest, ReportLines) {
    struct Case {
        std::string_view format;
        std::vector<FmtArg> args;
    };
    const std::string id = "/data/站点/capture.rtcm3";
    const std::vector<Case> cases = {
        {"[%s]msgid:%d, t:%s, between:%.2f",
         {A(id), A(uint16_t{1077}), A("2023-11-14 22:13:38"sv), A(97341038.665)}},
        {"[%s]msgid:%d, t:%s, between:%.2f", {A(id), A(1077), A(""sv), A(-0.005)}},
        {"[%s]msgid:%d, t:%s, between:%.2f", {A(id), A(1077), A(""sv), A(kNaN)}},
        {"[时间异常]时间相差%.2f秒, msgid:%d, buf:%s", {A(-12.345), A(1127), A("D3 00"sv)}},
        {"msgid:%d, staid:%d, tow:%d, IODS:%d, Clock Steering/External Clock:%d/%d,",
         {A(1077), A(4095), A(uint32_t{604799999}), A(7), A(3), A(-1)}},
        {"Smoothing Type(Interval):%d/%d\r\n", {A(1), A(127)}},
        {"%s(%.2d)", {A("1C"sv), A(2)}},
        {"%s(%.2d)", {A(""sv), A(32)}},
        {"G%.2d", {A(uint8_t{5})}},
        {"S%.2d", {A(120 - 100)}},
        {"未知的波长[%s][%d]", {A("R07"sv), A(31)}},
        {"[%s]不支持的msmtype:%d, sync:%d, raw:%s", {A(id), A(4095), A(1), A(kLong)}},
        {"[解码异常]字符超过31:%s", {A(kLong)}},
        {"%s%s", {A("[解码异常]"sv), A("bits 24..36 read beyond the 32 bits of the buffer"sv)}},
        {"(%.4f)", {A(-1e-5)}},
        {"%.4f", {A(2.5e17)}},
    };
    for (const Case& c : cases) ExpectSameAsVFormat(c.format, c.args);
}

TEST(CompiledFormatTest, TypedFrontEnd) {
    // Built once and reused; Append keeps the "> " already in out and adds after it.
    static const CompiledFormat kLine("[%s]msgid:%d, between:%.2f");
    std::string out = "> ";
    kLine.Append(out, "id"sv, uint16_t{1005}, -1.005);
    EXPECT_EQ(out, "> " + Sprintf("[%s]msgid:%d, between:%.2f", "id"sv, uint16_t{1005}, -1.005));
    EXPECT_EQ(kLine.Format("x"sv, 1, 2.0), "[x]msgid:1, between:2.00");
    EXPECT_EQ(kLine.Text(), "[%s]msgid:%d, between:%.2f");
    // Each %% in the text yields a single %.
    EXPECT_EQ(CompiledFormat("50%% of %d").Format(8), "50% of 8");
}

}  // namespace
}  // namespace utils
