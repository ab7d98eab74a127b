#include "utils/fmt/fixed.hpp"

#include <cstdint>
#include <cstring>
#include <system_error>

namespace utils {

namespace {

__extension__ using U128 = unsigned __int128;

constexpr int kMaxFastPrec = 9;
constexpr uint64_t kPow10[kMaxFastPrec + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
};

// Two decimal digits per step, most significant first; the count of digits written to out.
int writeDecimal(char* out, uint64_t q) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char tmp[20];
    char* p = tmp + sizeof tmp;
    while (q >= 100) {
        const auto r = static_cast<size_t>(q % 100);
        q /= 100;
        p -= 2;
        std::memcpy(p, kPairs + 2 * r, 2);
    }
    if (q >= 10) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * q, 2);
    } else {
        *--p = static_cast<char>('0' + q);
    }
    const auto n = static_cast<int>(tmp + sizeof tmp - p);
    std::memcpy(out, p, static_cast<size_t>(n));
    return n;
}

}  // namespace

std::to_chars_result ToCharsFixed(char* first, char* last, double v, int prec) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const bool neg = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7FF || prec < 0 || prec > kMaxFastPrec) {
        return std::to_chars(first, last, v, std::chars_format::fixed, prec);
    }
    // v = m * 2^e exactly; q = v * 10^prec rounded to the nearest integer, ties to even, as the
    // exact decimal expansion would be rounded.
    const uint64_t m = biased == 0 ? frac : frac | (uint64_t{1} << 52);
    const int e = biased == 0 ? -1074 : biased - 1075;
    U128 p = static_cast<U128>(m) * kPow10[prec];  // below 2^83
    uint64_t q = 0;
    if (e >= 0) {
        if (e > 10) return std::to_chars(first, last, v, std::chars_format::fixed, prec);
        p <<= e;
        if ((p >> 64) != 0) return std::to_chars(first, last, v, std::chars_format::fixed, prec);
        q = static_cast<uint64_t>(p);
    } else if (-e < 128) {
        const int k = -e;
        U128 qq = p >> k;
        const U128 rest = p - (qq << k);
        const U128 half = static_cast<U128>(1) << (k - 1);
        if (rest > half || (rest == half && (qq & 1) != 0)) ++qq;
        if ((qq >> 64) != 0) return std::to_chars(first, last, v, std::chars_format::fixed, prec);
        q = static_cast<uint64_t>(qq);
    }
    // Below 2^-128 (and below half a unit of the last digit) v rounds to 0: q stays 0.

    char digits[24];
    int n = writeDecimal(digits, q);
    const int whole = n > prec ? n - prec : 1;  // digits before the point, at least "0"
    const size_t len = static_cast<size_t>(neg) + static_cast<size_t>(whole) +
                       (prec > 0 ? 1 + static_cast<size_t>(prec) : 0);
    if (static_cast<size_t>(last - first) < len) return {last, std::errc::value_too_large};
    char* o = first;
    if (neg) *o++ = '-';
    if (n <= prec) {
        // 0.00ddd: the leading zeros of the fraction.
        *o++ = '0';
        *o++ = '.';
        std::memset(o, '0', static_cast<size_t>(prec - n));
        o += prec - n;
        std::memcpy(o, digits, static_cast<size_t>(n));
        o += n;
        return {o, std::errc()};
    }
    std::memcpy(o, digits, static_cast<size_t>(whole));
    o += whole;
    if (prec > 0) {
        *o++ = '.';
        std::memcpy(o, digits + whole, static_cast<size_t>(prec));
        o += prec;
    }
    return {o, std::errc()};
}

}  // namespace utils
