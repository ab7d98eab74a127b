// Text and number helpers: hexadecimal texts, URL unescaping, rounding, fixed-width padding, and
// number readers with Go's strconv grammar (used by the command-line flags).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "utils/fmt/error.hpp"

namespace utils {

// Two upper-case hex digits and the separator per byte (also after the last one); with
// max_count > 0 only the first max_count bytes.
std::string BufToHexStr(std::span<const uint8_t> buf, int max_count, std::string_view separator);

// The text read as hexadecimal, character by character, wrapping in 64 bits. Characters other
// than 0-9, a-f and A-F are not rejected; they give meaningless digits.
int64_t HexToInt(std::string_view text);

// Text that came from outside (a stream, a peer) made safe for a terminal and a log line: every
// control character (below 0x20 except tab, and 0x7F) is written as "\xHH", two upper-case hex
// digits; every other byte is kept. Text without control characters comes back unchanged.
std::string EscapeControlChars(std::string_view text);
// The same, appended to out.
void AppendEscapedControlChars(std::string& out, std::string_view text);

// URL percent-decoding. Mode 3 (query component) also turns "+" into a space. A "%" not followed
// by two hex digits gives the empty text and "invalid URL escape \"%zz\"".
Result<std::string> UnescapeEx(std::string_view text, int mode);

// value rounded to places decimal places, halves away from zero.
double Round64(double value, int places);

// text padded on the right to width bytes with repetitions of fill (a space when fill is
// empty); the last repetition may be cut, even inside a multi-byte character. A text at least
// width bytes long is returned whole.
std::string AddSuffixForWidth(std::string_view text, int width, std::string_view fill);
// The same, appended to out.
void AppendSuffixForWidth(std::string& out, std::string_view text, int width,
                          std::string_view fill);

// text read as a signed 32-bit decimal number (optional sign); def when it is not one.
int StrToIntDef(std::string_view text, int def);

// Outcome of the number readers below.
enum class NumError { None, Syntax, Range };

// Go's strconv.ParseInt / ParseUint. Base 0 reads a 0x, 0o, 0b or leading-0 prefix and allows
// underscores between digits; bit_size is 1..64. On a range error *out holds the nearest bound.
NumError ParseInt(std::string_view s, int base, int bit_size, int64_t* out);
NumError ParseUint(std::string_view s, int base, int bit_size, uint64_t* out);
// Go's strconv.ParseFloat(s, 64): decimal and hexadecimal forms, underscores between digits,
// "inf", "infinity" and "nan" in any case. An overflow is a range error with *out = ±Inf.
NumError ParseFloat(std::string_view s, double* out);
// Go's strconv.ParseBool: 1 t T TRUE true True, 0 f F FALSE false False.
NumError ParseBool(std::string_view s, bool* out);

}  // namespace utils
