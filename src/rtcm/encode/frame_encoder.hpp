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

#include "utils/fmt/error.hpp"

namespace gnss::encode {

// CRC-24Q (generator 0x1864CFB, initial value 0, no final inversion), one bit at a time.
inline uint32_t Crc24qBitwise(std::span<const uint8_t> data) {
    uint32_t crc = 0;
    for (const uint8_t b : data) {
        crc ^= uint32_t{b} << 16;
        for (int k = 0; k < 8; ++k) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// A whole frame around `payload`; more than 1023 bytes is a programming error (utils::Panic).
inline std::vector<uint8_t> EncodeFrame(std::span<const uint8_t> payload) {
    if (payload.size() > 1023) {
        throw utils::Panic(utils::Sprintf("RTCM 3 payload of %d bytes", payload.size()));
    }
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 6);
    f.push_back(0xD3);
    f.push_back(static_cast<uint8_t>(payload.size() >> 8));
    f.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    f.insert(f.end(), payload.begin(), payload.end());
    const uint32_t crc = Crc24qBitwise(f);
    f.push_back(static_cast<uint8_t>(crc >> 16));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

}  // namespace gnss::encode
