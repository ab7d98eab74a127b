// The formatting engine follows Go's fmt package closely (flags, verbs, padding by runes, the
// "%!verb(type=value)" markers) so that texts written for Go's Sprintf come out identical here.

#include "utils/fmt/fmt.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "utils/fmt/format_detail.hpp"
#include "utils/fmt/unicode_print.hpp"

namespace utils {
namespace {

using fmt_detail::AppendFloat;
using fmt_detail::AppendQuoted;
using fmt_detail::AppendQuotedRune;
using fmt_detail::AppendRune;
using fmt_detail::CanBackquote;
using fmt_detail::DecodeRune;
using fmt_detail::kLowerDigits;
using fmt_detail::kMaxRune;
using fmt_detail::kRuneError;
using fmt_detail::kUpperDigits;
using fmt_detail::Rune;
using fmt_detail::RuneCount;

// Widths and precisions above this are treated as absent: they are mistakes, and honouring
// them would allocate without bound.
constexpr int kMaxNum = 1000000;

// Per-directive state, reset to Flags{} at every '%'. The *_present fields tell "no
// width/precision" apart from an explicit 0, so "%0d" and "%d" can differ.
struct Flags {
    bool wid_present = false;
    bool prec_present = false;
    bool minus = false;
    bool plus = false;
    bool sharp = false;
    bool space = false;
    bool zero = false;
    // %+v and %#v: set at the top level, while plus and sharp are cleared for the value.
    bool plus_v = false;
    bool sharp_v = false;
    // Always non-negative by the time a formatter reads it: a negative '*' width is flipped here
    // and turned into the minus flag.
    int wid = 0;
    int prec = 0;
};

// Shared bound for parsed digits and for '*' arguments; both sides are checked so a negative '*'
// value of -2000000 is refused as well.
bool TooLarge(int64_t x) { return x > kMaxNum || x < -kMaxNum; }

// Result of ParseNum: the value, whether at least one digit was read, and the index where reading
// stopped.
struct Num {
    int value = 0;
    bool present = false;
    size_t next = 0;
};

// Reads a decimal number from s[start, end); absent when there is no digit or it is too large.
Num ParseNum(std::string_view s, size_t start, size_t end) {
    // With an empty range nothing is read and next is end, so callers continue from end.
    Num n;
    if (start >= end) {
        n.next = end;
        return n;
    }
    n.next = start;
    for (; n.next < end && s[n.next] >= '0' && s[n.next] <= '9'; ++n.next) {
        // The bound is tested before each new digit is added, so a long run of digits stops here.
        // next=end then makes the caller treat the rest of the format as used up. Example:
        // "%99999999d" reaches 9999999 after seven digits, fails the test at the eighth, and the
        // directive ends in %!(NOVERB).
        if (TooLarge(n.value)) return Num{0, false, end};
        n.value = n.value * 10 + (s[n.next] - '0');
        n.present = true;
    }
    return n;
}

// Verbs that ask for a text form; custom values and durations are turned into text only for these.
bool IsStringVerb(int32_t verb) {
    return verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q';
}

// One Printf or Print call. It appends straight to the caller's string, and formatters work with
// offsets into that string, so text already in it is never touched.
class Printer {
public:
    explicit Printer(std::string& out) : buf_(out) {}

    void DoPrintf(std::string_view format, std::span<const FmtArg> args);
    void DoPrint(std::span<const FmtArg> args);

private:
    // Padding and the forms of single values.
    void WritePadding(int n);
    void Pad(std::string_view s);
    // Pads what was written to the output from `at` on, as Pad would have padded it.
    void PadFrom(size_t at);
    std::string_view Truncate(std::string_view s) const;
    void FmtS(std::string_view s) { Pad(Truncate(s)); }
    void FmtSbx(std::string_view s, const char* digits);
    void FmtQ(std::string_view s);
    void FmtC(uint64_t c);
    void FmtQc(uint64_t c);
    void FmtUnicode(uint64_t u);
    void FmtInteger(uint64_t u, int base, bool is_signed, int32_t verb, const char* digits);
    void FmtFloat(double v, int size, int32_t verb, int prec);

    // Choosing the form by verb and argument kind.
    void PrintArg(const FmtArg& a, int32_t verb);
    void BadVerb(int32_t verb);
    void Fmt0x64(uint64_t v, bool leading0x);
    void PrintInteger(uint64_t v, bool is_signed, int32_t verb);
    void PrintFloat(double v, int size, int32_t verb);
    void PrintString(std::string_view v, int32_t verb);
    void PrintBytes(std::string_view v, int32_t verb);
    void PrintPointer(const FmtArg& a, int32_t verb);
    void PrintCustom(const FmtArg& a, int32_t verb);

