/*
 * Text and number helpers. The hex, escape and padding functions build their output in one pass,
 * and UnescapeEx checks every escape before it writes anything. ParseInt strips the sign, lets
 * ParseUint read prefixes and digits, then checks the signed bound. ParseFloat checks Go's grammar
 * itself and leaves the conversion to strtod on a copy without underscores. UnderscoreOK is the
 * final check wherever underscores were skipped.
 */
#include "utils/text/strings.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace utils {

namespace {

// -1 marks a non-hex character; callers use it as the validity test.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Setting bit 0x20 lowercases ASCII letters and leaves digits unchanged; other bytes may change
// too, but none lands in a..z, so comparisons with letters stay exact.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Go's rule: an underscore stands only between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
    // saw is the kind of the previous character: '^' start, '0' digit, '_' underscore, '!'
    // anything else. Example "1__2": the second "_" follows "_" and fails; "0x_1f" passes because
    // the prefix counts as a digit; "1_" fails at the end; "1_.5" fails because a non-digit
    // follows "_".
    char saw = '^';
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';  // the base prefix counts as a digit here
        hex = Lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Example: bytes AB 01 with separator " " give "AB 01 "; max_count <= 0 means every byte.
std::string BufToHexStr(std::span<const uint8_t> buf, int max_count, std::string_view separator) {
    static const char kDigits[] = "0123456789ABCDEF";
    size_t n = buf.size();
    if (max_count > 0 && static_cast<size_t>(max_count) < n) n = static_cast<size_t>(max_count);
    // Sized once and filled in place: every raw line of a report goes through here.
    std::string out(n * (2 + separator.size()), '\0');
    char* o = out.data();
    for (size_t i = 0; i < n; ++i) {
        *o++ = kDigits[buf[i] >> 4];
        *o++ = kDigits[buf[i] & 0x0F];
        for (const char c : separator) *o++ = c;
    }
    return out;
}

std::string EscapeControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscapedControlChars(out, text);
    return out;
}

void AppendEscapedControlChars(std::string& out, std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // c is unsigned, so bytes from 0x80 up fall through to the copy; tab is the only control
        // character kept. Example: ESC (0x1B) becomes "\x1B".
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        } else {
            out += ch;
        }
    }
}

// Example: "ff" gives 255; sixteen "F" give 2^64 - 1, which the final cast turns into -1.
int64_t HexToInt(std::string_view text) {
    uint64_t v = 0;
    for (char c : text) {
        int64_t d = 0;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else {
            d = c - 'A' + 10;
        }
        v = v * 16 + static_cast<uint64_t>(d);
    }
    return static_cast<int64_t>(v);
}

Result<std::string> UnescapeEx(std::string_view text, int mode) {
    size_t escapes = 0;
    bool has_plus = false;
    // First pass: every escape must be "%" plus two hex digits, so a bad one fails before any
    // output is built; the count sizes the reserve below, each escape turning three bytes into
    // one.
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0) {
                const std::string_view bad = text.substr(i, 3);
                return {std::string(), Errorf("invalid URL escape %q", bad)};
            }
            ++escapes;
            i += 3;
            continue;
        }
        if (text[i] == '+') has_plus = mode == 3;
        ++i;
    }
    if (escapes == 0 && !has_plus) return {std::string(text), Error()};
    std::string out;
    out.reserve(text.size() - 2 * escapes);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Example: "%2F" gives 0x2F, "/". A decoded "+" ("%2B") stays "+", because the decoded
            // byte is not read again.
            out.push_back(static_cast<char>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2])));
            i += 2;
        } else if (c == '+' && mode == 3) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return {out, Error()};
}

double Round64(double value, int places) {
    const double scale = std::pow(10.0, places);
    // std::round takes halves away from zero: Round64(1.25, 1) scales to 12.5, rounds to 13 and
    // gives 1.3.
    return std::round(value * scale) / scale;
}

void AppendSuffixForWidth(std::string& out, std::string_view text, int width,
                          std::string_view fill) {
    out.append(text);
    // Taken in 64 bits, so a text longer than a small or negative width gives missing <= 0 and no
    // padding.
    const int64_t missing = int64_t{width} - static_cast<int64_t>(text.size());
    if (missing <= 0) return;
    if (fill.empty()) fill = " ";
    const auto count = static_cast<size_t>(missing);
    if (fill.size() == 1) {
        out.append(count, fill[0]);
        return;
    }
    // Whole copies of fill, then a cut one: "ab" to width 7 with fill "xyz" gives "abxyzxy".
    for (size_t done = 0; done < count;) {
        const size_t take = std::min(fill.size(), count - done);
        out.append(fill.substr(0, take));
        done += take;
    }
}

std::string AddSuffixForWidth(std::string_view text, int width, std::string_view fill) {
    std::string out;
    AppendSuffixForWidth(out, text, width, fill);
    return out;
}

int StrToIntDef(std::string_view text, int def) {
    int64_t v = 0;
    // Base 10 with bit size 32: "0x10" and "2147483648" both give def.
    if (ParseInt(text, 10, 32, &v) != NumError::None) return def;
    return static_cast<int>(v);
}

