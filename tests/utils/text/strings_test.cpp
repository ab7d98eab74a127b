/*
 * Tests the string and number helpers: hex dumps, escaping of control characters, lenient hex
 * conversion, URL unescaping and rounding. The Go-style ParseInt, ParseUint, ParseFloat and
 * ParseBool return a NumError code and write their result through an out pointer. Each table
 * traces edge cases such as overflow, underscores, prefixes and signs to the exact value and error
 * expected.
 */
#include "utils/text/strings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace utils {
namespace {

TEST(BufToHexStr, Forms) {
    const std::vector<uint8_t> two = {0x01, 0xAB};
    const std::vector<uint8_t> three = {0x01, 0xAB, 0xFF};
    // Bytes print as two uppercase hex digits, each followed by the separator, the last included.
    // A count of 0 or less takes the whole buffer, 2 takes the first two bytes, and a count beyond
    // the size is capped.
    EXPECT_EQ(BufToHexStr(two, 0, " "), "01 AB ");
    EXPECT_EQ(BufToHexStr(two, 0, ""), "01AB");
    EXPECT_EQ(BufToHexStr(three, 2, " "), "01 AB ");
    EXPECT_EQ(BufToHexStr(three, 5, ","), "01,AB,FF,");
    EXPECT_EQ(BufToHexStr(three, -1, ""), "01ABFF");
    EXPECT_EQ(BufToHexStr({}, 0, " "), "");
}

TEST(EscapeControlChars, OnlyControlCharactersChange) {
    EXPECT_EQ(utils::EscapeControlChars(""), "");
    EXPECT_EQ(utils::EscapeControlChars("TRM55971.00     NONE\t~é\\x"),
              "TRM55971.00     NONE\t~é\\x");
    // Bytes below 0x20 except tab, and DEL, become \xHH in uppercase. Backslash and bytes from
    // 0x80 up are left as they are.
    EXPECT_EQ(utils::EscapeControlChars(std::string("\0\x1B[2J\r\n\x7F\x80", 9)),
              "\\x00\\x1B[2J\\x0D\\x0A\\x7F\x80");
}

TEST(HexToInt, Digits) {
    struct Case {
        const char* text;
        int64_t want;
    };
    // Each character adds 4 bits with no checks, so more than 16 digits wrap and a letter past F
    // still maps by its offset from 'A'.
    const Case cases[] = {
        {"4F", 79},
        {"4f", 79},
        {"", 0},
        {"ffffffffffffffff", -1},
        {"10000000000000001", 1},  // wraps in 64 bits
        {"G", 16},                 // not rejected: 'G' - 'A' + 10
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexToInt(c.text), c.want);
    }
}

