/*
 * Builds RTCM 3 frames: a three-byte header with the payload length, then the payload, then a
 * CRC-24Q taken over header and payload.
 */
#include "gnss/encode/frame_encoder.hpp"

#include "utils/fmt/error.hpp"

namespace gnss::encode {

uint32_t Crc24qBitwise(std::span<const uint8_t> data) {
    uint32_t crc = 0;
    for (const uint8_t b : data) {
        crc ^= uint32_t{b} << 16;
        for (int k = 0; k < 8; ++k) {
            crc <<= 1;
            // Bit 24 set after the shift means the generator, whose top bit is bit 24, is
            // subtracted.
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

std::vector<uint8_t> EncodeFrame(std::span<const uint8_t> payload) {
    if (payload.size() > 1023) {
        throw utils::Panic(utils::Sprintf("RTCM 3 payload of %d bytes", payload.size()));
    }
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 6);
    f.push_back(0xD3);
    // The payload is at most 1023 bytes, so this byte is 0..3 and its six top bits stay zero.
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
