/*
 * Encodes bytes as Base64 three at a time. Each 24-bit group becomes four alphabet characters, and
 * a final one or two bytes are zero-padded and finished with "=" fill.
 */
#include "ntrip/base64.hpp"

#include <cstdint>

namespace gnss {

std::string Base64Encode(std::string_view data) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The output is four characters for every started group of three bytes; for example, 5 input
    // bytes reserve 8.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = (uint32_t{static_cast<uint8_t>(data[i])} << 16) |
                           (uint32_t{static_cast<uint8_t>(data[i + 1])} << 8) |
                           uint32_t{static_cast<uint8_t>(data[i + 2])};
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    const size_t rest = data.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t{static_cast<uint8_t>(data[i])} << 16;
        if (rest == 2) v |= uint32_t{static_cast<uint8_t>(data[i + 1])} << 8;
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and "=".
        out += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

}  // namespace gnss
