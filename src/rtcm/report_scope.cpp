#include "rtcm/report_scope.hpp"

namespace gnss {

namespace {

// Two upper-case digits per byte, no separator, appended in place (BufToHexStr's rendering).
void appendHex(std::string& out, std::span<const uint8_t> buf) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const size_t at = out.size();
    out.resize(at + 2 * buf.size());
    char* o = out.data() + at;
    for (const uint8_t b : buf) {
        *o++ = kDigits[b >> 4];
        *o++ = kDigits[b & 0x0F];
    }
}

}  // namespace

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
    appendHex(line_, frame);
    emit(msgid, tow, kReportLevelRaw, frame);
}

void ReportPrinter::emit(uint16_t msgid, uint32_t tow, int level, std::span<const uint8_t> frame) {
    if (*hook_ && !(*hook_)(msgid, tow, level, line_)) return;
    if (*sink_) (*sink_)->Line({msgid, tow, level, line_, frame});
}

}  // namespace gnss
