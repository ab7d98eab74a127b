/*
 * Tests JSON text helpers. EscapeJsonStrSimple escapes text and repairs bad UTF-8, and
 * ToJSONValString renders each supported value kind. JSONBuilder writes "key":value members into a
 * byte buffer, while callers supply their own braces and separating commas. AddValues takes
 * alternating keys and values, drops pairs whose key is not a string, and writes commas only
 * between members added in the same call.
 */
#include "utils/text/json_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace utils {
namespace {

// Any type with a String() method is rendered through it; the embedded quote shows that such text
// is quoted but not escaped.
struct Named {
    std::string String() const { return "a\"b"; }
};

TEST(EscapeJsonStrSimple, Characters) {
    struct Case {
        std::string text;
        std::string want;
    };
    // Only the JSON short escapes are rewritten, while other control bytes and DEL pass through
    // and valid multi-byte characters stay intact. Each byte that does not belong to a valid UTF-8
    // sequence becomes its own three-byte replacement sequence. A cut two-byte prefix therefore
    // yields two replacements, and a four-byte sequence above the Unicode maximum yields four.
    const Case cases[] = {
        {"plain", "plain"},
        {"\b\t\n\f\r\"\\", "\\b\\t\\n\\f\\r\\\"\\\\"},
        {"中文/€", "中文/€"},
        {std::string("\x01\x1f\x7f", 3), std::string("\x01\x1f\x7f", 3)},
        {"a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut character
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EscapeJsonStrSimple(c.text), c.want);
    }
}

TEST(ToJSONValString, Kinds) {
    const std::string text = "x\"y";
    const Time t = Time::Date(2024, 3, 5, 7, 8, 9, 0, true);
    const Time zero;
    const char* null_text = nullptr;
    EXPECT_EQ(ToJSONValString(nullptr), "null");
    EXPECT_EQ(ToJSONValString(null_text), "null");
    EXPECT_EQ(ToJSONValString(true), "true");
    EXPECT_EQ(ToJSONValString(false), "false");
    // Floating values always print six fractional digits, as printf's %f does.
    EXPECT_EQ(ToJSONValString(1.5), "1.500000");
    EXPECT_EQ(ToJSONValString(0.1f), "0.100000");
    EXPECT_EQ(ToJSONValString(int8_t{-8}), "-8");
    EXPECT_EQ(ToJSONValString(uint8_t{200}), "200");
    EXPECT_EQ(ToJSONValString(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(ToJSONValString(UINT64_MAX), "18446744073709551615");
    // A set Time prints quoted, with no fraction or zone, while the zero Time prints as an empty
    // quoted string.
    EXPECT_EQ(ToJSONValString(t), "\"2024-03-05 07:08:09\"");
    EXPECT_EQ(ToJSONValString(zero), "\"\"");
    EXPECT_EQ(ToJSONValString(text), "\"x\\\"y\"");
    EXPECT_EQ(ToJSONValString("tab\t"), "\"tab\\t\"");
    EXPECT_EQ(ToJSONValString(Named{}), "\"a\"b\"");  // own text form: not escaped
    // Durations are quoted in seconds with the shortest fraction, so 1500 ms gives "1.5s".
    EXPECT_EQ(ToJSONValString(std::chrono::milliseconds(1500)), "\"1.5s\"");
}

TEST(JSONBuilder, AddAndAddValues) {
    JSONBuilder b;
    b.AppendStr("{");
    // The key is written without escaping, so its quote appears raw in the output.
    b.Add("a\"", 1).AppendStr(",");
    // The arguments pair up as ("n",2), (3,"skipped"), ("s","v\n"), ("t",true); the pair keyed by
    // 3 is dropped because its key is not a string.
    b.AddValues("n", 2, 3, "skipped", "s", "v\n", std::string("t"), true);
    b.AppendStr("}");
    EXPECT_EQ(b.String(), "{\"a\"\":1,\"n\":2,\"s\":\"v\\n\",\"t\":true}");
}

TEST(JSONBuilder, FirstMemberOfTheCallHasNoComma) {
    JSONBuilder b;
    // (1,2) is dropped for its non-string key, so "k" is the first member written and gets no
    // leading comma; the empty call that follows adds nothing.
    b.AddValues(1, 2, "k", nullptr);
    EXPECT_EQ(b.String(), "\"k\":null");
    b.AddValues();
    EXPECT_EQ(b.String(), "\"k\":null");
}

TEST(JSONBuilder, OddPairCountIsFatal) {
    JSONBuilder b;
    const JSONVal pairs[] = {JSONVal("k"), JSONVal(1), JSONVal("dangling")};
    try {
        // An odd-length span throws Panic before anything is written, which is why Len stays 0
        // afterwards.
        b.AddValues(std::span<const JSONVal>(pairs));
        FAIL() << "no panic";
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "kv Pairs 长度必须是双数");
    }
    EXPECT_EQ(b.Len(), 0u);
}

}  // namespace
}  // namespace utils