    // Argument selection.
    struct ArgNum {
        size_t num;
        size_t next;
        bool found;
    };
    ArgNum ArgNumber(size_t arg_num, std::string_view format, size_t i, size_t num_args);
    struct IntArg {
        int value = 0;
        bool ok = false;
        size_t next_arg = 0;
    };
    static IntArg IntFromArg(std::span<const FmtArg> args, size_t arg_num);

    // Only appended to (or inserted into after an offset) by this class; never cleared.
    std::string& buf_;
    Flags f_;
    const FmtArg* arg_ = nullptr;  // the argument being printed, for the bad-verb marker
    bool erroring_ = false;        // inside a bad-verb marker: print plain values only
    bool reordered_ = false;       // an explicit [n] index was used
    // Reset to true at each directive; cleared by a malformed or out-of-range [n] or by a
    // misplaced index. A cleared value makes the verb print %!verb(BADINDEX) instead of consuming
    // an argument.
    bool good_arg_num_ = true;
};

// Negative or zero counts write nothing, so callers pass width minus length without checking it.
// The pad character follows f_.zero, which is why callers that must pad with spaces clear it
// around the call.
void Printer::WritePadding(int n) {
    if (n <= 0) return;
    buf_.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
}

// Width is counted in runes, not bytes: "%6s" of "héllo" (6 bytes, 5 runes) adds one space. With
// '-' the padding goes after the text, otherwise before it.
void Printer::Pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
        buf_ += s;
        return;
    }
    const int width = f_.wid - RuneCount(s);
    if (!f_.minus) {
        WritePadding(width);
        buf_ += s;
    } else {
        buf_ += s;
        WritePadding(width);
    }
}

// Same result as Pad, for text already appended from `at`. Left padding must be inserted at `at`;
// right padding ('-') can simply be appended. Example: wid 6 and "ab" at `at` gives "    ab".
void Printer::PadFrom(size_t at) {
    if (!f_.wid_present || f_.wid == 0) return;
    const int width = f_.wid - RuneCount(std::string_view(buf_).substr(at));
    if (width <= 0) return;
    if (f_.minus) {
        WritePadding(width);
    } else {
        buf_.insert(at, static_cast<size_t>(width), f_.zero ? '0' : ' ');
    }
}

// The precision of a text counts characters.
std::string_view Printer::Truncate(std::string_view s) const {
    // n counts the runes still allowed. When it runs out, the cut falls on the byte offset of the
    // current rune, so a multi-byte rune is never split. Example: "%.2s" of "héllo" yields "hé",
    // which is 3 bytes.
    if (!f_.prec_present) return s;
    int n = f_.prec;
    for (size_t i = 0; i < s.size();) {
        if (--n < 0) return s.substr(0, i);
        i += DecodeRune(s.substr(i)).width;
    }
    return s;
}

// Unlike %s, the precision here limits bytes, not runes. The printed width is computed first so
// the padding can go before the digits. Example: "% #x" of "abc" gives 2*3=6, doubled to 12 for
// the prefixes, plus 2 spaces = 14, the length of "0x61 0x62 0x63".
void Printer::FmtSbx(std::string_view s, const char* digits) {
    size_t length = s.size();
    if (f_.prec_present && static_cast<size_t>(f_.prec) < length) {
        length = static_cast<size_t>(f_.prec);
    }
    // An empty (or fully truncated) input still fills the whole width.
    if (length == 0) {
        if (f_.wid_present) WritePadding(f_.wid);
        return;
    }
    size_t width = 2 * length;
    if (f_.space) {
        if (f_.sharp) width *= 2;  // each byte gets its own 0x
        width += length - 1;       // separating spaces
    } else if (f_.sharp) {
        width += 2;
    }
    const int pad = f_.wid_present ? f_.wid - static_cast<int>(width) : 0;
    if (!f_.minus) WritePadding(pad);
    if (f_.sharp) {
        buf_ += '0';
        // The prefix letter is read from the digit table at index 16, so its case follows the
        // table that was passed in.
        buf_ += digits[16];
    }
    for (size_t i = 0; i < length; ++i) {
        if (f_.space && i > 0) {
            buf_ += ' ';
            if (f_.sharp) {
                buf_ += '0';
                buf_ += digits[16];
            }
        }
        const auto c = static_cast<uint8_t>(s[i]);
        buf_ += digits[c >> 4];
        buf_ += digits[c & 0xF];
    }
    if (f_.minus) WritePadding(pad);
}

// Truncation happens before quoting, so the precision counts runes of the raw text, not of the
// escaped form. Backquotes are used only when '#' is set and CanBackquote accepts the text;
// otherwise '+' is passed on to AppendQuoted.
void Printer::FmtQ(std::string_view s) {
    s = Truncate(s);
    std::string q;
    if (f_.sharp && CanBackquote(s)) {
        q.reserve(s.size() + 2);
        q += '`';
        q += s;
        q += '`';
    } else {
        AppendQuoted(q, s, f_.plus);
    }
    Pad(q);
}

