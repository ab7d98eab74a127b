// 64-bit sums, differences and products held at the nearest end of the range instead of
// overflowing: times far from now (the zero time, a corrupt week number) must give an extreme
// but ordered answer, never a wrapped one.
#pragma once

#include <cstdint>
#include <limits>

namespace utils {

inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return r;
}

inline int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return r;
}

inline int64_t SaturatingMul(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                                  : std::numeric_limits<int64_t>::max();
    }
    return r;
}

}  // namespace utils
