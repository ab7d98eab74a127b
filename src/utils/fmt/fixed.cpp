#include "utils/fmt/fixed.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace utils {

namespace {

__extension__ using U128 = unsigned __int128;

constexpr int kMaxFastPrec = 9;

// 10^0 .. 10^19.
constexpr uint64_t kPow10[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// Two decimal digits for every value below 100.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of q (1 for 0), from its bit length.
int decimalDigits(uint64_t q) {
    const auto t = static_cast<int>((std::bit_width(q | 1) * 1233) >> 12);
    return t - ((q | 1) < kPow10[t] ? 1 : 0) + 1;
}

}  // namespace

namespace {

// std::to_chars, then moved right behind spaces up to width.
std::to_chars_result toCharsPadded(char* first, char* last, double v, int prec, int width) {
    const auto r = std::to_chars(first, last, v, std::chars_format::fixed, prec);
    if (r.ec != std::errc()) return r;
    const auto n = static_cast<size_t>(r.ptr - first);
    if (width <= 0 || n >= static_cast<size_t>(width)) return r;
    const size_t pad = static_cast<size_t>(width) - n;
    if (static_cast<size_t>(last - first) < n + pad) return {last, std::errc::value_too_large};
    std::memmove(first + pad, first, n);
    std::memset(first, ' ', pad);
    return {first + n + pad, std::errc()};
}

}  // namespace

std::to_chars_result ToCharsFixed(char* first, char* last, double v, int prec, int width) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const bool neg = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7FF || prec < 0 || prec > kMaxFastPrec) {
        return toCharsPadded(first, last, v, prec, width);
    }
    // v = m * 2^e exactly; q = v * 10^prec rounded to the nearest integer, ties to even, as the
    // exact decimal expansion would be rounded.
    const uint64_t m = biased == 0 ? frac : frac | (uint64_t{1} << 52);
    const int e = biased == 0 ? -1074 : biased - 1075;
    U128 p = static_cast<U128>(m) * kPow10[prec];  // below 2^83
    uint64_t q = 0;
    if (e >= 0) {
        if (e > 10) return toCharsPadded(first, last, v, prec, width);
        p <<= e;
        if ((p >> 64) != 0) return toCharsPadded(first, last, v, prec, width);
        q = static_cast<uint64_t>(p);
    } else if (-e < 64 && (static_cast<uint64_t>(p >> 64) >> -e) == 0) {
        // The usual case, in 64-bit halves: q = p / 2^k with the remainder below 2^k.
        const int k = -e;
        const auto lo = static_cast<uint64_t>(p);
        const auto hi = static_cast<uint64_t>(p >> 64);
        q = (lo >> k) | (hi << (64 - k));
        const uint64_t rest = lo & ((uint64_t{1} << k) - 1);
        const uint64_t half = uint64_t{1} << (k - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) {
            if (q == UINT64_MAX) return toCharsPadded(first, last, v, prec, width);
            ++q;
        }
    } else if (-e < 128) {
        const int k = -e;
        U128 qq = p >> k;
        const U128 rest = p - (qq << k);
        const U128 half = static_cast<U128>(1) << (k - 1);
        if (rest > half || (rest == half && (qq & 1) != 0)) ++qq;
        if ((qq >> 64) != 0) return toCharsPadded(first, last, v, prec, width);
        q = static_cast<uint64_t>(qq);
    }
    // Below 2^-128 (and below half a unit of the last digit) v rounds to 0: q stays 0.

    // Written backwards from the end: the fraction, the point, the whole part (at least "0").
    const int n = decimalDigits(q);
    const int whole = n > prec ? n - prec : 1;
    const size_t text = static_cast<size_t>(neg) + static_cast<size_t>(whole) +
                        (prec > 0 ? 1 + static_cast<size_t>(prec) : 0);
    const size_t len = width > 0 ? std::max(text, static_cast<size_t>(width)) : text;
    if (static_cast<size_t>(last - first) < len) return {last, std::errc::value_too_large};
    if (len > text) std::memset(first, ' ', len - text);
    char* const end = first + len;
    char* o = end;
    auto pair = [&o](uint64_t r) {
        o -= 2;
        std::memcpy(o, kPairs + 2 * r, 2);
    };
    int fraction = prec;
    if (fraction % 2 != 0) {
        *--o = static_cast<char>('0' + q % 10);
        q /= 10;
        --fraction;
    }
    for (; fraction > 0; fraction -= 2) {
        pair(q % 100);
        q /= 100;
    }
    if (prec > 0) *--o = '.';
    for (; q >= 100; q /= 100) pair(q % 100);
    if (q >= 10) {
        pair(q);
    } else {
        *--o = static_cast<char>('0' + q);
    }
    if (neg) *--o = '-';
    return {end, std::errc()};
}

}  // namespace utils