void Printer::FmtC(uint64_t c) {
    // Values past kMaxRune print as kRuneError; a negative signed argument arrives here as a huge
    // unsigned value and takes the same route.
    const int32_t r = c > static_cast<uint64_t>(kMaxRune) ? kRuneError : static_cast<int32_t>(c);
    std::string s;
    AppendRune(s, r);
    Pad(s);
}

void Printer::FmtQc(uint64_t c) {
    const int32_t r = c > static_cast<uint64_t>(kMaxRune) ? kRuneError : static_cast<int32_t>(c);
    std::string s;
    AppendQuotedRune(s, r, f_.plus);
    Pad(s);
}

// U+0078, or with # U+0078 'x' when the character is printable.
void Printer::FmtUnicode(uint64_t u) {
    // At least four hex digits; only a precision above 4 raises that. The digits are built least
    // significant first and then reversed, and the loop runs at least once, so 0 gives "U+0000"
    // and 0x78 gives "U+0078".
    int prec = 4;
    if (f_.prec_present && f_.prec > 4) prec = f_.prec;
    std::string hex;
    for (uint64_t x = u;; x >>= 4) {
        hex += kUpperDigits[x & 0xF];
        if (x < 16) break;
    }
    std::string s = "U+";
    if (static_cast<int>(hex.size()) < prec) {
        s.append(static_cast<size_t>(prec) - hex.size(), '0');
    }
    s.append(hex.rbegin(), hex.rend());
    if (f_.sharp && u <= static_cast<uint64_t>(kMaxRune) &&
        fmt_detail::IsPrintRune(static_cast<int32_t>(u))) {
        s += " '";
        AppendRune(s, static_cast<int32_t>(u));
        s += '\'';
    }
    // The text starts with "U+", so zero padding would put zeros in front of it; spaces are used
    // instead.
    const bool old_zero = f_.zero;
    f_.zero = false;
    Pad(s);
    f_.zero = old_zero;
}

void Printer::FmtInteger(uint64_t u, int base, bool is_signed, int32_t verb, const char* digits) {
    // For a signed value, 0 - u gives the magnitude in unsigned arithmetic, which is also correct
    // for INT64_MIN: 2^63 fits in uint64_t.
    const bool negative = is_signed && static_cast<int64_t>(u) < 0;
    if (negative) u = 0 - u;

    // Two ways to ask for leading zeros: %.3d and %03d. With both, the precision wins and the
    // padding is spaces.
    int prec = 0;
    if (f_.prec_present) {
        prec = f_.prec;
        // Example: "%5.0d" of 0 writes five spaces and no digit.
        if (prec == 0 && u == 0) {  // %.0d of 0 prints nothing but the padding
            const bool old_zero = f_.zero;
            f_.zero = false;
            WritePadding(f_.wid);
            f_.zero = old_zero;
            return;
        }
    } else if (f_.zero && f_.wid_present) {
        // Example: "%05d" of -42 gives prec 4, so the digits become "0042" and the sign makes
        // "-0042", exactly 5 characters.
        prec = f_.wid;
        if (negative || f_.plus || f_.space) --prec;  // room for the sign
    }

    // Built right to left.
    char small[80];
    std::string big;
    char* buf = small;
    size_t i = sizeof small;
    // Beyond the precision, 72 bytes hold the longest digit run (64 binary digits) plus prefixes
    // and a sign.
    const size_t need = static_cast<size_t>(std::max(prec, 0)) + 72;
    if (need > sizeof small) {
        big.resize(need);
        buf = big.data();
        i = need;
    }
    const size_t end = i;
    const auto b = static_cast<uint64_t>(base);
    while (u >= b) {
        buf[--i] = digits[u % b];
        u /= b;
    }
    buf[--i] = digits[u];
    while (i > 0 && static_cast<int64_t>(prec) > static_cast<int64_t>(end - i)) buf[--i] = '0';

    if (f_.sharp) {
        switch (base) {
            case 2:
                buf[--i] = 'b';
                buf[--i] = '0';
                break;
            case 8:
                // An octal '#' adds a 0 only when the digits do not already start with one: 8
                // becomes "010", and 0 stays "0".
                if (buf[i] != '0') buf[--i] = '0';
                break;
            case 16:
                buf[--i] = digits[16];
                buf[--i] = '0';
                break;
            default:
                break;
        }
    }
    // %O always writes "0o", whether or not '#' is set.
    if (verb == 'O') {
        buf[--i] = 'o';
        buf[--i] = '0';
    }
    if (negative) {
        buf[--i] = '-';
    } else if (f_.plus) {
        buf[--i] = '+';
    } else if (f_.space) {
        buf[--i] = ' ';
    }

    // Zero padding was done above as precision, or is overridden by an explicit precision.
    const bool old_zero = f_.zero;
    // Any zero padding has already been turned into digits above; leaving the flag on would let
    // Pad put zeros in front of the sign.
    f_.zero = false;
    Pad(std::string_view(buf + i, end - i));
    f_.zero = old_zero;
}

