/*
 * Renders bytes and dates as text and carries report lines from ReportPrinter to the sink. Each
 * printing call rebuilds line_ from empty and passes it to emit, which offers it to the print hook
 * and then to the sink. AppendHex feeds the raw-frame line, and DateText formats times into its
 * own fixed buffer.
 */
#include "rtcm/report_scope.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace gnss {

namespace {

// The two upper-case digits of every byte value.
constexpr std::array<char, 512> kHexPairs = [] {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::array<char, 512> t{};
    for (size_t b = 0; b < 256; ++b) {
        t[2 * b] = kDigits[b >> 4];
        t[2 * b + 1] = kDigits[b & 0x0F];
    }
    return t;
}();

}  // namespace

void AppendHex(std::string& out, std::span<const uint8_t> buf) {
    const size_t at = out.size();
    // Grows the string once and writes the pairs in place; byte 0xD3 becomes "D3" from
    // kHexPairs[422] and [423], and an empty buf appends nothing.
    out.resize(at + 2 * buf.size());
    char* o = out.data() + at;
    for (const uint8_t b : buf) {
        std::memcpy(o, &kHexPairs[2 * size_t{b}], 2);
        o += 2;
    }
}

void ReportPrinter::PrintfV(uint16_t msgid, uint32_t tow, int level, std::span<const uint8_t> frame,
                            std::string_view format, std::span<const utils::FmtArg> args) {
    line_.clear();
    utils::VFormat(line_, format, args);
    emit(msgid, tow, level, frame);
}

void ReportPrinter::Raw(uint16_t msgid, uint32_t tow, std::string_view id,
                        std::span<const uint8_t> frame) {
    line_.clear();
    line_ += '[';
    line_ += id;
    line_ += "]raw:";
    AppendHex(line_, frame);
    emit(msgid, tow, kReportLevelRaw, frame);
}

void ReportPrinter::emit(uint16_t msgid, uint32_t tow, int level, std::span<const uint8_t> frame) {
    // A set hook that returns false drops the line before the sink sees it; with no sink the line
    // goes nowhere.
    if (*hook_ && !(*hook_)(msgid, tow, level, line_)) return;
    if (*sink_) (*sink_)->Line({msgid, tow, level, line_, frame});
}

DateText::DateText(const utils::Time& t) {
    if (t.IsZero()) return;
    const utils::Time::Fields f = t.Broken();
    // Written digit by digit: this is on every observation report. Years outside 0..9999 keep
    // printf's forms.
    if (f.year < 0 || f.year > 9999) {
        const int n = std::snprintf(buf_, sizeof buf_, "%04d-%02d-%02d %02d:%02d:%02d", f.year,
                                    f.month, f.day, f.hour, f.minute, f.second);
        // snprintf returns the untruncated length, so n_ is clamped to what fits before the
        // terminator; a negative return leaves the text empty.
        n_ = n > 0 ? std::min(static_cast<size_t>(n), sizeof buf_ - 1) : 0;
        return;
    }
    char* o = buf_;
    auto two = [&o](int v, char sep) {
        *o++ = static_cast<char>('0' + v / 10);
        *o++ = static_cast<char>('0' + v % 10);
        if (sep != 0) *o++ = sep;
    };
    // The year is written as two pairs, 2024 as "20" then "24", so the whole text is 19
    // characters.
    two(f.year / 100, 0);
    two(f.year % 100, '-');
    two(f.month, '-');
    two(f.day, ' ');
    two(f.hour, ':');
    two(f.minute, ':');
    two(f.second, 0);
    n_ = static_cast<size_t>(o - buf_);
}

}  // namespace gnss
