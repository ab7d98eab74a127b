/*
 * Appends bits one at a time into a byte vector, starting a new zero byte whenever the bit count
 * reaches a multiple of eight.
 */
#include "gnss/encode/bit_writer.hpp"

#include "utils/fmt/error.hpp"

namespace gnss::encode {

void BitWriter::PutU(uint64_t v, int width) {
    if (width < 0 || width > 64) throw utils::Panic(utils::Sprintf("PutU width %d", width));
    for (int i = width - 1; i >= 0; --i) {
        if (bits_ % 8 == 0) out_.push_back(0);
        if ((v >> i) & 1) out_.back() = static_cast<uint8_t>(out_.back() | (0x80 >> (bits_ % 8)));
        ++bits_;
    }
}

void BitWriter::PutI(int64_t v, int width) {
    if (width < 1 || width > 64) throw utils::Panic(utils::Sprintf("PutI width %d", width));
    // The cast keeps two's complement, so -1 with width 4 writes 1111.
    PutU(static_cast<uint64_t>(v), width);
}

void BitWriter::PutBytes(std::span<const uint8_t> bytes) {
    for (const uint8_t b : bytes) PutU(b, 8);
}

}  // namespace gnss::encode