void Printer::FmtFloat(double v, int size, int32_t verb, int prec) {
    // The caller's default (-1 for shortest digits, 6 for e/f) applies unless a precision was
    // given.
    if (f_.prec_present) prec = f_.prec;
    // The number is built in place at the end of the output, behind room for a leading sign that
    // is decided below, so that no temporary text is needed.
    const size_t at = buf_.size();
    // Placeholder sign. If AppendFloat writes its own '-' or '+' (a negative number or "+Inf"),
    // the placeholder is removed; otherwise it stays as '+'. Either way buf_[at] is then a sign:
    // 1.5 gives "+1.5", -2 gives "-2".
    buf_ += '+';
    AppendFloat(buf_, v, verb, prec, size);
    if (buf_[at + 1] == '-' || buf_[at + 1] == '+') {
        buf_.erase(at, 1);
    } else {
        buf_[at] = '+';
    }
    // The space flag turns an implicit '+' into ' ' unless '+' was also given.
    if (f_.space && buf_[at] == '+' && !f_.plus) buf_[at] = ' ';

    // Infinities and NaN are not numbers to pad with zeros.
    if (buf_[at + 1] == 'I' || buf_[at + 1] == 'N') {
        const bool old_zero = f_.zero;
        f_.zero = false;
        // NaN comes without a sign, so its placeholder is dropped unless '+' or ' ' asked for one:
        // "%+f" gives "+NaN" and "%f" gives "NaN". Infinities keep their sign.
        if (buf_[at + 1] == 'N' && !f_.space && !f_.plus) buf_.erase(at, 1);
        PadFrom(at);
        f_.zero = old_zero;
        return;
    }

    // # keeps a decimal point, and for %g and %x the trailing zeros up to the precision.
    if (f_.sharp && verb != 'b') {
        // digits is the number of significant digits %g must show, or 6 when shortest digits were
        // asked for. It is decreased for every digit from the first nonzero one on, and what
        // remains is added as trailing zeros. Example: "%#.4g" of 1.0 gives "1", which becomes
        // "1." and then "1.000".
        std::string num = buf_.substr(at);
        buf_.resize(at);
        int digits = 0;
        if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
            digits = prec == -1 ? 6 : prec;
        }
        std::string tail;  // the exponent part
        bool has_point = false;
        bool saw_nonzero = false;
        // Starts at 1 to skip the sign. In hex output 'e' is a digit, so only p/P ends the
        // mantissa there.
        for (size_t i = 1; i < num.size(); ++i) {
            const char c = num[i];
            if (c == '.') {
                has_point = true;
                continue;
            }
            if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
                tail = num.substr(i);
                num.resize(i);
                break;
            }
            if (c != '0') saw_nonzero = true;
            if (saw_nonzero) --digits;
        }
        if (!has_point) {
            // Example: "%#g" of 0 gives "0", which counts as one digit, so the result is
            // "0.00000".
            if (num.size() == 2 && num[1] == '0') --digits;  // a lone 0 is one digit
            num += '.';
        }
        if (digits > 0) num.append(static_cast<size_t>(digits), '0');
        num += tail;
        buf_ += num;
    }

    const size_t n = buf_.size() - at;
    // n counts the sign character too. A sign that must be shown ('-', ' ', or '+' when asked for)
    // stays first, with zero padding inserted after it: "%08.2f" of -3.5 gives "-3.50", n=5, so
    // three zeros make "-0003.50".
    if (f_.plus || buf_[at] != '+') {
        // The sign goes before the zeros of zero padding.
        if (f_.zero && f_.wid_present && f_.wid > static_cast<int>(n)) {
            buf_.insert(at + 1, static_cast<size_t>(f_.wid) - n, '0');
            return;
        }
        PadFrom(at);
        return;
    }
    // The implicit '+' is dropped, and PadFrom then pads with zeros or spaces as the flags say:
    // "%08.2f" of 3.5 gives "00003.50".
    buf_.erase(at, 1);
    PadFrom(at);
}

void Printer::BadVerb(int32_t verb) {
    // Set while the value is printed inside the marker, so durations and custom values print
    // plainly and custom values do not raise a second marker. The value is printed with %v under
    // the current flags.
    erroring_ = true;
    buf_ += "%!";
    AppendRune(buf_, verb);
    buf_ += '(';
    // With no argument, or a nil one, the marker reads "(<nil>)".
    if (arg_ != nullptr && arg_->kind != FmtArg::Kind::Nil) {
        buf_ += arg_->type_name;
        buf_ += '=';
        PrintArg(*arg_, 'v');
    } else {
        buf_ += "<nil>";
    }
    buf_ += ')';
    erroring_ = false;
}

