// The "printable" test that %q and %#U apply to a code point.
#pragma once

#include <cstdint>

namespace utils::fmt_detail {

// True for letters, marks, numbers, punctuation, symbols (Unicode 13.0 general categories L, M,
// N, P, S) and the ASCII space; false for controls, other spaces, format characters, surrogates,
// private use, unassigned code points and anything outside 0..0x10FFFF.
bool IsPrintRune(int32_t r);

}  // namespace utils::fmt_detail
