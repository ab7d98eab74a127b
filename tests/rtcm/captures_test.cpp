// Every station and MSM frame of the recorded captures decodes without an error, and the report
// of a whole capture carries no time anomaly and no decoding error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gis/ecef.hpp"
#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "rtcm/msm4.hpp"
#include "rtcm/msm7.hpp"
#include "rtcm/rtcm3_raw_buf.hpp"
#include "rtcm/station_msg.hpp"
#include "support/capture_logger.hpp"
#include "support/captures.hpp"
#include "support/standin_capture.hpp"

namespace gnss {
namespace {

using Bytes = std::vector<uint8_t>;
using utils::LogCall;

// The first name in kFiles also serves as the presence probe in SetUp.
const std::filesystem::path& kDir = nwtest::kCaptureDir;
const auto& kFiles = nwtest::kCaptureNames;

Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The good frames of a capture, in order.
std::vector<Bytes> Frames(const Bytes& data) {
    // Runs a whole capture through the framer and copies each good frame into its own vector. A
    // frame that fails its CRC never reaches OnRtcmBuf, so the result holds only good frames.
    std::vector<Bytes> frames;
    Rtcm3RawBuf raw = NewRtcm32RawBuf("cap");
    raw.NewBufOnReset = true;
    raw.OutputWarning = false;
    raw.OnRtcmBuf = [&](std::span<const uint8_t> f) { frames.emplace_back(f.begin(), f.end()); };
    raw.InputBlockBuf(data);
    return frames;
}

class CapturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the first capture is checked, and its absence skips every test of the fixture.
        if (!std::filesystem::exists(kDir / kFiles[0])) {
            GTEST_SKIP() << "no captures in " << kDir;
        }
    }
};

TEST_F(CapturesTest, EveryFrameDecodes) {
    testsupport::CaptureLoggerScope log;
    std::map<uint16_t, int> decoded;
    std::map<std::string, int> padded;
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        for (const Bytes& f : Frames(ReadFile(kDir / name))) {
            const uint16_t id = GetRtcmMsgId(f, 24);
            // A frame is 3 header bytes, the payload and 3 CRC bytes. A 25-byte 1005 frame
            // therefore has 19 payload bytes, which is 152 bits.
            const int payload_bits = static_cast<int>(f.size() - 6) * 8;
            if (RtcmIsMsm4(id) || RtcmIsMsm7(id)) {
                // Both decoders are built, but only the one that matches the id decodes. Its end
                // position r.value is held against the payload size in bits.
                auto m4 = std::make_unique<RtcmRawMsm4>();
                auto m7 = std::make_unique<RtcmRawMsm7>();
                const utils::Result<int> r = RtcmIsMsm4(id) ? m4->DecodeMsm(f) : m7->DecodeMsm(f);
                ASSERT_TRUE(r.ok()) << id << ": " << r.err.String();
                // A well-formed body ends inside the payload, never in the CRC bytes; normally
                // in its last byte.
                EXPECT_LE(r.value, payload_bits) << id;
                // A body that ends 8 or more bits before the payload ends has left at least one
                // whole unused byte.
                if (r.value <= payload_bits - 8) ++padded[name];
            } else if (id == 1005 || id == 1006) {
                GnssStation st;
                // The 1005 decoder reads 152 bits from bit 24 for both ids. It stops at 176 even
                // for 1006, whose payload must also hold the 16-bit antenna height, 168 bits in
                // all.
                EXPECT_EQ(DecodeRtcm1005V1(st, f, 24).value, 24 + 152) << id;
                EXPECT_GE(payload_bits, id == 1005 ? 152 : 168);
            } else if (id == 1033) {
                Gnss1033Rec rec;
                const int end = DecodeRtcm1033(rec, f, 24).value;
                // The 1033 body must end inside the last payload byte: no more than the payload,
                // and less than 8 bits short of it.
                EXPECT_LE(end, 24 + payload_bits);
                EXPECT_GT(end, 24 + payload_bits - 8);
            } else {
                // Other ids are neither decoded nor counted.
                continue;
            }
            ++decoded[id];
        }
    }
    // Decoding every capture must not log a single line.
    EXPECT_TRUE(log->Lines().empty());
    // The u-blox receiver's MSM7 of 1077, 1087 and 1127 carry bytes after the body.
    EXPECT_EQ(padded, (std::map<std::string, int>{{"pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log", 3}}));
    // These are exact counts per id over all captures. A change in framing, in reading the id, or
    // in the MSM test shows up here.
    const std::map<uint16_t, int> want = {{1005, 28},   {1006, 198},  {1033, 251},  {1074, 1454},
                                          {1077, 1483}, {1084, 1456}, {1087, 1485}, {1094, 1456},
                                          {1097, 1228}, {1104, 50},   {1107, 101},  {1114, 1247},
                                          {1117, 1412}, {1124, 1406}, {1127, 1461}};
    EXPECT_EQ(decoded, want);
}