TEST(UnescapeEx, Decoding) {
    struct Case {
        const char* text;
        int mode;
        const char* want;
        const char* err;
    };
    // Mode 1 keeps '+' while mode 3 turns it into a space, and hex digits may be either case. On
    // error the value is empty, and the message quotes the first bad escape, cut short when the
    // text ends.
    const Case cases[] = {
        {"a%2Fb+c", 3, "a/b c", ""},
        {"a+b", 1, "a+b", ""},
        {"a+b", 3, "a b", ""},
        {"%e4%B8%AD", 1, "中", ""},
        {"plain", 3, "plain", ""},
        {"100%", 3, "", "invalid URL escape \"%\""},
        {"%4", 3, "", "invalid URL escape \"%4\""},
        {"x%zz1", 3, "", "invalid URL escape \"%zz\""},
        {"ok%41%g0", 3, "", "invalid URL escape \"%g0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Result<std::string> r = UnescapeEx(c.text, c.mode);
        EXPECT_EQ(r.value, c.want);
        EXPECT_EQ(r.err.Message(), c.err);
    }
}

TEST(Round64, HalvesAwayFromZero) {
    struct Case {
        double v;
        int places;
        double want;
    };
    // Halves round away from zero, and negative places round to tens or hundreds, so 1250 at -2
    // gives 1300.
    const Case cases[] = {
        {2.5, 0, 3},      {-2.5, 0, -3},           {1.25, 1, 1.3},   {2.4, 0, 2},
        {-1.25, 1, -1.3}, {1234.5678, 2, 1234.57}, {1250, -2, 1300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + "/" + std::to_string(c.places));
        EXPECT_DOUBLE_EQ(Round64(c.v, c.places), c.want);
    }
}

TEST(StrToIntDef, SignedDecimal32) {
    struct Case {
        const char* text;
        int want;
    };
    // Only an optional sign followed by decimal digits that fit a 32-bit int is accepted.
    // Overflow, spaces, prefixes, underscores and trailing letters all return the default.
    const Case cases[] = {
        {"1", 1},           {"-42", -42},
        {"+7", 7},          {"2147483647", 2147483647},
        {"2147483648", -9}, {"-2147483648", -2147483647 - 1},
        {"", -9},           {"0x10", -9},
        {"1_000", -9},      {" 1", -9},
        {"1a", -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToIntDef(c.text, -9), c.want);
    }
}

TEST(ParseInt, GoGrammar) {
    struct Case {
        const char* text;
        int base, bits;
        NumError err;
        int64_t want;
    };
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    // Base 0 reads the 0x, 0o and 0b prefixes and treats a leading 0 as octal, so "08" fails.
    // Underscores are allowed only with base 0, and only between digits or after a prefix. A
    // syntax error stores 0, while overflow stores the limit for the bit size. An overlong digit
    // run followed by junk reports Range, not Syntax.
    const Case cases[] = {
        {"1077", 0, 64, NumError::None, 1077},
        {"0x435", 0, 64, NumError::None, 1077},
        {"0X435", 0, 64, NumError::None, 1077},
        {"0o17", 0, 64, NumError::None, 15},
        {"017", 0, 64, NumError::None, 15},
        {"0b101", 0, 64, NumError::None, 5},
        {"-0b101", 0, 64, NumError::None, -5},
        {"+12", 0, 64, NumError::None, 12},
        {"0", 0, 64, NumError::None, 0},
        {"1_000_000", 0, 64, NumError::None, 1000000},
        {"0x_1f", 0, 64, NumError::None, 31},
        {"1__0", 0, 64, NumError::Syntax, 0},
        {"_1", 0, 64, NumError::Syntax, 0},
        {"1_", 0, 64, NumError::Syntax, 0},
        {"1_0", 10, 64, NumError::Syntax, 0},
        {"0x", 0, 64, NumError::Syntax, 0},
        {"08", 0, 64, NumError::Syntax, 0},
        {"", 0, 64, NumError::Syntax, 0},
        {"-", 0, 64, NumError::Syntax, 0},
        {"--1", 0, 64, NumError::Syntax, 0},
        {"12a", 0, 64, NumError::Syntax, 0},
        {" 1", 0, 64, NumError::Syntax, 0},
        {"9223372036854775807", 0, 64, NumError::None, max},
        {"9223372036854775808", 0, 64, NumError::Range, max},
        {"-9223372036854775808", 0, 64, NumError::None, min},
        {"-9223372036854775809", 0, 64, NumError::Range, min},
        {"99999999999999999999x", 0, 64, NumError::Range, max},
        {"2147483648", 10, 32, NumError::Range, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // v starts at -1, so each case shows that the output is always written, even on error.
        int64_t v = -1;
        EXPECT_EQ(ParseInt(c.text, c.base, c.bits, &v), c.err);
        EXPECT_EQ(v, c.want);
    }
}

TEST(ParseUint, GoGrammar) {
    struct Case {
        const char* text;
        NumError err;
        uint64_t want;
    };
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Any sign, '+' included, is a syntax error for unsigned parsing, as is a digit outside the
    // prefix's base.
    const Case cases[] = {
        {"18446744073709551615", NumError::None, max},
        {"0xffff_ffff_ffff_ffff", NumError::None, max},
        {"18446744073709551616", NumError::Range, max},
        {"-1", NumError::Syntax, 0},
        {"+1", NumError::Syntax, 0},
        {"0b2", NumError::Syntax, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t v = 1;
        EXPECT_EQ(ParseUint(c.text, 0, 64, &v), c.err);
        EXPECT_EQ(v, c.want);
    }
}

TEST(ParseFloat, GoGrammar) {
    struct Case {
        const char* text;
        NumError err;
        double want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Digits may be missing on one side of the point, and a hex float needs a p exponent, so "0x1"
    // fails. Inf and infinity match in any case. Overflow reports Range and stores infinity, while
    // underflow gives 0 with no error. A signed nan is rejected.
    const Case cases[] = {
        {"1.5", NumError::None, 1.5},        {"-2", NumError::None, -2},
        {"+.5", NumError::None, 0.5},        {"5.", NumError::None, 5},
        {"1e3", NumError::None, 1000},       {"1E-2", NumError::None, 0.01},
        {"1_000.5", NumError::None, 1000.5}, {"0x1p4", NumError::None, 16},
        {"0x1.8p1", NumError::None, 3},      {"Inf", NumError::None, inf},
        {"-infinity", NumError::None, -inf}, {"1e400", NumError::Range, inf},
        {"1e-400", NumError::None, 0},       {"", NumError::Syntax, 0},
        {".", NumError::Syntax, 0},          {"1e", NumError::Syntax, 0},
        {"0x1", NumError::Syntax, 0},        {"1.2.3", NumError::Syntax, 0},
        {" 1", NumError::Syntax, 0},         {"1__0", NumError::Syntax, 0},
        {"infx", NumError::Syntax, 0},       {"+nan", NumError::Syntax, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        EXPECT_EQ(ParseFloat(c.text, &v), c.err);
        // The stored value is not checked after a syntax error.
        if (c.err != NumError::Syntax) {
            EXPECT_EQ(v, c.want);
        }
    }
    double v = 0;
    EXPECT_EQ(ParseFloat("NaN", &v), NumError::None);
    EXPECT_TRUE(std::isnan(v));
}

TEST(ParseBool, Words) {
    // Only these exact spellings are accepted; mixed case such as "tRUE" is rejected along with
    // words like "yes".
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
        SCOPED_TRACE(t);
        bool v = false;
        EXPECT_EQ(ParseBool(t, &v), NumError::None);
        EXPECT_TRUE(v);
    }
    for (const char* t : {"0", "f", "F", "FALSE", "false", "False"}) {
        SCOPED_TRACE(t);
        bool v = true;
        EXPECT_EQ(ParseBool(t, &v), NumError::None);
        EXPECT_FALSE(v);
    }
    for (const char* t : {"", "yes", "tRUE", "2"}) {
        SCOPED_TRACE(t);
        bool v = true;
        EXPECT_EQ(ParseBool(t, &v), NumError::Syntax);
    }
}

}  // namespace
}  // namespace utils