void Printer::Fmt0x64(uint64_t v, bool leading0x) {
    const bool sharp = f_.sharp;
    // Temporarily sets '#' to choose whether "0x" appears, then restores the caller's flag for
    // later arguments.
    f_.sharp = leading0x;
    FmtInteger(v, 16, false, 'v', kLowerDigits);
    f_.sharp = sharp;
}

void Printer::PrintInteger(uint64_t v, bool is_signed, int32_t verb) {
    switch (verb) {
        case 'v':
            // %#v of an unsigned value is Go syntax, hex with 0x; signed values stay decimal.
            if (f_.sharp_v && !is_signed) {
                Fmt0x64(v, true);
            } else {
                FmtInteger(v, 10, is_signed, verb, kLowerDigits);
            }
            break;
        case 'd':
            FmtInteger(v, 10, is_signed, verb, kLowerDigits);
            break;
        case 'b':
            FmtInteger(v, 2, is_signed, verb, kLowerDigits);
            break;
        case 'o':
        case 'O':
            FmtInteger(v, 8, is_signed, verb, kLowerDigits);
            break;
        case 'x':
            FmtInteger(v, 16, is_signed, verb, kLowerDigits);
            break;
        case 'X':
            FmtInteger(v, 16, is_signed, verb, kUpperDigits);
            break;
        // c, q and U treat the value as a code point.
        case 'c':
            FmtC(v);
            break;
        case 'q':
            FmtQc(v);
            break;
        case 'U':
            FmtUnicode(v);
            break;
        default:
            BadVerb(verb);
            break;
    }
}

void Printer::PrintFloat(double v, int size, int32_t verb) {
    switch (verb) {
        case 'v':
            // %v of a float is %g with the shortest digits that read back as the same value.
            FmtFloat(v, size, 'g', -1);
            break;
        case 'b':
        case 'g':
        case 'G':
        case 'x':
        case 'X':
            FmtFloat(v, size, verb, -1);
            break;
        case 'f':
        case 'e':
        case 'E':
        case 'F':
            // e and f default to 6 fraction digits; the other float verbs default to shortest
            // digits.
            FmtFloat(v, size, verb, 6);
            break;
        default:
            BadVerb(verb);
            break;
    }
}

void Printer::PrintString(std::string_view v, int32_t verb) {
    switch (verb) {
        case 'v':
            // %#v of a string prints it quoted.
            if (f_.sharp_v) {
                FmtQ(v);
            } else {
                FmtS(v);
            }
            break;
        case 's':
            FmtS(v);
            break;
        case 'x':
            FmtSbx(v, kLowerDigits);
            break;
        case 'X':
            FmtSbx(v, kUpperDigits);
            break;
        case 'q':
            FmtQ(v);
            break;
        default:
            BadVerb(verb);
            break;
    }
}

// s, x, X and q treat the bytes as one text; every other verb is handled further down.
void Printer::PrintBytes(std::string_view v, int32_t verb) {
    switch (verb) {
        case 's':
            FmtS(v);
            return;
        case 'x':
            FmtSbx(v, kLowerDigits);
            return;
        case 'X':
            FmtSbx(v, kUpperDigits);
            return;
        case 'q':
            FmtQ(v);
            return;
        default:
            break;
    }
    // Go-syntax form, each byte as hex: {1, 255} gives "[]byte{0x1, 0xff}".
    if ((verb == 'v' || verb == 'd') && f_.sharp_v) {
        buf_ += "[]byte{";
        for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) buf_ += ", ";
            Fmt0x64(static_cast<uint8_t>(v[i]), true);
        }
        buf_ += '}';
        return;
    }
    // Any other verb applies to each byte as a number, flags included.
    const FmtArg* const whole = arg_;
    buf_ += '[';
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) buf_ += ' ';
        FmtArg elem = FmtArg::Make(FmtArg::Kind::Uint, "uint8");
        elem.v.u = static_cast<uint8_t>(v[i]);
        arg_ = &elem;
        if (verb == 'v' || verb == 'd') {
            FmtInteger(elem.v.u, 10, false, verb, kLowerDigits);
        } else {
            PrintInteger(elem.v.u, false, verb);
        }
    }
    buf_ += ']';
    arg_ = whole;
}

