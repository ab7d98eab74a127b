// Wraps a payload into an RTCM 3 transport frame:
//
//   +------+--------------------------+-------------------------+-------------------+
//   | 0xD3 | 6 zero bits | length (10) | payload, length bytes   | CRC-24Q (24 bits) |
//   +------+--------------------------+-------------------------+-------------------+
//    byte 0  bytes 1-2                   bytes 3 .. 2+length       over bytes 0..2+length
//
// The CRC here is computed bit by bit, independently of the frame assembler's table-driven one,
// so the two check each other.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gnss::encode {

// CRC-24Q (generator 0x1864CFB, initial value 0, no final inversion), one bit at a time.
uint32_t Crc24qBitwise(std::span<const uint8_t> data);

// A whole frame around `payload` (at most 1023 bytes; more is a programming error and throws
// utils::Panic).
std::vector<uint8_t> EncodeFrame(std::span<const uint8_t> payload);

}  // namespace gnss::encode
