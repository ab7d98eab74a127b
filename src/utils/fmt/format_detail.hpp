// What the printf engine's parts share: UTF-8 decoding, Go-style quoting and the float forms.
// Internal to utils/fmt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utils::fmt_detail {

inline constexpr int32_t kRuneError = 0xFFFD;
inline constexpr int32_t kMaxRune = 0x10FFFF;
// The 17th character is the one that follows "0" in a 0x/0X prefix.
inline constexpr const char* kLowerDigits = "0123456789abcdefx";
inline constexpr const char* kUpperDigits = "0123456789ABCDEFX";

// UTF-8 (utf8.cpp)

struct Rune {
    int32_t r;
    size_t width;
};

// Decodes the first character of s. Anything that is not well-formed UTF-8 (stray continuation
// byte, overlong form, surrogate, truncated sequence, beyond U+10FFFF) is one byte of RuneError,
// so every byte of the input is accounted for exactly once.
Rune DecodeRune(std::string_view s);
// A code point that UTF-8 can carry: 0..U+10FFFF without the surrogates.
bool ValidRune(int32_t r);
// Appends r in UTF-8; an invalid r as RuneError.
void AppendRune(std::string& out, int32_t r);
// Widths count characters, not bytes, so Chinese text lines up like ASCII text.
int RuneCount(std::string_view s);

// Quoting in Go's string and rune literal syntax (quote.cpp)

// s as a double-quoted literal; with ascii_only every character beyond ASCII is escaped.
void AppendQuoted(std::string& out, std::string_view s, bool ascii_only);
// r as a single-quoted literal.
void AppendQuotedRune(std::string& out, int32_t r, bool ascii_only);
// A raw `...` literal can hold s only when s has no control character other than tab, no
// backquote, no byte-order mark and only valid UTF-8.
bool CanBackquote(std::string_view s);

// Floating point in the forms of Go's strconv.AppendFloat (float_format.cpp)

// Appends v in the form of verb (b e E f F g G x X) with prec digits (-1: as few as read back
// exactly). Signs: '-' only; infinities are "+Inf"/"-Inf", not-a-number "NaN".
void AppendFloat(std::string& out, double v, int32_t verb, int prec, int bit_size);

}  // namespace utils::fmt_detail