NumError ParseUint(std::string_view s, int base, int bit_size, uint64_t* out) {
    *out = 0;
    // *out stays 0 on every syntax error.
    if (s.empty()) return NumError::Syntax;
    const std::string_view s0 = s;
    const bool base0 = base == 0;
    if (base0) {
        base = 10;
        // A prefix needs a character after it: "0x" alone takes the leading-0 branch as octal and
        // "x" then fails as a digit; "0" alone is octal with no digits, which gives 0.
        if (s[0] == '0') {
            if (s.size() >= 3 && Lower(s[1]) == 'b') {
                base = 2;
                s.remove_prefix(2);
            } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
                base = 8;
                s.remove_prefix(2);
            } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
                base = 16;
                s.remove_prefix(2);
            } else {
                base = 8;
                s.remove_prefix(1);
            }
        }
    } else if (base < 2 || base > 36) {
        return NumError::Syntax;
    }
    if (bit_size <= 0 || bit_size > 64) bit_size = 64;
    const uint64_t max_val =
        bit_size == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bit_size) - 1;
    const uint64_t ubase = static_cast<uint64_t>(base);
    // n >= cutoff means n * base would pass 2^64; n1 < n catches a wrap from the added digit, and
    // max_val enforces the bit size. Example bit size 8: "256" reaches 25, then 256 > 255, so
    // Range with *out 255. An overflow returns at once, before later characters are checked.
    const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / ubase + 1;
    bool underscores = false;
    uint64_t n = 0;
    for (char c : s) {
        uint64_t d = 0;
        // Underscores are only skipped here; their placement is checked on the whole text, prefix
        // included, after the loop.
        if (c == '_' && base0) {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<uint64_t>(c - '0');
        } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
            d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
        } else {
            return NumError::Syntax;
        }
        if (d >= ubase) return NumError::Syntax;
        if (n >= cutoff) {
            *out = max_val;
            return NumError::Range;
        }
        n *= ubase;
        const uint64_t n1 = n + d;
        if (n1 < n || n1 > max_val) {
            *out = max_val;
            return NumError::Range;
        }
        n = n1;
    }
    if (underscores && !UnderscoreOK(s0)) return NumError::Syntax;
    *out = n;
    return NumError::None;
}

NumError ParseInt(std::string_view s, int base, int bit_size, int64_t* out) {
    *out = 0;
    if (s.empty()) return NumError::Syntax;
    bool neg = false;
    if (s[0] == '+') {
        s.remove_prefix(1);
    } else if (s[0] == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    if (bit_size <= 0 || bit_size > 64) bit_size = 64;
    uint64_t un = 0;
    // ParseUint allows up to 2^bit_size - 1, one bit beyond the signed range, so the signed bound
    // is checked after it.
    const NumError err = ParseUint(s, base, bit_size, &un);
    if (err == NumError::Syntax) return err;
    // cutoff is 2^(bit_size-1): with bit size 8, "128" is Range with *out 127, while "-128" passes
    // because -cutoff itself still fits.
    const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
    if (err == NumError::Range || (!neg && un >= cutoff) || (neg && un > cutoff)) {
        *out = neg ? -static_cast<int64_t>(cutoff - 1) - 1 : static_cast<int64_t>(cutoff - 1);
        return NumError::Range;
    }
    *out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
    return NumError::None;
}

NumError ParseFloat(std::string_view s, double* out) {
    *out = 0;
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    // The sign was taken off body, so "-Inf" works; "nan" is compared with the whole text, so a
    // signed NaN falls through to the grammar and fails for want of digits.
    if (EqualFoldASCII(body, "inf") || EqualFoldASCII(body, "infinity")) {
        *out = neg ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
        return NumError::None;
    }
    if (s.size() == 3 && EqualFoldASCII(s, "nan")) {
        *out = std::numeric_limits<double>::quiet_NaN();
        return NumError::None;
    }
    // Check the grammar here: strtod alone would accept forms Go refuses ("0x1", " 1", "1e").
    size_t i = 0;
    bool hex = false;
    // The size check leaves "0x" alone to the decimal path, where "x" ends the digits and the text
    // fails.
    if (body.size() > 2 && body[0] == '0' && Lower(body[1]) == 'x') {
        hex = true;
        i = 2;
    }
    bool underscores = false, digits = false, dot = false;
    // clean gets the sign, the hex prefix and every accepted character except underscores; strtod
    // reads it instead of s.
    std::string clean(s.substr(0, s.size() - body.size()));
    clean.append(body.substr(0, i));
    for (; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '_') {
            underscores = true;
            continue;
        }
        // A second "." ends the mantissa, so "1.2.3" fails at the check for leftover characters.
        if (c == '.' && !dot) {
            dot = true;
        } else if ((c >= '0' && c <= '9') || (hex && HexDigit(c) >= 0)) {
            digits = true;
        } else {
            break;
        }
        clean.push_back(c);
    }
    if (!digits) return NumError::Syntax;
    if (i < body.size() && Lower(body[i]) == (hex ? 'p' : 'e')) {
        clean.push_back(body[i++]);
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) clean.push_back(body[i++]);
        bool exp_digits = false;
        for (; i < body.size(); ++i) {
            const char c = body[i];
            if (c == '_') {
                underscores = true;
                continue;
            }
            if (c < '0' || c > '9') break;
            exp_digits = true;
            clean.push_back(c);
        }
        if (!exp_digits) return NumError::Syntax;
    } else if (hex) {
        return NumError::Syntax;  // a hexadecimal mantissa needs its p exponent
    }
    if (i != body.size()) return NumError::Syntax;
    // UnderscoreOK sees the whole text, so an underscore beside ".", the exponent letter or a sign
    // is refused.
    if (underscores && !UnderscoreOK(s)) return NumError::Syntax;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(clean.c_str(), &end);
    if (end != clean.c_str() + clean.size()) return NumError::Syntax;
    *out = v;
    // strtod reports underflow with ERANGE too; only an overflow is out of range.
    if (errno == ERANGE && std::isinf(v)) return NumError::Range;
    return NumError::None;
}

NumError ParseBool(std::string_view s, bool* out) {
    *out = false;
    // Only these exact spellings count; "tRUE" is a syntax error and leaves *out false.
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
        *out = true;
        return NumError::None;
    }
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
        return NumError::None;
    }
    return NumError::Syntax;
}

}  // namespace utils
