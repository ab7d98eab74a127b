// CRC-24Q, the checksum that closes every RTCM 3 frame: generator 0x1864CFB, initial value 0,
// most significant bit first, no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace gnss {

// One byte step of the CRC: crc = ((crc << 8) & 0xFFFFFF) ^ table[(crc >> 16) ^ b].
uint32_t CRC24Q(uint32_t crc, uint8_t b);

// The CRC of a byte range, continued from `crc` (0 for a fresh computation). The frame assembler
// checks every byte of the stream: long ranges are folded 16 bytes per step with carry-less
// multiplication where the processor has it, the rest goes eight bytes per step through tables.
uint32_t CRC24QBuf(const uint8_t* data, size_t len, uint32_t crc = 0);
inline uint32_t CRC24QBuf(std::span<const uint8_t> data, uint32_t crc = 0) {
    return CRC24QBuf(data.data(), data.size(), crc);
}

}  // namespace gnss
