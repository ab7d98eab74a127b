// UTF-8 decoding and encoding with Go's rules for ill-formed input.
#include "utils/fmt/format_detail.hpp"

namespace utils::fmt_detail {

// The lead byte sets the length and the payload bits; lo and hi narrow only the first continuation
// byte, which rules out overlong forms, surrogates and code points above U+10FFFF. Empty input
// returns width 0.
Rune DecodeRune(std::string_view s) {
    if (s.empty()) return {kRuneError, 0};
    const auto b0 = static_cast<uint8_t>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    size_t n = 0;
    int32_t r = 0;
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        r = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        r = b0 & 0x0F;
        // With E0, a second byte of 80..9F would encode a value below U+0800.
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        r = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        // This branch takes bytes 80..C1 (continuation bytes and the overlong lead bytes C0/C1)
        // and F5..FF.
        return {kRuneError, 1};
    }
    // A truncated sequence consumes only its lead byte, so the bytes after it are decoded on their
    // own.
    if (s.size() < n) return {kRuneError, 1};
    for (size_t i = 1; i < n; ++i) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b < lo || b > hi) return {kRuneError, 1};
        // Every continuation byte after the first may take the full range 80..BF.
        lo = 0x80;
        hi = 0xBF;
        // For example, E2 82 AC gives r = 2, then 130, then 130<<6 | 0x2C = 0x20AC.
        r = (r << 6) | (b & 0x3F);
    }
    return {r, n};
}

bool ValidRune(int32_t r) { return r >= 0 && r <= kMaxRune && (r < 0xD800 || r > 0xDFFF); }

void AppendRune(std::string& out, int32_t r) {
    if (!ValidRune(r)) r = kRuneError;
    const auto u = static_cast<uint32_t>(r);
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

int RuneCount(std::string_view s) {
    int n = 0;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        // ASCII skips decoding. Each invalid byte counts as one character, because DecodeRune
        // gives it width 1.
        i += b < 0x80 ? 1 : DecodeRune(s.substr(i)).width;
        ++n;
    }
    return n;
}

}  // namespace utils::fmt_detail