// Pointers print their address and byte slices the address of their data; any other kind,
// including %p of a non-pointer, gives the bad-verb marker.
void Printer::PrintPointer(const FmtArg& a, int32_t verb) {
    uint64_t u = 0;
    if (a.kind == FmtArg::Kind::Pointer) {
        u = reinterpret_cast<uintptr_t>(a.v.p);
    } else if (a.kind == FmtArg::Kind::Bytes) {
        u = reinterpret_cast<uintptr_t>(a.s.data());
    } else {
        BadVerb(verb);
        return;
    }
    switch (verb) {
        case 'v':
            if (f_.sharp_v) {
                buf_ += '(';
                buf_ += a.type_name;
                buf_ += ")(";
                if (u == 0) {
                    buf_ += "nil";
                } else {
                    Fmt0x64(u, true);
                }
                buf_ += ')';
            } else if (u == 0) {
                Pad("<nil>");
            } else {
                // The '#' flag is inverted here: plain %v and %p print "0x…", and with '#' the
                // prefix is left out.
                Fmt0x64(u, !f_.sharp);
            }
            break;
        case 'p':
            Fmt0x64(u, !f_.sharp);
            break;
        case 'b':
        case 'o':
        case 'd':
        case 'x':
        case 'X':
            PrintInteger(u, false, verb);
            break;
        default:
            BadVerb(verb);
            break;
    }
}

void Printer::PrintCustom(const FmtArg& a, int32_t verb) {
    // Only text verbs call the custom function. Inside a bad-verb marker it runs for any verb, so
    // the marker can show the value.
    if (!erroring_ && !IsStringVerb(verb)) {
        BadVerb(verb);
        return;
    }
    std::string text;
    std::string failure;  // a copy: the exception is gone once its handler ends
    bool failed = false;
    try {
        a.custom(text, a.v.p);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unknown exception";
    }
    // Example: a String function that throws runtime_error("x") under %s prints "%!s(PANIC=String
    // method: x)". Nothing is padded; the flags are saved and put back around the marker.
    if (failed) {
        // A throwing String() must not take the caller down with it: report it in the text.
        const Flags old = f_;
        f_ = Flags{};
        buf_ += "%!";
        AppendRune(buf_, verb);
        buf_ += "(PANIC=String method: ";
        buf_ += failure;
        buf_ += ')';
        f_ = old;
        return;
    }
    // In a marker or under %#v the text is printed as is; otherwise the verb applies to it, so %q
    // quotes it and %x shows it in hex.
    if (erroring_ || f_.sharp_v) {
        FmtS(text);
    } else {
        PrintString(text, verb);
    }
}

void Printer::PrintArg(const FmtArg& a, int32_t verb) {
    // Recorded so that BadVerb can show the argument's type and value.
    arg_ = &a;
    if (a.kind == FmtArg::Kind::Nil) {
        if (verb == 'T' || verb == 'v') {
            Pad("<nil>");
        } else {
            BadVerb(verb);
        }
        return;
    }
    if (verb == 'T') {
        FmtS(a.type_name);
        return;
    }
    if (verb == 'p') {
        PrintPointer(a, verb);
        return;
    }
    switch (a.kind) {
        case FmtArg::Kind::Bool:
            if (verb == 't' || verb == 'v') {
                Pad(a.v.b ? "true" : "false");
            } else {
                BadVerb(verb);
            }
            break;
        case FmtArg::Kind::Int:
            PrintInteger(static_cast<uint64_t>(a.v.i), true, verb);
            break;
        case FmtArg::Kind::Uint:
            PrintInteger(a.v.u, false, verb);
            break;
        case FmtArg::Kind::Float:
            // The float's size is chosen by its type name; only "float32" picks 32-bit shortest
            // digits.
            PrintFloat(a.v.f, std::strcmp(a.type_name, "float32") == 0 ? 32 : 64, verb);
            break;
        case FmtArg::Kind::String:
            PrintString(a.s, verb);
            break;
        case FmtArg::Kind::Bytes:
            PrintBytes(a.s, verb);
            break;
        case FmtArg::Kind::Pointer:
            PrintPointer(a, verb);
            break;
        case FmtArg::Kind::Duration:
            // A duration is a count of nanoseconds that prints as its compact text where a text
            // is wanted.
            if (!erroring_ && !f_.sharp_v && IsStringVerb(verb)) {
                PrintString(DurationString(std::chrono::nanoseconds(a.v.i)), verb);
            } else {
                PrintInteger(static_cast<uint64_t>(a.v.i), true, verb);
            }
            break;
        case FmtArg::Kind::Custom:
            PrintCustom(a, verb);
            break;
        case FmtArg::Kind::Nil:
            break;
    }
}

