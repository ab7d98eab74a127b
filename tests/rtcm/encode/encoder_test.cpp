/*
 * Checks the RTCM encoders against the bit readers and the decoders. BitWriter packs fields most
 * significant bit first across bytes. EncodeFrame wraps a payload in the preamble, the 10-bit
 * length and CRC-24Q. The MSM4, MSM7, station and 1033 encoders put fields at fixed bit positions,
 * and the range helpers split milliseconds into rough and fine fields. Most tests encode, read
 * fields back at offsets worked out by hand, and then run the real decoder over the frame, so
 * encoder and decoder must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rtcm/bit_reader.hpp"
#include "rtcm/crc24q.hpp"
#include "rtcm/encode/bit_writer.hpp"
#include "rtcm/encode/frame_encoder.hpp"
#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/encode/station_encoder.hpp"
#include "rtcm/msm4.hpp"
#include "rtcm/msm7.hpp"
#include "rtcm/rtcm3_raw_buf.hpp"
#include "rtcm/station_msg.hpp"

namespace gnss::encode {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BitWriterTest, FieldsAcrossByteBoundaries) {
    BitWriter w;
    // 12 + 12 + 4 + 1 + 38 = 67 bits, which round up to 9 bytes; the last 5 bits of the final byte
    // are padding.
    w.PutU(0x3ED, 12);
    w.PutU(0, 12);
    // -6 in 4 bits is 1010, so reading it back signed must give -6 again.
    w.PutI(-6, 4);
    w.PutU(1, 1);
    w.PutI(-1, 38);
    EXPECT_EQ(w.BitSize(), 67u);
    const Bytes& b = w.Bytes();
    ASSERT_EQ(b.size(), 9u);
    EXPECT_EQ(GetBitU(b, 0, 12), 0x3EDu);
    EXPECT_EQ(GetBitI32(b, 24, 4), -6);
    EXPECT_EQ(GetBitU(b, 28, 1), 1u);
    EXPECT_EQ(GetBitI64(b, 29, 38), -1);
    EXPECT_EQ(b.back() & 0x1F, 0);  // padding bits are zero
}

TEST(FrameEncoderTest, FrameLayoutAndCrc) {
    // 1023 is the largest payload the 10-bit length can state, and 1024 must panic. 0 checks a
    // frame with no payload at all.
    for (size_t len : {0, 1, 19, 1023}) {
        SCOPED_TRACE(len);
        Bytes payload(len);
        for (size_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(i * 31 + 7);
        const Bytes f = EncodeFrame(payload);
        ASSERT_EQ(f.size(), len + 6);
        EXPECT_EQ(f[0], 0xD3);
        // Reading the two bytes as one 16-bit number shows both the length and the six bits above
        // it, which must be zero.
        EXPECT_EQ(((f[1] << 8) | f[2]), static_cast<int>(len));
        EXPECT_EQ(Bytes(f.begin() + 3, f.end() - 3), payload);
        // The CRC covers everything before the CRC itself, including the preamble and length. The
        // table version must match the bitwise reference.
        const uint32_t crc = CRC24QBuf(f.data(), f.size() - 3);
        EXPECT_EQ(crc, Crc24qBitwise(std::span(f).first(f.size() - 3)));
        // The CRC is stored in the last three bytes, high byte first.
        EXPECT_EQ((uint32_t{f[len + 3]} << 16) | (f[len + 4] << 8) | f[len + 5], crc);

        Rtcm3RawBuf raw = NewRtcm32RawBuf("enc");
        Bytes got;
        raw.OnRtcmBuf = [&](std::span<const uint8_t> fr) { got.assign(fr.begin(), fr.end()); };
        // The framer must hand back the encoded frame byte for byte.
        raw.InputBlockBuf(f);
        EXPECT_EQ(got, f);
    }
    EXPECT_THROW(EncodeFrame(Bytes(1024)), utils::Panic);
}

// Two GPS satellites (3 and 17), signals 2, 8 and 15, five of the six cells present.
MsmRaw SampleMsm(uint16_t msg_id) {
    MsmRaw m;
    m.msg_id = msg_id;
    m.sta_id = 0xABC;
    // The epoch is masked to the 30 bits its header field holds.
    m.epoch = 0x2ABCDEF1 & 0x3FFFFFFF;
    m.multiple_msg = 1;
    m.iods = 5;
    m.clock_steering = 2;
    m.ext_clock = 1;
    m.smooth_type = 1;
    m.smooth_interval = 6;
    m.sat_mask = MsmRaw::SatBit(3) | MsmRaw::SatBit(17);
    m.sig_mask = MsmRaw::SigBit(2) | MsmRaw::SigBit(8) | MsmRaw::SigBit(15);
    m.cell_mask = 0b111011;  // satellite 17 lacks signal 8
    m.rough_ms = {70, 255};
    m.ext_info = {3, 9};
    m.rough_mod = {1023, 512};
    m.rough_rate = {-8192, 640};
    m.fine_pr = {-1, 1, 2, -3, 4};
    m.fine_ph = {-100, 200, -300, 400, -500};
    m.lock = {1, 2, 3, 4, 5};
    m.half = {0, 1, 0, 1, 0};
    m.cnr = {40, 41, 42, 43, 44};
    // The ends of the 15-bit range, -16384 and 16383, appear among the values.
    m.fine_rate = {-16384, 0, 1, 16383, -2};
    return m;
}

TEST(MsmEncoderTest, HeaderBitPositions) {
    const MsmRaw m = SampleMsm(1077);
    const Bytes h = EncodeMsmHeader(m);
    // 169 header bits plus the 6-bit cell mask make 175 bits, so (175 + 7) / 8 = 22 bytes.
    ASSERT_EQ(h.size(), (169 + 6 + 7) / 8u);
    struct Field {
        const char* name;
        int pos, width;
        uint64_t want;
    };
    // The fields follow one another without gaps. The 7 reserved bits must be zero. The cell mask
    // starts at 169 and is satellites times signals wide, here 6.
    const Field fields[] = {
        {"DF002", 0, 12, 1077},      {"DF003", 12, 12, 0xABC},      {"epoch", 24, 30, m.epoch},
        {"DF393", 54, 1, 1},         {"DF409", 55, 3, 5},           {"reserved", 58, 7, 0},
        {"DF411", 65, 2, 2},         {"DF412", 67, 2, 1},           {"DF417", 69, 1, 1},
        {"DF418", 70, 3, 6},         {"DF394", 73, 64, m.sat_mask}, {"DF395", 137, 32, m.sig_mask},
        {"DF396", 169, 6, 0b111011},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(GetBitU64(h, f.pos, f.width), f.want);
    }
}

TEST(MsmEncoderTest, Msm7BodyLayoutAndDecoderAgreement) {
    const MsmRaw m = SampleMsm(1077);
    const Bytes p = EncodeMsm7Payload(m);
    // 169 + 6 header bits, 2 x 36 satellite bits, 5 x 80 cell bits.
    EXPECT_EQ(p.size(), (175 + 72 + 400 + 7) / 8u);
    // Fields are grouped by kind, not by satellite. Each kind is written for every satellite or
    // cell before the next kind starts, so pos steps over a whole group at a time.
    int pos = 175;
    EXPECT_EQ(GetBitU(p, pos, 8), 70u);
    EXPECT_EQ(GetBitU(p, pos + 8, 8), 255u);
    pos += 16;
    EXPECT_EQ(GetBitU(p, pos + 4, 4), 9u);  // DF419 of the second satellite
    pos += 8;
    EXPECT_EQ(GetBitU(p, pos, 10), 1023u);
    pos += 20;
    EXPECT_EQ(GetBitI32(p, pos, 14), -8192);
    pos += 28;
    EXPECT_EQ(GetBitI32(p, pos + 3 * 20, 20), -3);  // DF405 of the fourth cell
    pos += 5 * 20;
    EXPECT_EQ(GetBitI32(p, pos + 4 * 24, 24), -500);
    // This skips the rest of the fine phase group and the lock, half-cycle and CNR groups, to land
    // on the first fine phase-range rate.
    pos += 5 * 24 + 5 * 10 + 5 + 5 * 10;
    EXPECT_EQ(GetBitI32(p, pos, 15), -16384);
    EXPECT_EQ(GetBitI32(p, pos + 3 * 15, 15), 16383);

    RtcmRawMsm7 d = NewRtcmRawMsm7();
    const Bytes frame = EncodeFrame(p);
    const auto r = d.DecodeMsm(frame);
    EXPECT_FALSE(r.err) << r.err.String();
    EXPECT_EQ(d.Header.MsgId, 1077);
    EXPECT_EQ(d.Header.StaId, 0xABC);
    EXPECT_EQ(d.Header.EpochTime, m.epoch);
    // The multiple-message bit was set to 1, and the decoder must report LastMsgFlag false for it.
    EXPECT_FALSE(d.Header.LastMsgFlag);
    EXPECT_EQ(d.Header.CellMask, m.cell_mask);
    EXPECT_EQ(d.Header.CellNum, 5);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.RoughRangeMs[i], m.rough_ms[i]);
        EXPECT_EQ(d.ExtSatInfo[i], m.ext_info[i]);
        EXPECT_EQ(d.RoughRangeMod[i], m.rough_mod[i]);
        EXPECT_EQ(d.RoughPhRngRate[i], m.rough_rate[i]);
    }
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.FinePsRng[i], m.fine_pr[i]);
        EXPECT_EQ(d.FinePhRng[i], m.fine_ph[i]);
        EXPECT_EQ(d.LockTime[i], m.lock[i]);
        EXPECT_EQ(d.HalfCycle[i], m.half[i]);
        EXPECT_EQ(d.Cnr[i], m.cnr[i]);
        EXPECT_EQ(d.FinePhRngRate[i], m.fine_rate[i]);
    }
}

TEST(MsmEncoderTest, Msm4BodyLayoutAndDecoderAgreement) {
    // One GPS satellite (5) with signals 2 and 15, both cells: an 18 + 2 x 48 bit body.
    MsmRaw m;
    m.msg_id = 1074;
    m.sat_mask = MsmRaw::SatBit(5);
    m.sig_mask = MsmRaw::SigBit(2) | MsmRaw::SigBit(15);
    m.cell_mask = 0b11;
    m.rough_ms = {70};
    m.rough_mod = {0};
    // These are the minimum 15-bit and 22-bit values, and they must round-trip through the decoder
    // unchanged.
    m.fine_pr = {-16384, 1};
    m.fine_ph = {-2097152, 77};
    m.lock = {15, 3};
    m.half = {1, 0};
    m.cnr = {63, 45};
    const Bytes p = EncodeMsm4Payload(m);
    EXPECT_EQ(p.size(), (171 + 114 + 7) / 8u);
    EXPECT_EQ(GetBitI32(p, 171 + 18, 15), -16384);
    EXPECT_EQ(GetBitI32(p, 171 + 18 + 30, 22), -2097152);
    // The offset skips the 18 satellite bits, two 15-bit and two 22-bit fine ranges, two 4-bit
    // lock times, two half-cycle bits and the first 6-bit CNR, to reach the second CNR.
    EXPECT_EQ(GetBitU(p, 171 + 18 + 30 + 44 + 8 + 2 + 6, 6), 45u);

    RtcmRawMsm4 d = NewRtcmRawMsm4();
    const auto r = d.DecodeMsm(EncodeFrame(p));
    EXPECT_FALSE(r.err) << r.err.String();
    EXPECT_EQ(d.Header.SatNum, 1);
    EXPECT_EQ(d.Header.SigNum, 2);
    EXPECT_EQ(d.RoughRangeMs[0], 70);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.FinePsRng[i], m.fine_pr[i]);
        EXPECT_EQ(d.FinePhRng[i], m.fine_ph[i]);
        EXPECT_EQ(d.LockTime[i], m.lock[i]);
        EXPECT_EQ(d.HalfCycle[i], m.half[i]);
        EXPECT_EQ(d.Cnr[i], m.cnr[i]);
    }
}

TEST(MsmEncoderTest, RangeConversions) {
    struct Case {
        double ms;
        uint8_t rough_ms;
        uint16_t mod;
    };
    // The rough range is whole milliseconds plus a 10-bit count of 1/1024 ms. 0.5 ms gives 512.
    // 69.9999 ms is 71679.9 counts, which rounds to 71680 and so carries into 70 ms with 0. A
    // negative range gives 0, 0.
    for (const Case c : {Case{70.0, 70, 0}, Case{0.5, 0, 512}, Case{70.0 + 1023.0 / 1024, 70, 1023},
                         Case{69.99990, 70, 0}, Case{-1.0, 0, 0}}) {
        SCOPED_TRACE(c.ms);
        const RoughRange r = RoughFromMs(c.ms);
        EXPECT_EQ(r.ms, c.rough_ms);
        EXPECT_EQ(r.mod, c.mod);
    }
    const double rough = 70.25;
    // DF400 counts 2^-24 ms in 15 bits, DF401 2^-29 ms in 22 bits, DF405 2^-29 ms in 20 bits and
    // DF406 2^-31 ms. A difference that does not fit gives the field's minimum: 2^-10 ms is 2^14
    // units of DF400, one past 16383, so it becomes -16384.
    EXPECT_EQ(FinePsRngDF400(rough + std::ldexp(1.0, -24), rough), 1);
    EXPECT_EQ(FinePsRngDF400(rough - 100 * std::ldexp(1.0, -24), rough), -100);
    EXPECT_EQ(FinePsRngDF400(rough + std::ldexp(1.0, -10), rough), -16384);  // does not fit
    EXPECT_EQ(FinePhRngDF401(rough + std::ldexp(1.0, -8), rough), -2097152);
    EXPECT_EQ(FinePsRngDF405(rough + 3 * std::ldexp(1.0, -29), rough), 3);
    EXPECT_EQ(FinePhRngDF406(rough - 5 * std::ldexp(1.0, -31), rough), -5);
    EXPECT_EQ(FinePsRngDF405(rough + std::ldexp(1.0, -10), rough), -524288);
}

TEST(MsmEncoderTest, MsmFromObsSortsAndFillsCells) {
    MsmRaw hdr;
    hdr.msg_id = 1127;
    const double c = kLightMs;
    // Satellites and signals are given out of order, and the result must sort them by PRN and by
    // signal.
    std::vector<MsmSatObs> sats(2);
    sats[0].prn = 30;
    sats[0].range_ms = 21000e3 / c;
    sats[0].rate_mps = -300.4;
    // Each signal row is the signal number, pseudorange, phase range, lock value, half-cycle flag,
    // CNR and phase-range rate.
    sats[0].sigs = {{2, sats[0].range_ms + 1e-7, sats[0].range_ms - 2e-6, 700, 0, 45.5, -300.38}};
    sats[1].prn = 7;
    sats[1].range_ms = 36000e3 / c;
    sats[1].sigs = {{14, sats[1].range_ms, sats[1].range_ms, 1, 0, 38.0, 0},
                    {2, sats[1].range_ms, sats[1].range_ms, 1, 1, 39.0, 0}};
    const MsmRaw m = MsmFromObs(hdr, sats, true);
    EXPECT_EQ(m.sat_mask, MsmRaw::SatBit(7) | MsmRaw::SatBit(30));
    EXPECT_EQ(m.sig_mask, MsmRaw::SigBit(2) | MsmRaw::SigBit(14));
    // With the cells ordered by satellite and then signal, the first cell in the top bit,
    // satellite 7 has both signals and satellite 30 only signal 2, which gives 1110.
    EXPECT_EQ(m.cell_mask, 0b1110u);  // satellite 30 lacks signal 14
    ASSERT_EQ(m.cnr.size(), 3u);
    // CNR is held in 1/16 dB-Hz: 39.0, 38.0 and 45.5 become 624, 608 and 728 in cell order.
    EXPECT_EQ(m.cnr, (std::vector<uint16_t>{624, 608, 728}));
    // The rough rate is whole metres per second, so -300.4 becomes -300. The fine rate keeps the
    // rest, -0.38 m/s, in 0.0001 m/s units: -3800.
    EXPECT_EQ(m.rough_rate, (std::vector<int16_t>{0, -300}));
    EXPECT_EQ(m.fine_rate[2], -3800);
    const RoughRange r30 = RoughFromMs(sats[0].range_ms);
    // The fine pseudorange is taken against the rough range rebuilt from the satellite's own
    // range.
    EXPECT_EQ(m.fine_pr[2], FinePsRngDF405(sats[0].range_ms + 1e-7, r30.Ms()));
    EXPECT_EQ(m.half, (std::vector<uint8_t>{1, 0, 0}));
}

TEST(StationEncoderTest, Station1005And1006) {
    Station1005 s;
    s.sta_id = 175;
    s.itrf_year = 33;
    s.gps = s.glonass = s.galileo = s.ref_station = 1;
    // DF025 counts 0.1 mm, so 3169984.8538 m is 31699848538.
    s.x = MetresToDF025(3169984.8538);
    s.single_osc = 1;
    s.y = -1;
    s.quarter_cycle = 2;
    s.z = MetresToDF025(-3666949.982);
    const Bytes p = EncodeStationPayload(s);
    ASSERT_EQ(p.size(), 19u);
    const Bytes f = EncodeStationFrame(s);
    // The frame opens with the preamble, a length of 19 bytes and 0x3ED (1005) in the top 12
    // payload bits.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 5), (Bytes{0xD3, 0x00, 0x13, 0x3E, 0xD0}));
    EXPECT_EQ(GetBitU(p, 12, 12), 175u);
    EXPECT_EQ(GetBitU(p, 24, 6), 33u);
    // All four constellation and reference flags are set, so the 4-bit field is 15.
    EXPECT_EQ(GetBitU(p, 30, 4), 15u);
    EXPECT_EQ(GetBitI64(p, 34, 38), 31699848538);
    EXPECT_EQ(GetBitU(p, 72, 1), 1u);
    EXPECT_EQ(GetBitI64(p, 74, 38), -1);
    EXPECT_EQ(GetBitU(p, 112, 2), 2u);
    EXPECT_EQ(GetBitI64(p, 114, 38), -36669499820);

    GnssStation st;
    EXPECT_EQ(DecodeRtcm1005V1(st, f, 24).value, 24 + 152);
    EXPECT_EQ(st.StaId, 175);
    EXPECT_DOUBLE_EQ(st.X, 3169984.8538);
    // A y of -1 unit decodes as -0.1 mm.
    EXPECT_DOUBLE_EQ(st.Y, -0.0001);
    EXPECT_DOUBLE_EQ(st.Z, -3666949.982);
    EXPECT_EQ(st.NaviIndicatorText(), "GPS,GLO,GLA,REF,");

    // 1006 adds a 16-bit antenna height after the 152 bits of 1005, which makes a 21-byte payload.
    s.msg_id = 1006;
    s.ant_height = 1302;
    const Bytes p6 = EncodeStationPayload(s);
    ASSERT_EQ(p6.size(), 21u);
    EXPECT_EQ(GetBitU(p6, 152, 16), 1302u);
}

TEST(StationEncoderTest, Descriptors1033) {
    Desc1033 d;
    d.sta_id = 4;
    d.ant_descriptor = "TRM55971.00     NONE";
    d.ant_setup_id = 7;
    d.rcv_type = "TRIMBLE NETR9";
    d.rcv_firmware = "5.33";
    d.rcv_serial = "5212K83350";
    const Bytes p = Encode1033Payload(d);
    // The 3 bytes hold the message number and station id, and each string is one count byte
    // followed by its characters. The antenna setup id takes one byte between the descriptor and
    // the antenna serial.
    EXPECT_EQ(p.size(), 3u + 1 + 20 + 1 + 1 + 1 + 13 + 1 + 4 + 1 + 10);
    EXPECT_EQ(GetBitU(p, 24, 8), 20u);
    EXPECT_EQ(std::string(p.begin() + 4, p.begin() + 24), d.ant_descriptor);
    EXPECT_EQ(p[24], 7);
    // An empty string is written as a lone zero count byte.
    EXPECT_EQ(p[25], 0);  // empty antenna serial

    Gnss1033Rec rec;
    const Bytes f = Encode1033Frame(d);
    EXPECT_GT(DecodeRtcm1033(rec, f, 24).value, 0);
    EXPECT_EQ(rec.AntDescriptor, d.ant_descriptor);
    EXPECT_EQ(rec.AntSetupId, 7);
    EXPECT_EQ(rec.AntSerialNo, "");
    EXPECT_EQ(rec.RcvType, d.rcv_type);
    EXPECT_EQ(rec.RcvFirmware, d.rcv_firmware);
    EXPECT_EQ(rec.RcvSerialNo, d.rcv_serial);
}

}  // namespace
}  // namespace gnss::encode
