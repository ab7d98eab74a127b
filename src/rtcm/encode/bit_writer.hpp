// Packs bit fields most significant bit first, the order of every RTCM 3 field.
//
// The encoder library is header-only, so test, benchmark and tool programs can use it without
// linking anything beyond utils.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/fmt/error.hpp"

namespace gnss::encode {

class BitWriter {
public:
    // The low `width` bits of v (0..64).
    void PutU(uint64_t v, int width) {
        if (width < 0 || width > 64) throw utils::Panic(utils::Sprintf("PutU width %d", width));
        for (int i = width - 1; i >= 0; --i) {
            if (bits_ % 8 == 0) out_.push_back(0);
            if ((v >> i) & 1) {
                out_.back() = static_cast<uint8_t>(out_.back() | (0x80 >> (bits_ % 8)));
            }
            ++bits_;
        }
    }
    // v as a width-bit two's-complement number (1..64).
    void PutI(int64_t v, int width) {
        if (width < 1 || width > 64) throw utils::Panic(utils::Sprintf("PutI width %d", width));
        PutU(static_cast<uint64_t>(v), width);
    }
    // Whole bytes, eight bits each, at the current (possibly unaligned) position.
    void PutBytes(std::span<const uint8_t> bytes) {
        for (const uint8_t b : bytes) PutU(b, 8);
    }

    size_t BitSize() const { return bits_; }
    // The bits written so far, the last byte filled up with zero bits.
    const std::vector<uint8_t>& Bytes() const { return out_; }

private:
    std::vector<uint8_t> out_;
    size_t bits_ = 0;
};

}  // namespace gnss::encode