TEST_F(CapturesTest, KnownStationsAndDescriptors) {
    const Bytes data = ReadFile(kDir / "gnss-converters_switch-legacy-msm-legacy-msm.rtcm");
    std::vector<GnssStation> stations;
    std::vector<Gnss1033Rec> descs;
    for (const Bytes& f : Frames(data)) {
        const uint16_t id = GetRtcmMsgId(f, 24);
        if (id == 1005 || id == 1006) {
            stations.emplace_back();
            // Decode results are not checked here; the fields read afterwards are.
            DecodeRtcm1005V1(stations.back(), f, 24);
        } else if (id == 1033) {
            descs.emplace_back();
            DecodeRtcm1033(descs.back(), f, 24);
        }
    }
    ASSERT_FALSE(stations.empty());
    const GnssStation& s = stations.front();
    EXPECT_EQ(s.MsgId, 1005);
    EXPECT_EQ(s.StaId, 175);
    // Exact equality means the decoder's scaling must give these very doubles for the 0.1 mm
    // values in the message.
    EXPECT_EQ(s.X, 3169984.8538);
    EXPECT_EQ(s.Y, 579957.1034);
    EXPECT_EQ(s.Z, 5485941.2195);
    // Converts ECEF to geodetic; latitude and longitude come back in radians and are compared in
    // degrees to 1e-9.
    const gis::GeodeticPos p = gis::Ecef2Pos(s.X, s.Y, s.Z);
    EXPECT_NEAR(gis::R2D(p.Lat), 59.7365842841929, 1e-9);
    EXPECT_NEAR(gis::R2D(p.Lon), 10.3677536582977, 1e-9);

    std::vector<std::string> texts;
    for (const Gnss1033Rec& d : descs) {
        const std::string t = d.AntDescriptor + "/" + d.AntSerialNo + "/" + d.RcvType + "/" +
                              d.RcvFirmware + "/" + d.RcvSerialNo;
        // Consecutive repeats are collapsed, so the list records each change of descriptor in
        // order. A value seen again after a change is listed again.
        if (texts.empty() || texts.back() != t) texts.push_back(t);
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "TRM55971.00     NONE//TRIMBLE NETR9//",
                  "TRM55971.00     NONE/5000118141/TRIMBLE SPS855/5.32,15/DEC/2017/5327K44098",
                  "LEIAR25.R4      LEIT/726283/LEICA GR25/4.11/1831285",
              }));
}

