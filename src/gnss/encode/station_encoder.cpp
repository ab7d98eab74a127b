/*
 * Writes the station position messages 1005 and 1006 and the descriptor message 1033 bit by bit,
 * then wraps each payload in an RTCM 3 frame.
 */
#include "gnss/encode/station_encoder.hpp"

#include <cmath>
#include <span>

#include "gnss/encode/bit_writer.hpp"
#include "gnss/encode/frame_encoder.hpp"

namespace gnss::encode {
namespace {

// Each string is written as a count byte followed by its characters.
void PutText(BitWriter& w, const std::string& s) {
    w.PutU(s.size() & 0xFF, 8);
    w.PutBytes(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace

// DF025 counts 0.1 mm, so 1.2345 m gives 12345.
int64_t MetresToDF025(double metres) { return std::llround(metres * 10000.0); }

std::vector<uint8_t> EncodeStationPayload(const Station1005& s) {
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
    // A 1005 payload is 152 bits, or 19 bytes. A 1006 adds the 16-bit antenna height, for 168 bits
    // or 21 bytes.
    if (s.msg_id == 1006) w.PutU(s.ant_height, 16);
    return w.Bytes();
}

std::vector<uint8_t> EncodeStationFrame(const Station1005& s) {
    return EncodeFrame(EncodeStationPayload(s));
}

std::vector<uint8_t> Encode1033Payload(const Desc1033& d) {
    BitWriter w;
    w.PutU(d.msg_id, 12);
    w.PutU(d.sta_id, 12);
    PutText(w, d.ant_descriptor);
    w.PutU(d.ant_setup_id, 8);
    PutText(w, d.ant_serial);
    PutText(w, d.rcv_type);
    PutText(w, d.rcv_firmware);
    PutText(w, d.rcv_serial);
    return w.Bytes();
}

std::vector<uint8_t> Encode1033Frame(const Desc1033& d) {
    return EncodeFrame(Encode1033Payload(d));
}

}  // namespace gnss::encode
