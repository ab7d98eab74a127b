// Packs bit fields most significant bit first, the order of every RTCM 3 field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gnss::encode {

class BitWriter {
public:
    // The low `width` bits of v (0..64).
    void PutU(uint64_t v, int width);
    // v as a width-bit two's-complement number (1..64).
    void PutI(int64_t v, int width);
    // Whole bytes, eight bits each, at the current (possibly unaligned) position.
    void PutBytes(std::span<const uint8_t> bytes);

    size_t BitSize() const { return bits_; }
    // The bits written so far, the last byte filled up with zero bits.
    const std::vector<uint8_t>& Bytes() const { return out_; }

private:
    std::vector<uint8_t> out_;
    size_t bits_ = 0;
};

}  // namespace gnss::encode
