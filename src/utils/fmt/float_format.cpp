// The forms of Go's strconv.AppendFloat, built on std::to_chars.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>

#include "utils/fmt/fixed.hpp"
#include "utils/fmt/format_detail.hpp"

namespace utils::fmt_detail {

namespace {

struct FloatBits {
    bool neg;
    uint64_t mant;  // with the implicit leading bit for normal numbers
    int exp;        // unbiased: value = mant * 2^(exp - mant_bits)
    int mant_bits;
};

FloatBits DecomposeFloat(double v, int bit_size) {
    uint64_t bits = 0;
    int mant_bits = 52;
    int exp_bits = 11;
    int bias = -1023;
    if (bit_size == 32) {
        const auto f = static_cast<float>(v);
        uint32_t b32 = 0;
        std::memcpy(&b32, &f, sizeof b32);
        bits = b32;
        mant_bits = 23;
        exp_bits = 8;
        bias = -127;
    } else {
        std::memcpy(&bits, &v, sizeof bits);
    }
    FloatBits fb{};
    fb.mant_bits = mant_bits;
    fb.neg = (bits >> (exp_bits + mant_bits)) != 0;
    fb.exp = static_cast<int>((bits >> mant_bits) & ((uint64_t{1} << exp_bits) - 1));
    fb.mant = bits & ((uint64_t{1} << mant_bits) - 1);
    if (fb.exp == 0) {
        fb.exp = 1;  // subnormal
    } else {
        fb.mant |= uint64_t{1} << mant_bits;
    }
    fb.exp += bias;
    return fb;
}

// %b: -ddddp±ddd, the mantissa and the power of two as decimal integers.
void AppendFloatB(std::string& out, const FloatBits& fb) {
    if (fb.neg) out += '-';
    out += std::to_string(fb.mant);
    out += 'p';
    const int exp = fb.exp - fb.mant_bits;
    if (exp >= 0) out += '+';
    out += std::to_string(exp);
}

// %x: -0x1.hhhhp±dd, a precision below 0 giving as many hex digits as needed.
void AppendFloatX(std::string& out, FloatBits fb, int prec, char verb) {
    uint64_t mant = fb.mant;
    int exp = fb.exp;
    if (mant == 0) exp = 0;
    // Move the leading 1 (if any) to bit 60.
    mant <<= 60 - fb.mant_bits;
    while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
        mant <<= 1;
        --exp;
    }
    if (prec >= 0 && prec < 15) {
        const auto shift = static_cast<unsigned>(prec * 4);
        const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
        mant >>= 60 - shift;
        if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;  // round half to even
        mant <<= 60 - shift;
        if ((mant & (uint64_t{1} << 61)) != 0) {
            mant >>= 1;
            ++exp;
        }
    }
    const char* hex = verb == 'X' ? kUpperDigits : kLowerDigits;
    if (fb.neg) out += '-';
    out += '0';
    out += verb;
    out += static_cast<char>('0' + ((mant >> 60) & 1));
    mant <<= 4;
    if (prec < 0 && mant != 0) {
        out += '.';
        while (mant != 0) {
            out += hex[(mant >> 60) & 15];
            mant <<= 4;
        }
    } else if (prec > 0) {
        out += '.';
        for (int i = 0; i < prec; ++i) {
            out += hex[(mant >> 60) & 15];
            mant <<= 4;
        }
    }
    out += verb == 'X' ? 'P' : 'p';
    if (exp < 0) {
        out += '-';
        exp = -exp;
    } else {
        out += '+';
    }
    if (exp < 10) out += '0';  // at least two exponent digits
    out += std::to_string(exp);
}

// Runs std::to_chars (ToCharsFixed for the fixed form with a precision), on the stack when the
// text is short (the usual case), else straight into out, with room for any double at the given
// precision.
template <class F, class... Opt>
void AppendToChars(std::string& out, F v, int prec, Opt... opt) {
    auto run = [&](char* first, char* last) {
        if constexpr (sizeof...(Opt) == 2 && std::is_same_v<F, double>) {
            const auto [form, p] = std::tuple(opt...);
            if (form == std::chars_format::fixed) return ToCharsFixed(first, last, v, p);
        }
        return std::to_chars(first, last, v, opt...);
    };
    char small[64];
    const auto res = run(small, small + sizeof small);
    if (res.ec == std::errc()) {
        out.append(small, res.ptr);
        return;
    }
    const size_t at = out.size();
    out.resize(at + 400 + static_cast<size_t>(std::max(prec, 0)));
    const auto res2 = run(out.data() + at, out.data() + out.size());
    out.resize(static_cast<size_t>(res2.ptr - out.data()));
}

// Shortest text that reads back as the same value of the given size.
void AppendShortest(std::string& out, double v, int bit_size, std::chars_format form) {
    if (bit_size == 32) {
        AppendToChars(out, static_cast<float>(v), 0, form);
    } else {
        AppendToChars(out, v, 0, form);
    }
}

void UpperExponent(std::string& out, size_t from) {
    for (size_t i = from; i < out.size(); ++i) {
        if (out[i] == 'e') out[i] = 'E';
    }
}

}  // namespace

void AppendFloat(std::string& out, double v, int32_t verb, int prec, int bit_size) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    const size_t start = out.size();
    switch (verb) {
        case 'b':
            AppendFloatB(out, DecomposeFloat(v, bit_size));
            return;
        case 'x':
        case 'X':
            AppendFloatX(out, DecomposeFloat(v, bit_size), prec, static_cast<char>(verb));
            return;
        case 'e':
        case 'E':
            if (prec < 0) {
                AppendShortest(out, v, bit_size, std::chars_format::scientific);
            } else {
                AppendToChars(out, v, prec, std::chars_format::scientific, prec);
            }
            break;
        case 'f':
        case 'F':
            if (prec < 0) {
                AppendShortest(out, v, bit_size, std::chars_format::fixed);
            } else {
                AppendToChars(out, v, prec, std::chars_format::fixed, prec);
            }
            break;
        default:  // g, G
            if (prec < 0) {
                // The shortest digits, in exponent form when the decimal exponent is below -4
                // or from 6 up.
                const size_t at = out.size();
                AppendShortest(out, v, bit_size, std::chars_format::scientific);
                const std::string_view sci(out.data() + at, out.size() - at);
                const size_t e = sci.find('e');
                int exp = 0;
                std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1),
                                sci.data() + sci.size(), exp);
                if (exp >= -4 && exp < 6) {
                    out.resize(at);
                    AppendShortest(out, v, bit_size, std::chars_format::fixed);
                }
            } else {
                AppendToChars(out, v, prec, std::chars_format::general, prec == 0 ? 1 : prec);
            }
            break;
    }
    if (verb == 'E' || verb == 'G') UpperExponent(out, start);
}

}  // namespace utils::fmt_detail
