/*
 * Splits a format text once into literal byte ranges and conversion pieces, so that printing only
 * copies ranges and converts values. The constructor fills pieces_, conversions_ and general_;
 * nothing changes them afterwards. AppendV walks the pieces in order and takes one argument per
 * conversion. convert formats integers, texts and float64 values directly. Any other conversion,
 * and any whole text marked general_ or given the wrong number of arguments, goes to VFormat.
 */
#include "utils/fmt/compiled_format.hpp"

#include <charconv>
#include <cstring>

#include "utils/fmt/fixed.hpp"
#include "utils/fmt/format_detail.hpp"

namespace utils {

namespace {

// Widths and precisions of up to three digits are done here; longer ones are rare and the
// general engine has its own limits for them.
constexpr size_t kMaxNumDigits = 3;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A zero or negative count appends nothing, so callers can pass width minus length without
// checking whether the value is already wider.
void pad(std::string& out, int n, char fill) {
    if (n > 0) out.append(static_cast<size_t>(n), fill);
}

}  // namespace

CompiledFormat::CompiledFormat(std::string_view format) : text_(format) {
    const std::string_view f = text_;
    const size_t end = f.size();
    auto literal = [&](size_t from, size_t to) {
        if (to <= from) return;
        // Joins ranges that touch. In "a%%b" the '%' verb adds [2,3) as a new piece, and "b" at
        // [3,4) merges into it, giving the pieces "a" and "%b".
        if (!pieces_.empty() && pieces_.back().literal &&
            pieces_.back().at + pieces_.back().len == from) {
            pieces_.back().len += static_cast<uint32_t>(to - from);
            return;
        }
        Piece p;
        p.at = static_cast<uint32_t>(from);
        p.len = static_cast<uint32_t>(to - from);
        pieces_.push_back(p);
    };
    // Reads a number of at most kMaxNumDigits digits at i; false when it is longer.
    auto number = [&](size_t& i, int& value, bool& present) {
        const size_t from = i;
        value = 0;
        while (i < end && isDigit(f[i])) value = value * 10 + (f[i++] - '0');
        present = i > from;
        return i - from <= kMaxNumDigits;
    };
    // Once general_ is set, the scan stops, because the whole text will be handed to the general
    // engine.
    for (size_t i = 0; i < end && !general_;) {
        const size_t lit = i;
        while (i < end && f[i] != '%') ++i;
        literal(lit, i);
        if (i >= end) break;
        Piece p;
        p.literal = false;
        p.at = static_cast<uint32_t>(i);
        ++i;
        // The flags as the engine reads them: '-' turns '0' off, and '0' after '-' stays off.
        for (; i < end; ++i) {
            const char c = f[i];
            if (c == '0') {
                p.zero = !p.minus;
            } else if (c == '-') {
                p.minus = true;
                p.zero = false;
            } else if (c == '#' || c == '+' || c == ' ') {
                p.other_flags = true;
            } else {
                break;
            }
        }
        if (i < end && (f[i] == '[' || f[i] == '*')) {
            general_ = true;
            break;
        }
        if (!number(i, p.wid, p.wid_present)) general_ = true;
        // A '.' that ends the text is not read as a precision; it becomes the verb, and convert
        // passes that conversion to the general engine.
        if (i + 1 < end && f[i] == '.') {
            ++i;
            if (f[i] == '[' || f[i] == '*') general_ = true;
            bool digits = false;
            if (!number(i, p.prec, digits)) general_ = true;
            p.prec_present = true;  // "%.d" is precision 0
        }
        // A verb byte of 0x80 or above begins a multi-byte character, so such conversions are left
        // to the general engine.
        if (general_ || i >= end || f[i] == '[' || static_cast<uint8_t>(f[i]) >= 0x80) {
            general_ = true;
            break;
        }
        p.verb = f[i++];
        if (p.verb == '%') {  // "%%" and the like take no argument: a literal '%'
            literal(i - 1, i);
            continue;
        }
        p.len = static_cast<uint32_t>(i - p.at);
        pieces_.push_back(p);
        ++conversions_;
    }
    if (general_) {
        // Cleared so that AppendV and convert never see pieces from a text that only the general
        // engine handles.
        pieces_.clear();
        conversions_ = 0;
    }
}

void CompiledFormat::AppendV(std::string& out, std::span<const FmtArg> args) const {
    // Missing and extra arguments have their markers in the general engine.
    if (general_ || args.size() != conversions_) {
        VFormat(out, text_, args);
        return;
    }
    const char* const text = text_.data();
    size_t next = 0;
    for (const Piece& p : pieces_) {
        if (p.literal) {
            out.append(text + p.at, p.len);
        } else {
            convert(out, p, args[next++]);
        }
    }
}

void CompiledFormat::convert(std::string& out, const Piece& p, const FmtArg& a) const {
    using Kind = FmtArg::Kind;
    if (!p.other_flags) {
        const bool int_verb = p.verb == 'd' || p.verb == 'v';
        if (int_verb && (a.kind == Kind::Int || a.kind == Kind::Uint)) {
            const bool negative = a.kind == Kind::Int && a.v.i < 0;
            uint64_t u = a.kind == Kind::Uint ? a.v.u : static_cast<uint64_t>(a.v.i);
            // Negating in unsigned arithmetic also gives the magnitude of the most negative int64
            // without overflow.
            if (negative) u = 0 - u;
            const int wid = p.wid_present ? p.wid : 0;
            int prec = 0;
            if (p.prec_present) {
                prec = p.prec;
                if (prec == 0 && u == 0) {  // %.0d of 0: only the padding, in spaces
                    pad(out, wid, ' ');
                    return;
                }
            } else if (p.zero && p.wid_present) {
                // For %05d of -42: wid 5 gives prec 4, the digits "42" need 2 zeros, len is 5, and
                // the output is "-0042".
                prec = negative ? wid - 1 : wid;  // zero padding is a precision after the sign
            }
            char digits[24];
            const auto r = std::to_chars(digits, digits + sizeof digits, u);
            const int n = static_cast<int>(r.ptr - digits);
            const int zeros = prec > n ? prec - n : 0;
            const int len = (negative ? 1 : 0) + zeros + n;
            // When '-' is set, zero is always false, so padding on either side is spaces.
            if (!p.minus) pad(out, wid - len, ' ');
            if (negative) out.push_back('-');
            pad(out, zeros, '0');
            out.append(digits, static_cast<size_t>(n));
            if (p.minus) pad(out, wid - len, ' ');
            return;
        }
        if ((p.verb == 's' || p.verb == 'v') && a.kind == Kind::String && !p.prec_present) {
            if (!p.wid_present || p.wid == 0) {
                out.append(a.s);
                return;
            }
            // Width counts characters, not bytes, so multi-byte UTF-8 text is not padded short.
            const int width = p.wid - fmt_detail::RuneCount(a.s);
            const char fill = p.zero ? '0' : ' ';
            if (!p.minus) pad(out, width, fill);
            out.append(a.s);
            if (p.minus) pad(out, width, fill);
            return;
        }
        // The kind alone is not enough; only float64 is formatted here, and other float types go
        // to the general engine.
        if ((p.verb == 'f' || p.verb == 'F') && a.kind == Kind::Float && !p.zero &&
            std::strcmp(a.type_name, "float64") == 0) {
            char num[64];
            const auto r = ToCharsFixed(num, num + sizeof num, a.v.f, p.prec_present ? p.prec : 6);
            // Infinities, not-a-number and very long numbers have their own forms.
            if (r.ec == std::errc() && (isDigit(num[0]) || num[0] == '-') &&
                (num[0] != '-' || isDigit(num[1]))) {
                const auto n = static_cast<int>(r.ptr - num);
                const int width = p.wid_present ? p.wid - n : 0;
                if (!p.minus) pad(out, width, ' ');
                out.append(num, static_cast<size_t>(n));
                if (p.minus) pad(out, width, ' ');
                return;
            }
        }
    }
    // Anything else: the general engine, on this conversion alone.
    VFormat(out, std::string_view(text_).substr(p.at, p.len), std::span<const FmtArg>(&a, 1));
}

}  // namespace utils
