/*
 * Tests BytesBuilder, an append-only byte buffer, and AddSuffixForWidth, whose padding rule
 * AppendFixedStr shares. String() must return an independent copy that later appends, Reset and
 * moves leave unchanged. Write and WriteString must report byte counts, and Appendf must follow
 * printf formatting.
 */
#include "utils/text/bytes_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "utils/text/strings.hpp"

namespace utils {
namespace {

// The builder is move-only, so these assertions break the build if a copy constructor or copy
// assignment is added.
static_assert(!std::is_copy_constructible_v<BytesBuilder>);
static_assert(!std::is_copy_assignable_v<BytesBuilder>);

TEST(BytesBuilder, EmptyAndReset) {
    BytesBuilder b;
    EXPECT_EQ(b.Len(), 0u);
    EXPECT_EQ(b.String(), "");
    b.AppendStr("abc");
    const std::string before = b.String();
    b.Reset();
    EXPECT_EQ(b.Len(), 0u);
    EXPECT_EQ(b.String(), "");
    // before was taken ahead of Reset and still reads "abc", so String() hands back its own string
    // rather than a view into the buffer.
    EXPECT_EQ(before, "abc");
    b.AppendStr("x");
    EXPECT_EQ(b.String(), "x");
}

TEST(BytesBuilder, WritesAppendInOrder) {
    BytesBuilder b;
    const std::vector<uint8_t> raw = {0x41, 0x00, 0x42};
    Result<size_t> w = b.Write(raw);
    EXPECT_EQ(w.value, 3u);
    EXPECT_TRUE(w.ok());
    Result<size_t> ws = b.WriteString("中");
    EXPECT_EQ(ws.value, 3u);
    EXPECT_TRUE(ws.ok());
    // WriteByte's result tests false when the write succeeds, so it reads as an error value, not a
    // success flag.
    EXPECT_FALSE(b.WriteByte('\t'));
    b.AppendStr("|");
    // %.2f of 1.005 prints 1.00 because the stored double lies just below 1.005, and %.2d pads 3
    // to 03.
    b.Appendf("%d-%.2f-%s-%.2d", 7, 1.005, "x", 3);
    // An empty fill pads with spaces, so "ab" at width 4 gains two spaces.
    b.AppendFixedStr("ab", 4, "");
    b.AppendStr("|");
    EXPECT_EQ(b.String(), std::string("A\0B", 3) + "中\t|7-1.00-x-03ab  |");
    EXPECT_EQ(b.Len(), b.String().size());
    EXPECT_EQ(b.View(), b.String());
}

TEST(BytesBuilder, TextTakenEarlierNeverChanges) {
    BytesBuilder b;
    b.AppendStr("first");
    const std::string s = b.String();
    for (int i = 0; i < 1000; ++i) b.AppendStr("more");
    EXPECT_EQ(s, "first");
    b.Reset();
    EXPECT_EQ(s, "first");
}

TEST(BytesBuilder, MoveHandsTheBytesOver) {
    BytesBuilder a;
    a.AppendStr("abc");
    BytesBuilder b(std::move(a));
    EXPECT_EQ(b.String(), "abc");
    // After a move the source is empty but still usable, as the following append shows.
    EXPECT_EQ(a.Len(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
    a.AppendStr("new");
    EXPECT_EQ(a.String(), "new");
    b = std::move(a);
    EXPECT_EQ(b.String(), "new");
}

TEST(AddSuffixForWidth, Rules) {
    struct Case {
        const char* text;
        int width;
        const char* fill;
        const char* want;
    };
    // Width counts bytes. Shorter text is extended by repeating fill and cutting the last copy, so
    // "a" at 6 with "xyz" gains "xyzxy". A width at or below the text's length, even a negative
    // one, leaves the text unchanged.
    const Case cases[] = {
        {"123456789", 14, " ", "123456789     "},
        {"abcd", 10, "", "abcd      "},
        {"abcd", 4, "-", "abcd"},
        {"abcdef", 4, "-", "abcdef"},
        {"a", 4, "ab", "aaba"},
        {"a", 6, "xyz", "axyzxy"},
        {"", 3, "*", "***"},
        {"a", -2, "*", "a"},
        // Widths count bytes, and a multi-byte fill may be cut inside a character.
        {"中", 4, "中", "中\xE4"},
    };
    // Each case runs through both the free function and AppendFixedStr after a "<" prefix, so the
    // two must agree and the prefix must not count toward the width.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + "/" + std::to_string(c.width) + "/" + c.fill);
        EXPECT_EQ(AddSuffixForWidth(c.text, c.width, c.fill), c.want);
        BytesBuilder b;
        b.AppendStr("<");
        b.AppendFixedStr(c.text, c.width, c.fill);
        EXPECT_EQ(b.String(), std::string("<") + c.want);
    }
}

}  // namespace
}  // namespace utils
