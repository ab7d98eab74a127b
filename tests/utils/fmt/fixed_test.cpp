/*
 * Checks ToCharsFixed, a fixed-notation double formatter, byte for byte against std::to_chars with
 * chars_format::fixed, including the error code it gives when the buffer is too small. The tests
 * cover hand-picked rounding cases, every buffer size up to 16, and a seeded random sweep of bit
 * patterns and decimal ties. They also cover the optional width argument, which must pad as
 * Sprintf's %*.*f does.
 */
#include "utils/fmt/fixed.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "utils/fmt/fmt.hpp"

namespace utils {
namespace {

// What ToCharsFixed promises: the bytes and the result of std::to_chars.
void ExpectSameAsToChars(double v, int prec, size_t room = 400) {
    // The default room of 400 covers the widest case: max() has 309 integer digits, plus a sign, a
    // point and 12 decimals. Both calls get the same room, so they meet the same limit.
    std::string want(room, '\0');
    std::string got(room, '\0');
    const auto w =
        std::to_chars(want.data(), want.data() + room, v, std::chars_format::fixed, prec);
    const auto g = ToCharsFixed(got.data(), got.data() + room, v, prec);
    ASSERT_EQ(w.ec, g.ec) << "v=" << v << " prec=" << prec << " room=" << room;
    // On failure the buffer contents are unspecified, so only the error codes are compared.
    if (w.ec != std::errc()) return;
    want.resize(static_cast<size_t>(w.ptr - want.data()));
    got.resize(static_cast<size_t>(g.ptr - got.data()));
    // The raw bits identify the double exactly, which the streamed decimal may not.
    ASSERT_EQ(want, got) << "bits=" << std::bit_cast<uint64_t>(v) << " prec=" << prec;
}

TEST(ToCharsFixedTest, AwkwardValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        1.5,
        2.5,
        -2.5,  // ties at 0 digits round to even
        0.125,
        0.375,
        -0.125,
        1.005,
        2.675,
        0.045,  // ties and near-ties in binary
        0.0049999999999999,
        0.005,
        0.0051,
        -0.004,
        1e-5,
        -1e-7,
        4.9e-324,
        -4.9e-324,
        2.2250738585072014e-308,
        1e-300,
        0.1,
        0.7,
        9.9995,
        9.99949999,
        99.995,
        999999.9999995,
        20403160.3423,
        -2267781.2968,
        5009355.4941,
        107219701.397,
        83547765.133,
        49.62,
        4503599627370496.0,
        4503599627370497.0,
        9007199254740993.0,
        1e15,
        1e16,
        1e17,
        1e18,
        1.8e19,
        1e19,
        1e20,
        1e22,
        1e300,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(),
        inf,
        -inf,
        std::nan(""),
        -std::nan(""),
    };
    for (const double v : values) {
        // Precisions 0 to 12 move the rounding digit across every position the report formats use.
        for (int prec = 0; prec <= 12; ++prec) ExpectSameAsToChars(v, prec);
    }
}

TEST(ToCharsFixedTest, TooLittleRoom) {
    // Rooms from 0 to 16 cross each exact length: "-2267781.296800" needs 15 characters, "0.0010"
    // needs 6 and "12" needs 2.
    for (size_t room = 0; room <= 16; ++room) {
        ExpectSameAsToChars(-2267781.2968, 6, room);
        ExpectSameAsToChars(0.001, 4, room);
        ExpectSameAsToChars(12.0, 0, room);
    }
}

// Random bit patterns over the exponents reports meet, and decimal ties of every precision.
TEST(ToCharsFixedTest, AgreesOnRandomValues) {
    // A fixed seed makes any failure repeat on the next run.
    std::mt19937_64 rng(20261215);
    std::uniform_int_distribution<uint64_t> frac(0, (uint64_t{1} << 52) - 1);
    // Biased exponents from 963 to 1093 give magnitudes from about 2^-60 to 2^71.
    std::uniform_int_distribution<int> exp(1023 - 60, 1023 + 70);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits =
            (rng() & (uint64_t{1} << 63)) | (static_cast<uint64_t>(exp(rng)) << 52) | frac(rng);
        ExpectSameAsToChars(std::bit_cast<double>(bits), static_cast<int>(rng() % 10));
    }
    std::uniform_int_distribution<int64_t> whole(-100000000, 100000000);
    for (int i = 0; i < 100000; ++i) {
        const int prec = static_cast<int>(rng() % 7);
        // n + 0.5 units of the last digit: exact ties where binary can hold them, near ones
        // elsewhere.
        const double v = (static_cast<double>(whole(rng)) + 0.5) / std::pow(10.0, prec);
        ExpectSameAsToChars(v, prec);
        // The neighbours on both sides of each tie check that rounding switches at exactly the
        // right value.
        ExpectSameAsToChars(std::nextafter(v, 0.0), prec);
        ExpectSameAsToChars(std::nextafter(v, 1e300), prec);
    }
}

// Right-aligned in a width: what "%*.*f" prints for the finite values.
TEST(ToCharsFixedTest, Width) {
    const double values[] = {0.0, -0.0, 1.5, -2.675, 20403221.796, 110279398.686, -1e-9, 1e22};
    for (const double v : values) {
        for (int prec = 0; prec <= 10; ++prec) {
            for (int width : {0, 1, 5, 13, 14, 40}) {
                char buf[128];
                const auto r = ToCharsFixed(buf, buf + sizeof buf, v, prec, width);
                ASSERT_EQ(r.ec, std::errc());
                // Sprintf with "%*.*f" is the reference for the padding.
                EXPECT_EQ(std::string(buf, r.ptr), Sprintf("%*.*f", width, prec, v))
                    << v << " " << prec << " " << width;
            }
        }
    }
    char small[8];
    // "1.500" is only 5 characters, but padding to width 13 counts against the 8 bytes of room.
    // 1e30 fails on its 35 characters alone.
    EXPECT_EQ(ToCharsFixed(small, small + sizeof small, 1.5, 3, 13).ec, std::errc::value_too_large);
    EXPECT_EQ(ToCharsFixed(small, small + sizeof small, 1e30, 3, 13).ec,
              std::errc::value_too_large);
}

}  // namespace
}  // namespace utils