// An explicit argument index "[n]" at format[i], 1-based in the text.
Printer::ArgNum Printer::ArgNumber(size_t arg_num, std::string_view format, size_t i,
                                   size_t num_args) {
    // No '[' here: the argument number and position are kept, with found=false.
    if (i >= format.size() || format[i] != '[') return {arg_num, i, false};
    // Set even for a malformed index, so any bracket turns off the EXTRA report.
    reordered_ = true;
    // At least three bytes: [n].
    if (format.size() - i < 3) {
        good_arg_num_ = false;
        return {arg_num, i + 1, false};
    }
    for (size_t j = i + 1; j < format.size(); ++j) {
        if (format[j] != ']') continue;
        const Num n = ParseNum(format, i + 1, j);
        // Anything but a plain number between the brackets, as in "[x]" or "[]", is a bad index.
        if (!n.present || n.next != j) {
            good_arg_num_ = false;
            return {arg_num, j + 1, false};
        }
        const int index = n.value - 1;
        // Example: "%[2]d" with three arguments: n=2 gives index 1, and parsing resumes after the
        // ']'. An index outside 1..num_args keeps the old number and marks the directive bad.
        if (index >= 0 && static_cast<size_t>(index) < num_args) {
            return {static_cast<size_t>(index), j + 1, true};
        }
        good_arg_num_ = false;
        return {arg_num, j + 1, true};
    }
    // No closing ']': a bad index, and parsing resumes right after the '['.
    good_arg_num_ = false;
    return {arg_num, i + 1, false};
}

// A * width or precision takes its value from an integer argument.
Printer::IntArg Printer::IntFromArg(std::span<const FmtArg> args, size_t arg_num) {
    IntArg r;
    r.next_arg = arg_num;
    // Past the last argument, next_arg does not advance and ok stays false, so the caller writes
    // BADWIDTH or BADPREC and later MISSING.
    if (arg_num >= args.size()) return r;
    const FmtArg& a = args[arg_num];
    int64_t n = 0;
    switch (a.kind) {
        case FmtArg::Kind::Int:
        case FmtArg::Kind::Duration:
            n = a.v.i;
            r.ok = true;
            break;
        case FmtArg::Kind::Uint:
            if (a.v.u <= static_cast<uint64_t>(INT64_MAX)) {
                n = static_cast<int64_t>(a.v.u);
                r.ok = true;
            }
            break;
        default:
            break;
    }
    // An argument of the wrong kind is still consumed, so the verb that follows takes the next
    // one.
    r.next_arg = arg_num + 1;
    // Bounding the value to ±kMaxNum also makes the narrowing to int below exact.
    if (TooLarge(n)) {
        n = 0;
        r.ok = false;
    }
    r.value = static_cast<int>(n);
    return r;
}