// Each capture gets a new logger scope and a new analyzer. StartT and Clock are fixed to one
// instant so that the time checks do not depend on the real date. OnPrint returns false, so report
// lines are counted but never logged, and the log holds only errors and warnings.
TEST_F(CapturesTest, WholeCapturesReportWithoutAnomaliesOrErrors) {
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        testsupport::CaptureLoggerScope log;
        auto a = NewGnssRtcmAnalyzer("cap");
        a->StartT = utils::Time::Date(2020, 1, 15, 12, 0, 0);
        a->Clock = [] { return utils::Time::Date(2020, 1, 15, 12, 0, 0); };
        std::map<int, int> levels;
        a->OnPrint = [&](uint16_t, uint32_t, int level, const std::string&) {
            ++levels[level];
            return false;
        };
        a->InputBuf(ReadFile(kDir / name));
        EXPECT_EQ(levels.count(kReportLevelTimeAnomaly), 0u);
        // At least one raw line shows that frames reached the report at all.
        EXPECT_GT(levels[kReportLevelRaw], 0);
        EXPECT_TRUE(log->Texts(LogCall::Err).empty());
        // Only the deliberately corrupted frame of the u-blox capture fails its CRC.
        const std::vector<std::string> errf = log->Texts(LogCall::Errf);
        if (std::string(name) == "pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log") {
            ASSERT_EQ(errf.size(), 1u);
            EXPECT_EQ(errf[0].rfind("[1005]RTCM ERR:[cap]CRC校验失败,", 0), 0u) << errf[0];
        } else {
            EXPECT_TRUE(errf.empty());
        }
        // QZSS signal 6 of the 2012 receiver has neither a code nor a carrier in the tables.
        const size_t unknown = std::string(name) == "RTKLIB_GMSD7_20121014.rtcm3" ? 257 : 0;
        const std::vector<std::string> warnings = log->Texts(LogCall::Warnf);
        // The warning list must hold exactly `unknown` copies of that one text and nothing else.
        EXPECT_EQ(warnings, std::vector<std::string>(unknown, "未知的波长[J01][6]"));
    }
}

// The same checks over the encoder's stand-in, which a fresh clone has too.
TEST(StandinCaptureTest, EveryFrameDecodesAndTheWholeReportsWithoutAnomaliesOrErrors) {
    // The capture carries its own bytes, its good-frame count and its CRC-failure count, so
    // nothing is read from disk.
    const testsupport::StandinCapture& c = testsupport::Standin();
    testsupport::CaptureLoggerScope log;
    const std::vector<Bytes> frames = Frames(c.bytes);
    // The framer must find exactly the carried number of good frames.
    ASSERT_EQ(frames.size(), c.good);
    std::map<uint16_t, int> kinds;
    for (const Bytes& f : frames) {
        const uint16_t id = GetRtcmMsgId(f, 24);
        ++kinds[id];
        if (RtcmIsMsm4(id) || RtcmIsMsm7(id)) {
            auto m4 = std::make_unique<RtcmRawMsm4>();
            auto m7 = std::make_unique<RtcmRawMsm7>();
            const utils::Result<int> r = RtcmIsMsm4(id) ? m4->DecodeMsm(f) : m7->DecodeMsm(f);
            EXPECT_TRUE(r.ok()) << id << ": " << r.err.String();
        } else if (id == 1005 || id == 1006) {
            GnssStation st;
            EXPECT_EQ(DecodeRtcm1005V1(st, f, 24).value, 24 + 152);
            EXPECT_EQ(st.StaId, 175);
        } else if (id == 1033) {
            Gnss1033Rec rec;
            EXPECT_GT(DecodeRtcm1033(rec, f, 24).value, 0);
            EXPECT_EQ(rec.RcvType, "TRIMBLE SPS855");
        }
    }
    EXPECT_TRUE(log->Lines().empty());
    EXPECT_EQ(kinds.size(), 16u);  // six MSM4, six MSM7, 1005, 1006, 1033, 1230

    // A fresh capture scope keeps the analyzer's log lines apart from the decode pass above.
    testsupport::CaptureLoggerScope log2;
    auto a = NewGnssRtcmAnalyzer("cap");
    a->StartT = utils::Time::Date(2020, 1, 15, 12, 0, 0);
    std::map<int, int> levels;
    a->OnPrint = [&](uint16_t, uint32_t, int level, const std::string&) {
        ++levels[level];
        return false;
    };
    a->InputBuf(c.bytes);
    EXPECT_EQ(levels.count(kReportLevelTimeAnomaly), 0u);
    // Each good frame must give exactly one raw or unsupported line, so the two levels together
    // count the frames.
    EXPECT_EQ(static_cast<size_t>(levels[kReportLevelRaw] + levels[kReportLevelUnsupported]),
              c.good);
    EXPECT_TRUE(log2->Texts(LogCall::Err).empty());
    // One Errf line per CRC failure.
    EXPECT_EQ(log2->Texts(LogCall::Errf).size(), c.crc_bad);
}

}  // namespace
}  // namespace gnss
