/*
 * Turns JSONVal values into JSON text: AppendTo writes one value by kind, quoting text after
 * AppendEscaped has escaped it and replaced invalid UTF-8, and JSONBuilder::Add and AddValues join
 * "key":value members with commas through AppendStr. Keys are written as given, without escaping.
 */
#include "utils/text/json_builder.hpp"

#include "utils/fmt/error.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
size_t ValidRuneLen(std::string_view s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = at(i);
    // An ASCII byte is returned as length 1 so the caller can escape it.
    if (c < 0x80) return 1;
    size_t n = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes 80 to BF, reach the else branch
    // and give 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so nothing past the end is read.
    if (i + n > s.size()) return 0;
    // Example: E0 9F 80 fails here because after E0 the second byte must lie in A0..BF, which
    // rules out overlong forms.
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return n;
}

void AppendEscaped(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = ValidRuneLen(text, i);
        // Each invalid byte is replaced by U+FFFD on its own and scanning resumes at the next
        // byte, so the output stays valid UTF-8.
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // These are JSON's short escapes; any single byte not listed is copied unchanged.
        switch (const char c = text[i++]) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out.push_back(c);
        }
    }
}

}  // namespace

void JSONVal::AppendTo(std::string& out) const {
    switch (kind_) {
        case Kind::Null:
            out += "null";
            break;
        case Kind::Bool:
            out += b_ ? "true" : "false";
            break;
        case Kind::Int:
            out += std::to_string(i_);
            break;
        case Kind::Uint:
            out += std::to_string(u_);
            break;
        case Kind::Float:
            // %f always gives six decimals, e.g. 1.5 becomes 1.500000.
            AppendSprintf(out, "%f", f_);
            break;
        case Kind::Time:
            out.push_back('"');
            out += DateTimeString2(*t_);
            out.push_back('"');
            break;
        case Kind::Text:
            out.push_back('"');
            AppendEscaped(out, text_);
            out.push_back('"');
            break;
        case Kind::Other:
            out.push_back('"');
            // Any other value is printed by VSprint as a one-element argument list and then
            // wrapped in quotes.
            VSprint(out, std::span<const FmtArg>(&other_, 1));
            out.push_back('"');
            break;
    }
}

std::string EscapeJsonStrSimple(std::string_view text) {
    std::string out;
    // Reserving the input length covers the case where nothing needs escaping.
    out.reserve(text.size());
    AppendEscaped(out, text);
    return out;
}

std::string ToJSONValString(const JSONVal& v) {
    std::string out;
    v.AppendTo(out);
    return out;
}

JSONBuilder& JSONBuilder::Add(std::string_view key, const JSONVal& value) {
    std::string member;
    member.push_back('"');
    member.append(key);
    member += "\":";
    value.AppendTo(member);
    AppendStr(member);
    return *this;
}

void JSONBuilder::AddValues(std::span<const JSONVal> pairs) {
    // An odd count means a key lacks its value; this throws before anything is written.
    if (pairs.size() % 2 != 0) throw Panic("kv Pairs 长度必须是双数");
    bool first = true;
    for (size_t i = 0; i < pairs.size(); i += 2) {
        // A pair whose key is not text is skipped along with its comma, so commas appear only
        // between written members.
        if (pairs[i].kind() != JSONVal::Kind::Text) continue;
        if (!first) AppendStr(",");
        first = false;
        Add(pairs[i].text(), pairs[i + 1]);
    }
}

}  // namespace utils
