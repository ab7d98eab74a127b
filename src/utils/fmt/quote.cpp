// Go's string and rune literal syntax, for %q and %#U.
#include "utils/fmt/format_detail.hpp"
#include "utils/fmt/unicode_print.hpp"

namespace utils::fmt_detail {

namespace {

void AppendEscapedRune(std::string& out, int32_t r, char quote, bool ascii_only) {
    if (r == quote || r == '\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    if (ascii_only) {
        if (r < 0x80 && fmt_detail::IsPrintRune(r)) {
            out += static_cast<char>(r);
            return;
        }
    } else if (fmt_detail::IsPrintRune(r)) {
        AppendRune(out, r);
        return;
    }
    switch (r) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\v':
            out += "\\v";
            return;
        default:
            break;
    }
    if (r < ' ' || r == 0x7F) {
        out += "\\x";
        // Here r is below 0x80, so two hex digits hold it; for example 0x01 becomes \x01.
        out += kLowerDigits[(r >> 4) & 0xF];
        out += kLowerDigits[r & 0xF];
        return;
    }
    // An invalid r becomes RuneError, so the hex digits below always spell a real code point.
    if (!ValidRune(r)) r = kRuneError;
    // Four hex digits cover the BMP and eight cover the rest; for example U+1F600 gives
    // \U0001f600.
    int shift = 12;
    if (r < 0x10000) {
        out += "\\u";
    } else {
        out += "\\U";
        shift = 28;
    }
    for (; shift >= 0; shift -= 4) out += kLowerDigits[(r >> shift) & 0xF];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const Rune d = DecodeRune(s.substr(i));
        // Only a width-1 RuneError marks a bad byte; a well-formed U+FFFD has width 3 and goes
        // through the rune path instead.
        if (d.width == 1 && d.r == kRuneError) {
            // A byte that is not part of valid UTF-8 keeps its value.
            const auto b = static_cast<uint8_t>(s[i]);
            // For example, a lone 0xFF byte prints as \xff.
            out += "\\x";
            out += kLowerDigits[b >> 4];
            out += kLowerDigits[b & 0xF];
        } else {
            AppendEscapedRune(out, d.r, '"', ascii_only);
        }
        i += d.width;
    }
    out += '"';
}

void AppendQuotedRune(std::string& out, int32_t r, bool ascii_only) {
    // Replaced here as well as in AppendEscapedRune, so the character between the quotes is
    // RuneError and not a hex form of the bad value.
    if (!ValidRune(r)) r = kRuneError;
    out += '\'';
    AppendEscapedRune(out, r, '\'', ascii_only);
    out += '\'';
}

bool CanBackquote(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const Rune d = DecodeRune(s.substr(i));
        i += d.width;
        // DecodeRune returns width above 1 only for well-formed sequences, so among multibyte
        // runes only the byte-order mark is refused.
        if (d.width > 1) {
            if (d.r == 0xFEFF) return false;
            continue;
        }
        // A width-1 RuneError means an invalid byte, which cannot appear in a raw literal.
        if (d.r == kRuneError) return false;
        if ((d.r < ' ' && d.r != '\t') || d.r == '`' || d.r == 0x7F) return false;
    }
    return true;
}

}  // namespace utils::fmt_detail