void Printer::DoPrintf(std::string_view format, std::span<const FmtArg> args) {
    // For each directive: copy the literal text, read the flags, try the fast path, then an index,
    // width, precision, a second index and the verb, in that order.
    const size_t end = format.size();
    size_t arg_num = 0;
    bool after_index = false;  // the previous item was an index like [3]
    reordered_ = false;
    for (size_t i = 0; i < end;) {
        good_arg_num_ = true;
        const size_t lasti = i;
        while (i < end && format[i] != '%') ++i;
        if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
        if (i >= end) break;
        ++i;  // the '%'

        f_ = Flags{};
        bool done = false;
        for (; i < end; ++i) {
            const char c = format[i];
            if (c == '#') {
                f_.sharp = true;
            } else if (c == '0') {
                // '-' overrides '0' in either order: a '0' seen after '-' is ignored, and a '-'
                // clears a '0' seen before it.
                f_.zero = !f_.minus;  // zero padding only on the left
            } else if (c == '+') {
                f_.plus = true;
            } else if (c == '-') {
                f_.minus = true;
                f_.zero = false;
            } else if (c == ' ') {
                f_.space = true;
            } else {
                // The common case: flags and a lower-case verb, no width, precision or index.
                if (c >= 'a' && c <= 'z' && arg_num < args.size()) {
                    if (c == 'v') {
                        // For %v, '#' and '+' move to sharp_v/plus_v so the number formatters do
                        // not apply them as ordinary flags: %#v of uint 255 prints "0xff" through
                        // PrintInteger's sharp_v branch.
                        f_.sharp_v = f_.sharp;
                        f_.sharp = false;
                        f_.plus_v = f_.plus;
                        f_.plus = false;
                    }
                    PrintArg(args[arg_num], c);
                    ++arg_num;
                    ++i;
                    done = true;
                }
                break;
            }
        }
        if (done) continue;

        // An index can come before a '*' width, as in "%[2]*d", so that the width is read from the
        // chosen argument.
        ArgNum an = ArgNumber(arg_num, format, i, args.size());
        arg_num = an.num;
        i = an.next;
        after_index = an.found;

        // Width.
        if (i < end && format[i] == '*') {
            ++i;
            const IntArg w = IntFromArg(args, arg_num);
            f_.wid = w.value;
            f_.wid_present = w.ok;
            arg_num = w.next_arg;
            if (!f_.wid_present) buf_ += "%!(BADWIDTH)";
            // Example: "%*d" with -5 and 42 gives "42   ".
            if (f_.wid < 0) {  // a negative width asks for left alignment
                f_.wid = -f_.wid;
                f_.minus = true;
                f_.zero = false;
            }
            after_index = false;
        } else {
            const Num w = ParseNum(format, i, end);
            f_.wid = w.value;
            f_.wid_present = w.present;
            i = w.next;
            // An index directly before a literal width is not accepted; the verb then prints
            // BADINDEX.
            if (after_index && f_.wid_present) good_arg_num_ = false;  // "%[3]2d"
        }

        // Precision.
        if (i + 1 < end && format[i] == '.') {
            ++i;
            if (after_index) good_arg_num_ = false;  // "%[3].2d"
            an = ArgNumber(arg_num, format, i, args.size());
            arg_num = an.num;
            i = an.next;
            after_index = an.found;
            if (i < end && format[i] == '*') {
                ++i;
                const IntArg p = IntFromArg(args, arg_num);
                f_.prec = p.value;
                f_.prec_present = p.ok;
                arg_num = p.next_arg;
                // Only a negative '*' argument ends up here; a non-integer one has already failed
                // and is reported just below.
                if (f_.prec < 0) {  // a negative precision means none
                    f_.prec = 0;
                    f_.prec_present = false;
                }
                if (!f_.prec_present) buf_ += "%!(BADPREC)";
                after_index = false;
            } else {
                const Num p = ParseNum(format, i, end);
                f_.prec = p.value;
                f_.prec_present = true;  // "%.d" is precision 0
                i = p.next;
            }
        }

        // Second place for an index: right before the verb, as in "%5[1]d". It is skipped when an
        // index was just read, so "%[1]d" is not parsed twice.
        if (!after_index) {
            an = ArgNumber(arg_num, format, i, args.size());
            arg_num = an.num;
            i = an.next;
            after_index = an.found;
        }

        // A directive cut off by the end of the format ends the whole call.
        if (i >= end) {
            buf_ += "%!(NOVERB)";
            break;
        }

        // A verb byte of 0x80 or above starts a multi-byte UTF-8 character; it is decoded so the
        // whole character is used up and shown in any marker.
        int32_t verb = static_cast<uint8_t>(format[i]);
        size_t size = 1;
        if (verb >= 0x80) {
            const Rune d = DecodeRune(format.substr(i));
            verb = d.r;
            size = d.width;
        }
        i += size;

        // Order matters: "%%" needs no argument, so it is checked before a bad index, and a bad
        // index is reported before a missing argument.
        if (verb == '%') {  // takes no argument and ignores width and precision
            buf_ += '%';
        } else if (!good_arg_num_) {
            buf_ += "%!";
            AppendRune(buf_, verb);
            buf_ += "(BADINDEX)";
        } else if (arg_num >= args.size()) {
            buf_ += "%!";
            AppendRune(buf_, verb);
            buf_ += "(MISSING)";
        } else {
            if (verb == 'v') {
                f_.sharp_v = f_.sharp;
                f_.sharp = false;
                f_.plus_v = f_.plus;
                f_.plus = false;
            }
            PrintArg(args[arg_num], verb);
            ++arg_num;
        }
    }

    // Arguments left over are shown, unless indexes were used: then skipping some is allowed.
    if (!reordered_ && arg_num < args.size()) {
        f_ = Flags{};
        buf_ += "%!(EXTRA ";
        for (size_t k = arg_num; k < args.size(); ++k) {
            if (k > arg_num) buf_ += ", ";
            const FmtArg& a = args[k];
            if (a.kind == FmtArg::Kind::Nil) {
                buf_ += "<nil>";
            } else {
                buf_ += a.type_name;
                buf_ += '=';
                PrintArg(a, 'v');
            }
        }
        buf_ += ')';
    }
}

void Printer::DoPrint(std::span<const FmtArg> args) {
    bool prev_string = false;
    for (size_t k = 0; k < args.size(); ++k) {
        const bool is_string = args[k].kind == FmtArg::Kind::String;
        // A space goes between two operands only when neither is a string: (1, 2, "a", 3) prints
        // "1 2a3".
        if (k > 0 && !is_string && !prev_string) buf_ += ' ';
        PrintArg(args[k], 'v');
        prev_string = is_string;
    }
}

}  // namespace

void VFormat(std::string& out, std::string_view format, std::span<const FmtArg> args) {
    // Appends to out; whatever out already holds stays in front.
    Printer p(out);
    p.DoPrintf(format, args);
}

void VSprint(std::string& out, std::span<const FmtArg> args) {
    Printer p(out);
    p.DoPrint(args);
}

}  // namespace utils
