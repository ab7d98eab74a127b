// Decimal text of a double with a fixed number of fraction digits ("%.3f"), the form report
// columns are made of. std::to_chars takes a general multi-precision road for every such call;
// the values a report prints (ranges, phases, signal strengths, coordinates) are small enough for
// one 128-bit product, which gives the same correctly rounded digits many times faster.
#pragma once

#include <charconv>

namespace utils {

// Writes v with `prec` digits after the point into [first, last): the very bytes of
// std::to_chars(first, last, v, std::chars_format::fixed, prec), result included. With a width,
// the text is right-aligned in that many characters with spaces first, as "%13.3f" has it.
std::to_chars_result ToCharsFixed(char* first, char* last, double v, int prec, int width = 0);

}  // namespace utils
