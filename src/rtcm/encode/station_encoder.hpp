// Station messages from stated field values.
//
// 1005 (152 bits) / 1006 (168 bits), bit positions in the payload:
//     0 DF002 message number (12)   12 DF003 station (12)    24 DF021 ITRF year (6)
//    30 DF022 GPS  31 DF023 GLONASS  32 DF024 Galileo  33 DF141 reference station (1 each)
//    34 DF025 ECEF X (38s, 0.0001 m)    72 DF142 single oscillator (1)   73 reserved (1)
//    74 DF026 ECEF Y (38s)             112 DF364 quarter cycle (2)
//   114 DF027 ECEF Z (38s)             152 DF028 antenna height (16, 0.0001 m; 1006 only)
//
// 1033: DF002 (12), DF003 (12), then DF029 count (8) + DF030 characters, DF031 setup id (8),
// DF032 count + DF033 characters, DF227 count + DF228 characters, DF229 count + DF230
// characters, DF231 count + DF232 characters.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rtcm/encode/bit_writer.hpp"
#include "rtcm/encode/frame_encoder.hpp"

namespace gnss::encode {

struct Station1005 {
    uint16_t msg_id = 1005;     // DF002: 1005, or 1006 with the antenna height
    uint16_t sta_id = 0;        // DF003
    uint8_t itrf_year = 0;      // DF021
    uint8_t gps = 0;            // DF022
    uint8_t glonass = 0;        // DF023
    uint8_t galileo = 0;        // DF024
    uint8_t ref_station = 0;    // DF141
    int64_t x = 0;              // DF025, 0.0001 m
    uint8_t single_osc = 0;     // DF142
    uint8_t reserved = 0;       // DF001
    int64_t y = 0;              // DF026, 0.0001 m
    uint8_t quarter_cycle = 0;  // DF364
    int64_t z = 0;              // DF027, 0.0001 m
    uint16_t ant_height = 0;    // DF028, 0.0001 m (1006)
};

// Metres to the 0.0001 m unit of DF025..DF028, rounded to the nearest unit.
inline int64_t MetresToDF025(double metres) { return std::llround(metres * 10000.0); }

inline std::vector<uint8_t> EncodeStationPayload(const Station1005& s) {
    BitWriter w;
    w.PutU(s.msg_id, 12);
    w.PutU(s.sta_id, 12);
    w.PutU(s.itrf_year, 6);
    w.PutU(s.gps, 1);
    w.PutU(s.glonass, 1);
    w.PutU(s.galileo, 1);
    w.PutU(s.ref_station, 1);
    w.PutI(s.x, 38);
    w.PutU(s.single_osc, 1);
    w.PutU(s.reserved, 1);
    w.PutI(s.y, 38);
    w.PutU(s.quarter_cycle, 2);
    w.PutI(s.z, 38);
    if (s.msg_id == 1006) w.PutU(s.ant_height, 16);
    return w.Bytes();
}

inline std::vector<uint8_t> EncodeStationFrame(const Station1005& s) {
    return EncodeFrame(EncodeStationPayload(s));
}

struct Desc1033 {
    uint16_t msg_id = 1033;      // DF002
    uint16_t sta_id = 0;         // DF003
    std::string ant_descriptor;  // DF030 (count DF029 = its length)
    uint8_t ant_setup_id = 0;    // DF031
    std::string ant_serial;      // DF033
    std::string rcv_type;        // DF228
    std::string rcv_firmware;    // DF230
    std::string rcv_serial;      // DF232
};

// Each count is the text's length, kept to 8 bits (the standard allows at most 31 characters;
// longer texts are written as given, for testing decoders).
inline std::vector<uint8_t> Encode1033Payload(const Desc1033& d) {
    BitWriter w;
    const auto put_text = [&w](const std::string& s) {
        w.PutU(s.size() & 0xFF, 8);
        w.PutBytes(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    };
    w.PutU(d.msg_id, 12);
    w.PutU(d.sta_id, 12);
    put_text(d.ant_descriptor);
    w.PutU(d.ant_setup_id, 8);
    put_text(d.ant_serial);
    put_text(d.rcv_type);
    put_text(d.rcv_firmware);
    put_text(d.rcv_serial);
    return w.Bytes();
}

inline std::vector<uint8_t> Encode1033Frame(const Desc1033& d) {
    return EncodeFrame(Encode1033Payload(d));
}

}  // namespace gnss::encode
