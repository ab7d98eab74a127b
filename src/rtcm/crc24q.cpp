#include "rtcm/crc24q.hpp"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NW_CRC_CLMUL 1
#endif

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

// The quotient of x^88 by the generator, without its x^64 term (which does not fit in 64 bits
// and is added back as a plain xor).
constexpr uint64_t BarrettMu() {
    uint64_t q = 0;
    uint32_t rem = 0;
    for (int i = 88; i >= 0; --i) {
        rem = (rem << 1) | (i == 88 ? 1u : 0u);
        q <<= 1;
        if (rem & 0x1000000) {
            rem ^= kPoly;
            q |= 1;
        }
    }
    return q;
}

// Byte indices for _mm_shuffle_epi8 that move a block by a number of bytes; 0x80 makes a zero.
alignas(16) constexpr uint8_t kShift[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

#define NW_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

// Blocks are held with the first byte of the data in the most significant place. A block A
// followed by d bits of data stands for A x^d; with A = Ah x^64 + Al that is congruent to
// Ah (x^(d+64) mod P) + Al (x^d mod P), which is again under 128 bits: `k` holds the two
// remainders (high, low).
NW_CLMUL_TARGET inline __m128i Fold(__m128i a, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

template <int d>
NW_CLMUL_TARGET inline __m128i FoldConst() {
    constexpr uint64_t hi = XPowMod(d + 64);
    constexpr uint64_t lo = XPowMod(d);
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// 16 bytes of data as a block.
NW_CLMUL_TARGET inline __m128i Load(const uint8_t* p, __m128i swap) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

// Carry-less multiplication folds the data 64 bytes at a time into four blocks, then 16 at a
// time into one; the last bytes are taken with the block in one more step, and the 128-bit
// value left is reduced to the CRC by Barrett reduction. All of it agrees with the tables.
NW_CLMUL_TARGET uint32_t CRC24QClmul(const uint8_t* data, size_t len, uint32_t crc) {
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const uint8_t* const end = data + len;
    __m128i x = Load(data, swap);
    // A register carried over from earlier data counts as added to the first three bytes.
    x = _mm_xor_si128(x, _mm_set_epi64x(static_cast<long long>(uint64_t{crc & 0xFFFFFF} << 40), 0));
    data += 16;
    if (end - data >= 48 + 64) {
        // Four independent chains keep the multiplier busy.
        const __m128i k512 = FoldConst<512>();
        __m128i x1 = Load(data, swap);
        __m128i x2 = Load(data + 16, swap);
        __m128i x3 = Load(data + 32, swap);
        data += 48;
        while (end - data >= 64) {
            x = _mm_xor_si128(Fold(x, k512), Load(data, swap));
            x1 = _mm_xor_si128(Fold(x1, k512), Load(data + 16, swap));
            x2 = _mm_xor_si128(Fold(x2, k512), Load(data + 32, swap));
            x3 = _mm_xor_si128(Fold(x3, k512), Load(data + 48, swap));
            data += 64;
        }
        x = _mm_xor_si128(_mm_xor_si128(Fold(x, FoldConst<384>()), Fold(x1, FoldConst<256>())),
                          _mm_xor_si128(Fold(x2, FoldConst<128>()), x3));
    }
    const __m128i k128 = FoldConst<128>();
    while (end - data >= 16) {
        x = _mm_xor_si128(Fold(x, k128), Load(data, swap));
        data += 16;
    }
    if (const auto r = static_cast<size_t>(end - data); r > 0) {
        // Leading zeros leave the CRC alone, so the block and the r bytes after it are the 32
        // bytes (16 - r zeros, the block, the r bytes): two blocks made by moving bytes. In data
        // order, the first is the block moved r bytes later, the second the rest of the block
        // followed by the last r bytes of the data.
        const __m128i f = _mm_shuffle_epi8(x, swap);
        const __m128i later = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShift + r));
        const __m128i earlier = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShift + 16 + r));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
        // Bytes where `later` holds an index (below 0x80) take the data's last bytes.
        const __m128i from_tail = _mm_cmpgt_epi8(later, _mm_set1_epi8(-1));
        const __m128i first = _mm_shuffle_epi8(f, later);
        const __m128i second =
            _mm_or_si128(_mm_shuffle_epi8(f, earlier), _mm_and_si128(from_tail, tail));
        x = _mm_xor_si128(Fold(_mm_shuffle_epi8(first, swap), k128),
                          _mm_shuffle_epi8(second, swap));
    }
    // The CRC is x * x^24 mod P. First x is brought under 64 bits: its high half is folded by
    // x^64 twice (the first product still reaches past 64 bits).
    constexpr uint64_t kX64 = XPowMod(64);
    constexpr uint64_t kMu = BarrettMu();
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kX64));
    const __m128i t = _mm_clmulepi64_si128(x, k64, 0x01);  // high half times x^64 mod P
    const __m128i c = _mm_xor_si128(_mm_xor_si128(x, t), _mm_clmulepi64_si128(t, k64, 0x01));
    // Barrett: the quotient of c x^24 by P is c + (c mu / x^64), and the remainder is the low 24
    // bits of that quotient times P (c x^24 has none).
    const __m128i mu_p = _mm_set_epi64x(static_cast<long long>(kPoly), static_cast<long long>(kMu));
    const __m128i q = _mm_xor_si128(c, _mm_srli_si128(_mm_clmulepi64_si128(c, mu_p, 0x00), 8));
    const __m128i rem = _mm_clmulepi64_si128(q, mu_p, 0x10);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(rem)) & 0xFFFFFF;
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
