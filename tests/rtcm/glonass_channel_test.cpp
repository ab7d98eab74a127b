// GLONASS phase in cycles depends on the satellite's frequency channel. MSM7 carries it per
// satellite; the fixed table only serves when the message does not.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/msm7.hpp"
#include "rtcm/rtcm_obs.hpp"
#include "rtcm/sat_sig_naming.hpp"

namespace gnss {
namespace {

constexpr double kC = 299792458.0;

// One GLONASS MSM7 with satellites 9 and 26 on signal 2 (1C), the given extended information,
// and the body cut to `keep_bytes` of payload when that is not 0.
std::vector<uint8_t> glonassFrame(std::vector<uint8_t> ext_info, size_t keep_bytes = 0) {
    encode::MsmRaw m;
    m.msg_id = 1087;
    m.epoch = 100000;
    m.sat_mask = encode::MsmRaw::SatBit(9) | encode::MsmRaw::SatBit(26);
    m.sig_mask = encode::MsmRaw::SigBit(2);
    m.cell_mask = 0x3;
    m.rough_ms = {70, 71};
    m.ext_info = std::move(ext_info);
    m.rough_mod = {100, 200};
    m.fine_pr = {1000, 2000};
    m.fine_ph = {-1000, -2000};
    m.cnr = {640, 650};
    std::vector<uint8_t> payload = encode::EncodeMsm7Payload(m);
    if (keep_bytes != 0) payload.resize(keep_bytes);
    return encode::EncodeFrame(payload);
}

RtcmRawMsmObs decode(const std::vector<uint8_t>& frame) {
    RtcmRawMsm7 msm = NewRtcmRawMsm7();
    msm.DecodeMsm(frame);
    RtcmRawMsmObs obs;
    obs.Header.CopyInfoFrom(msm.Header);
    msm.WriteToObs(obs);
    return obs;
}

double cycles(const RtcmRawObsSat& s, int k) {
    return (s.RoughR + s.PhRng[1]) / (kC / (1602000000.0 + 562500.0 * k));
}

TEST(GlonassChannel, TransmittedChannelWinsOverTheTable) {
    struct Case {
        int line;
        std::vector<uint8_t> ext;  // DF419 of satellites 9 and 26
        size_t keep_bytes;
        int k9, k26;  // channels the phase must be computed on
    };
    const Case cases[] = {
        // The table says -6 and 7; today's satellites sit on -2 and -5.
        {__LINE__, {5, 2}, 0, -2, -5},
        {__LINE__, {1, 14}, 0, -6, 7},   // 1 agrees with the table; 14 gives none
        {__LINE__, {15, 15}, 0, -6, 7},  // none given: the table
        {__LINE__, {0, 13}, 0, -7, 6},   // the ends of the range
        // Body cut inside the rough ranges (the decoder reads on into the three CRC bytes): the
        // extended information never arrived.
        {__LINE__, {5, 2}, 20, -6, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const RtcmRawMsmObs obs = decode(glonassFrame(c.ext, c.keep_bytes));
        const RtcmRawObsSat& r09 = obs.Sats[8];
        const RtcmRawObsSat& r26 = obs.Sats[25];
        ASSERT_EQ(r09.Prn, 9);
        ASSERT_EQ(r26.Prn, 26);
        if (c.keep_bytes != 0) continue;  // no cells decoded: nothing to convert
        EXPECT_NEAR(r09.GetPhPng(kNaviSysGlonass, 2), cycles(r09, c.k9), 1e-6);
        EXPECT_NEAR(r26.GetPhPng(kNaviSysGlonass, 2), cycles(r26, c.k26), 1e-6);
    }
    // The cut body leaves the channels unknown rather than -7.
    const RtcmRawMsmObs cut = decode(glonassFrame({5, 2}, 20));
    EXPECT_EQ(cut.Sats[8].GloChannel, kNoGloChannel);
    EXPECT_EQ(cut.Sats[25].GloChannel, kNoGloChannel);
}

TEST(GlonassChannel, MessageChannelGivesAWavelengthToASatelliteOutsideTheTable) {
    RtcmRawObsSat s;
    s.Prn = 27;
    EXPECT_EQ(s.WaveLen(kNaviSysGlonass, 2), 0);
    s.GloChannel = 3;
    EXPECT_DOUBLE_EQ(s.WaveLen(kNaviSysGlonass, 2), kC / (1602000000.0 + 562500.0 * 3));
    EXPECT_DOUBLE_EQ(s.WaveLen(kNaviSysGlonass, 8), kC / (1246000000.0 + 437500.0 * 3));
    EXPECT_EQ(s.WaveLen(kNaviSysGlonass, 5), 0);
}

}  // namespace
}  // namespace gnss
