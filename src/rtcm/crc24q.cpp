#include "rtcm/crc24q.hpp"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NW_CRC_CLMUL 1
#endif

namespace gnss {

static uint32_t CRC24QTables(const uint8_t* data, size_t len, uint32_t crc);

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

#ifdef NW_CRC_CLMUL
// x^n mod the generator.
constexpr uint64_t XPowMod(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x1000000) r ^= kPoly;
    }
    return r;
}

// Carry-less multiplication folds the data 16 bytes at a time into a 16-byte value with the
// same remainder: with the value so far A = Ah x^64 + Al and the next block Y, the data read is
// A x^128 + Y, congruent to Ah (x^192 mod P) + Al (x^128 mod P) + Y, which is again under 128
// bits. The folded value and the rest of the data then go through the tables.
__attribute__((target("pclmul,ssse3"))) uint32_t CRC24QClmul(const uint8_t* data, size_t len,
                                                             uint32_t crc) {
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k =
        _mm_set_epi64x(static_cast<long long>(XPowMod(192)), static_cast<long long>(XPowMod(128)));
    __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), swap);
    // A register carried over from earlier data counts as added to the first three bytes.
    x = _mm_xor_si128(x, _mm_set_epi64x(static_cast<long long>(uint64_t{crc & 0xFFFFFF} << 40), 0));
    data += 16;
    len -= 16;
    while (len >= 16) {
        const __m128i y =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), swap);
        x = _mm_xor_si128(
            _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), y);
        data += 16;
        len -= 16;
    }
    alignas(16) uint8_t folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(x, swap));
    return CRC24QTables(data, len, CRC24QTables(folded, sizeof folded, 0));
}

// Below this the tables are as fast.
constexpr size_t kClmulMin = 64;
// Until this is set (a static initializer that runs first), the tables do all the work.
const bool kHaveClmul = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}();
#endif

}  // namespace

uint32_t CRC24Q(uint32_t crc, uint8_t b) {
    return ((crc << 8) & 0xFFFFFF) ^ (kTables.t[0][((crc >> 16) ^ b) & 0xFF] >> 8);
}

static uint32_t CRC24QTables(const uint8_t* data, size_t len, uint32_t crc) {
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

uint32_t CRC24QBuf(const uint8_t* data, size_t len, uint32_t crc) {
#ifdef NW_CRC_CLMUL
    if (len >= kClmulMin && kHaveClmul) return CRC24QClmul(data, len, crc);
#endif
    return CRC24QTables(data, len, crc);
}

}  // namespace gnss
