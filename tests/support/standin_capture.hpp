// A small capture made by the project's own encoder, for the tests that otherwise need the real
// captures of ../shared/testdata/rtcm3 (absent from a fresh clone). It holds what they exercise:
// a caster's reply before the first frame, MSM7 and MSM4 of all six constellations, 1005, 1006,
// 1033, a message without a report of its own (1230), NMEA text between frames, one frame with a
// flipped bit, and a frame cut off by the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/encode/station_encoder.hpp"

namespace testsupport {

struct StandinCapture {
    std::vector<uint8_t> bytes;
    size_t good = 0;     // frames whose CRC matches
    size_t crc_bad = 0;  // frames whose CRC does not
};

inline const StandinCapture& Standin() {
    static const StandinCapture c = [] {
        using gnss::encode::MsmRaw;
        using gnss::encode::MsmSatObs;
        StandinCapture s;
        const auto add = [&s](const std::vector<uint8_t>& f) {
            s.bytes.insert(s.bytes.end(), f.begin(), f.end());
            ++s.good;
        };
        const auto text = [&s](const std::string& t) {
            s.bytes.insert(s.bytes.end(), t.begin(), t.end());
        };
        text("ICY 200 OK\r\n\r\n");

        gnss::encode::Station1005 st;
        st.sta_id = 175;
        st.gps = st.glonass = st.galileo = st.ref_station = 1;
        st.x = gnss::encode::MetresToDF025(3169984.8538);
        st.y = gnss::encode::MetresToDF025(579957.1034);
        st.z = gnss::encode::MetresToDF025(5485941.2195);
        gnss::encode::Desc1033 d;
        d.sta_id = 175;
        d.ant_descriptor = "TRM55971.00     NONE";
        d.ant_serial = "5000118141";
        d.rcv_type = "TRIMBLE SPS855";
        d.rcv_firmware = "5.32";
        d.rcv_serial = "5327K44098";

        // Four signals with a known carrier in each constellation (MSM4 numbers; MSM7 is +3).
        const uint16_t ids[] = {1074, 1084, 1094, 1104, 1114, 1124};
        const uint8_t sigs[6][4] = {{2, 10, 16, 23}, {2, 3, 8, 9},    {2, 8, 15, 23},
                                    {2, 22, 0, 0},   {2, 16, 23, 31}, {2, 8, 14, 18}};
        std::vector<uint8_t> flipped;
        for (uint32_t epoch = 0; epoch < 4; ++epoch) {
            const bool msm7 = epoch % 2 == 0;
            for (size_t k = 0; k < 6; ++k) {
                MsmRaw hdr;
                hdr.msg_id = static_cast<uint16_t>(ids[k] + (msm7 ? 3 : 0));
                hdr.sta_id = 175;
                hdr.epoch = 100000000 + epoch * 1000;
                hdr.multiple_msg = k + 1 < 6 ? 1 : 0;
                std::vector<MsmSatObs> sats;
                for (uint8_t prn = 1; prn <= 8; ++prn) {
                    MsmSatObs o;
                    o.prn = static_cast<uint8_t>(prn * 3);
                    o.range_ms = (20000e3 + 1000e3 * prn + 37.5 * epoch) / gnss::encode::kLightMs;
                    o.rate_mps = 100.0 * prn - 400;
                    for (const uint8_t sig : sigs[k]) {
                        o.sigs.push_back({sig, o.range_ms + 1e-6, o.range_ms - 3e-7, 600, 0,
                                          40.0 + prn, o.rate_mps});
                    }
                    sats.push_back(o);
                }
                const MsmRaw m = gnss::encode::MsmFromObs(hdr, sats, msm7);
                const auto f =
                    msm7 ? gnss::encode::EncodeMsm7Frame(m) : gnss::encode::EncodeMsm4Frame(m);
                if (epoch == 1 && k == 2) {
                    flipped = f;
                    flipped[flipped.size() - 4] ^= 0x01;
                    s.bytes.insert(s.bytes.end(), flipped.begin(), flipped.end());
                    ++s.crc_bad;
                } else {
                    add(f);
                }
            }
            st.msg_id = epoch % 2 == 0 ? 1005 : 1006;
            add(gnss::encode::EncodeStationFrame(st));
            if (epoch == 0) add(gnss::encode::Encode1033Frame(d));
            add(gnss::encode::EncodeFrame(std::vector<uint8_t>{0x4C, 0xE0, 0x00, 0x00}));  // 1230
            text(
                "$GPGGA,000001,3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,,0000*"
                "4C\r\n");
        }
        const auto cut = gnss::encode::Encode1033Frame(d);
        s.bytes.insert(s.bytes.end(), cut.begin(), cut.begin() + 20);
        return s;
    }();
    return c;
}

}  // namespace testsupport
