// The compact duration text: 8h0m0s, 1.5s, 100ms, 0s.
#include <string>

#include "utils/fmt/fmt.hpp"

namespace utils {

namespace {

// Appends v / 10^prec's fraction (".5", ".25") with trailing zeros dropped and no point when
// the fraction is 0; returns v / 10^prec.
uint64_t PrependFrac(std::string& rev, uint64_t v, int prec) {
    bool print = false;
    for (int k = 0; k < prec; ++k) {
        const uint64_t digit = v % 10;
        print = print || digit != 0;
        if (print) rev += static_cast<char>('0' + digit);
        v /= 10;
    }
    if (print) rev += '.';
    return v;
}

void PrependInt(std::string& rev, uint64_t v) {
    do {
        rev += static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
}

}  // namespace

std::string DurationString(std::chrono::nanoseconds d) {
    const int64_t n = d.count();
    if (n == 0) return "0s";
    const bool neg = n < 0;
    uint64_t u = static_cast<uint64_t>(n);
    if (neg) u = 0 - u;  // also right for the most negative value

    std::string rev;  // built backwards
    constexpr uint64_t kSecond = 1000000000;
    if (u < kSecond) {
        // Below a second: one smaller unit with a fraction, like 1.5ms.
        int prec = 0;
        if (u < 1000) {
            rev = "sn";
        } else if (u < 1000000) {
            rev = "s\xb5\xc2";  // "µs", reversed bytes
            prec = 3;
        } else {
            rev = "sm";
            prec = 6;
        }
        u = PrependFrac(rev, u, prec);
        PrependInt(rev, u);
    } else {
        rev = "s";
        u = PrependFrac(rev, u, 9);
        PrependInt(rev, u % 60);  // seconds
        u /= 60;
        if (u > 0) {
            rev += 'm';
            PrependInt(rev, u % 60);
            u /= 60;
            // Hours are the largest unit: days differ in length.
            if (u > 0) {
                rev += 'h';
                PrependInt(rev, u);
            }
        }
    }
    if (neg) rev += '-';
    return std::string(rev.rbegin(), rev.rend());
}

}  // namespace utils
