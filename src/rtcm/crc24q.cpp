#include "rtcm/crc24q.hpp"

#include <array>

namespace gnss {
namespace {

constexpr uint32_t kPoly = 0x1864CFB;

// The CRC register is kept in the top 24 bits of a 32-bit word, so the eight-byte step needs no
// masking: tables[k][b] is the register after byte b followed by k zero bytes.
struct Tables {
    std::array<std::array<uint32_t, 256>, 8> t{};
};

constexpr Tables MakeTables() {
    Tables tb;
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= kPoly;
        }
        tb.t[0][b] = crc << 8;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t prev = tb.t[k - 1][b];
            tb.t[k][b] = (prev << 8) ^ tb.t[0][prev >> 24];
        }
    }
    return tb;
}

constexpr Tables kTables = MakeTables();

inline uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

uint32_t CRC24Q(uint32_t crc, uint8_t b) {
    return ((crc << 8) & 0xFFFFFF) ^ (kTables.t[0][((crc >> 16) ^ b) & 0xFF] >> 8);
}

uint32_t CRC24QBuf(const uint8_t* data, size_t len, uint32_t crc) {
    const auto& t = kTables.t;
    uint32_t r = (crc & 0xFFFFFF) << 8;
    while (len >= 8) {
        const uint32_t a = r ^ LoadBE32(data);
        const uint32_t c = LoadBE32(data + 4);
        r = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^
            t[3][c >> 24] ^ t[2][(c >> 16) & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[0][c & 0xFF];
        data += 8;
        len -= 8;
    }
    while (len-- > 0) {
        r = (r << 8) ^ t[0][(r >> 24) ^ *data++];
    }
    return r >> 8;
}

}  // namespace gnss
