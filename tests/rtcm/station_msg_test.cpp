/*
 * Exercises the station-position (1005/1006) and descriptor (1033) decoders, both on frames built
 * by the encode helpers and through an analyzer that turns each frame into report lines. A frame
 * is three header bytes, the payload and three CRC bytes. Each decoder returns the bit position
 * just past the message, or -1 with an error text, and fields read before a cut stay filled.
 * Through the analyzer, every frame yields a details line at level 0 and a raw hex line. Decoder
 * faults become extra lines of the same report, delivered to a sink in order, while the OnPrint
 * hook sees only the report lines.
 */
#include "rtcm/station_msg.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtcm/encode/frame_encoder.hpp"
#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/encode/station_encoder.hpp"
#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "support/capture_logger.hpp"
#include "utils/text/strings.hpp"

namespace gnss {
namespace {

using Bytes = std::vector<uint8_t>;
using utils::LogCall;

// One call of the analyzer's print hook, kept for later checks.
struct Printed {
    uint16_t msgid;
    uint32_t tow;
    int level;
    std::string text;
};

const utils::Time kClock = utils::Time::Date(2024, 5, 15, 10, 0, 0);

std::unique_ptr<GnssRtcmAnalyzer> NewRecordingAnalyzer(std::vector<Printed>* out) {
    auto a = NewGnssRtcmAnalyzer("an");
    // Reports use this clock only once an MSM epoch has supplied a time of week; before that the
    // tow stays 0.
    a->Clock = [] { return kClock; };
    a->OnPrint = [out](uint16_t msgid, uint32_t tow, int level, const std::string& text) {
        out->push_back({msgid, tow, level, text});
        return true;
    };
    return a;
}

// Expected raw line: the analyzer name prefix, then the whole frame in hex with no separator.
std::string RawLine(const Bytes& frame) { return "[an]raw:" + utils::BufToHexStr(frame, 0, ""); }

encode::Station1005 Station175() {
    encode::Station1005 s;
    s.sta_id = 175;
    s.itrf_year = 12;
    s.gps = s.glonass = s.galileo = s.ref_station = 1;
    // Coordinates are in 0.1 mm units: 31699848538 → 3169984.8538 m.
    s.x = 31699848538;
    s.single_osc = 1;
    s.y = 5799571034;
    s.quarter_cycle = 2;
    s.z = 54859412195;
    return s;
}

TEST(StationMsgTest, Decode1005) {
    const Bytes frame = encode::EncodeStationFrame(Station175());
    GnssStation st;
    // 176 bits = 24 header bits + the 152-bit (19-byte) payload; the CRC is not counted.
    EXPECT_EQ(DecodeRtcm1005V1(st, frame, 24).value, 176);
    EXPECT_EQ(st.MsgId, 1005);
    EXPECT_EQ(st.StaId, 175);
    EXPECT_EQ(st.ItrfYear, 12);
    // 15 means all four flags set by Station175 are on.
    EXPECT_EQ(st.NaviIndicator, 15);
    EXPECT_EQ(st.SingleRcvOsc, 1);
    EXPECT_EQ(st.Reserved, 0);
    EXPECT_EQ(st.QuarterCycle, 2);
    EXPECT_EQ(st.X, 3169984.8538);
    EXPECT_EQ(st.Y, 579957.1034);
    EXPECT_EQ(st.Z, 5485941.2195);
    // The payload alone, from bit 0.
    GnssStation p;
    // Dropping the three header and three CRC bytes and starting at bit 0 returns 152.
    const Bytes payload(frame.begin() + 3, frame.end() - 3);
    EXPECT_EQ(DecodeRtcm1005V1(p, payload, 0).value, 152);
    EXPECT_EQ(p.Z, 5485941.2195);
}

TEST(StationMsgTest, NaviIndicatorText) {
    const struct {
        uint8_t flags;
        const char* want;
    } cases[] = {{15, "GPS,GLO,GLA,REF,"}, {9, "GPS,REF,"}, {0, ""}, {4, "GLO,"}, {2, "GLA,"},
                 {6, "GLO,GLA,"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        GnssStation st;
        st.NaviIndicator = c.flags;
        EXPECT_EQ(st.NaviIndicatorText(), c.want);
    }
}

TEST(StationMsgTest, StationReports) {
    struct Case {
        const char* line;
        encode::Station1005 st;
        const char* want;
    };
    encode::Station1005 neg;
    // -1 is -0.0001 m. This close to the Earth's centre, the height comes out about one equatorial
    // radius below the surface.
    neg.x = -1;
    neg.gps = neg.ref_station = 1;
    encode::Station1005 eq;
    eq.msg_id = 1006;
    eq.sta_id = 4095;
    // 6378137 m on the X axis is exactly the equatorial radius, so latitude, longitude and height
    // are all 0.
    eq.x = 63781370000;
    // The 1006 antenna height does not appear in the details line.
    eq.ant_height = 1302;
    encode::Station1005 str17;
    str17.msg_id = 1006;
    str17.x = -44671023061;
    str17.y = 26830395304;
    str17.z = -36669499820;
    str17.ant_height = 40;
    const Case cases[] = {
        {"1005 of station 175", Station175(),
         "[an]msgid:1005, t:2024-05-12 00:00:00, vrs-satid:175, "
         "NaviIndicatorText:GPS,GLO,GLA,REF,, "
         "x, y, z:3169984.853800, 579957.103400, 5485941.219500, lng:10.367754, lat:59.736584, "
         "height:226.966590"},
        {"X field -1", neg,
         "[an]msgid:1005, t:2024-05-12 00:00:00, vrs-satid:0, NaviIndicatorText:GPS,REF,, x, y, "
         "z:-0.000100, 0.000000, 0.000000, lng:180.000000, lat:0.000000, "
         "height:-6378136.999900"},
        {"1006 on the equator", eq,
         "[an]msgid:1006, t:2024-05-12 00:00:00, vrs-satid:4095, NaviIndicatorText:, x, y, "
         "z:6378137.000000, 0.000000, 0.000000, lng:0.000000, lat:0.000000, height:0.000000"},
        {"1006 southern hemisphere", str17,
         "[an]msgid:1006, t:2024-05-12 00:00:00, vrs-satid:0, NaviIndicatorText:, x, y, "
         "z:-4467102.306100, 2683039.530400, -3666949.982000, lng:149.010050, lat:-35.315539, "
         "height:800.032281"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::CaptureLoggerScope log;
        std::vector<Printed> got;
        auto a = NewRecordingAnalyzer(&got);
        const Bytes frame = encode::EncodeStationFrame(c.st);
        a->InputBuf(frame);
        // Each frame yields exactly a details line and the raw line, both with tow 0 because no
        // MSM has been seen.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].level, 0);
        EXPECT_EQ(got[0].text, c.want);
        EXPECT_EQ(got[1].level, kReportLevelRaw);
        EXPECT_EQ(got[1].text, RawLine(frame));
        for (const Printed& p : got) {
            EXPECT_EQ(p.msgid, c.st.msg_id);
            EXPECT_EQ(p.tow, 0u);
        }
        EXPECT_TRUE(log->Texts(LogCall::Err).empty());
    }
}

TEST(StationMsgTest, TimeComesFromTheLastMsmEpoch) {
    std::vector<Printed> got;
    auto a = NewRecordingAnalyzer(&got);
    encode::MsmRaw m;
    m.msg_id = 1127;
    m.epoch = 295186000;  // BeiDou: GPS 295200000
    a->InputBuf(encode::EncodeMsm7Frame(m));
    // Dropping the MSM's own lines leaves only the 1005 report to check.
    got.clear();
    a->InputBuf(encode::EncodeStationFrame(Station175()));
    ASSERT_EQ(got.size(), 2u);
    // The BeiDou epoch plus 14 s gives GPS time of week 295200000 ms (3 days 10 hours). The report
    // carries this value, and its printed time matches the fixed clock.
    EXPECT_EQ(got[0].tow, 295200000u);
    EXPECT_EQ(got[0].text.substr(0, 40), "[an]msgid:1005, t:2024-05-15 10:00:00, v");
    EXPECT_EQ(a->dispatch.last_tow, 295200000u);
}

TEST(StationMsgTest, CutShort1005) {
    testsupport::CaptureLoggerScope log;
    Bytes payload = encode::EncodeStationPayload(Station175());
    payload.resize(15);  // with the CRC: 168 of the 176 frame bits; Z is cut
    const Bytes frame = encode::EncodeFrame(payload);
    GnssStation st;
    // The decoder only returns the reason; the report logs it.
    const utils::Result<int> res = DecodeRtcm1005V1(st, frame, 24);
    EXPECT_EQ(res.value, -1);
    // Z takes 38 bits starting at bit 138, but a 21-byte frame has only 168 bits.
    EXPECT_EQ(res.err.Message(), "bits 138..175 read beyond the 168 bits of the buffer");
    // Fields decoded before the cut keep their values, and Z stays 0.
    EXPECT_EQ(st.Y, 579957.1034);
    EXPECT_EQ(st.QuarterCycle, 2);
    EXPECT_EQ(st.Z, 0);
    EXPECT_TRUE(log->Lines().empty());

    std::vector<Printed> got;
    auto a = NewRecordingAnalyzer(&got);
    a->InputBuf(frame);
    ASSERT_EQ(got.size(), 2u);
    // The report still prints, with latitude and height computed from the zeroed Z.
    EXPECT_EQ(got[0].text,
              "[an]msgid:1005, t:2024-05-12 00:00:00, vrs-satid:175, "
              "NaviIndicatorText:GPS,GLO,GLA,REF,, x, y, z:3169984.853800, 579957.103400, "
              "0.000000, lng:10.367754, lat:0.000000, height:-3155536.463926");
    // The analyzer, not the decoder, logs the reason once at error level.
    EXPECT_EQ(log->Texts(LogCall::Err),
              std::vector<std::string>{
                  "解码rtcm,msm出现了异常:bits 138..175 read beyond the 168 bits of the buffer"});

    GnssStation empty;
    // A two-byte buffer fails as well.
    EXPECT_EQ(DecodeRtcm1005V1(empty, Bytes{0xD3, 0x00}, 24).value, -1);
}

encode::Desc1033 Trimble() {
    encode::Desc1033 d;
    d.sta_id = 1014;
    d.ant_descriptor = "TRM55971.00     NONE";
    d.ant_setup_id = 3;
    d.ant_serial = "5000118141";
    d.rcv_type = "TRIMBLE SPS855";
    d.rcv_firmware = "5.32,15/DEC/2017";
    d.rcv_serial = "5327K44098";
    return d;
}

TEST(StationMsgTest, Decode1033) {
    const encode::Desc1033 d = Trimble();
    const Bytes frame = encode::Encode1033Frame(d);
    Gnss1033Rec rec;
    EXPECT_EQ(DecodeRtcm1033(rec, frame, 24).value,
              24 + 24 + 8 + 8 * 5 + 8 * (20 + 10 + 14 + 16 + 10));
    EXPECT_EQ(rec.MsgId, 1033);
    EXPECT_EQ(rec.StaId, 1014);
    EXPECT_EQ(rec.AntDescriptor, d.ant_descriptor);
    EXPECT_EQ(rec.AntSetupId, 3);
    EXPECT_EQ(rec.AntSerialNo, d.ant_serial);
    EXPECT_EQ(rec.RcvType, d.rcv_type);
    EXPECT_EQ(rec.RcvFirmware, d.rcv_firmware);
    EXPECT_EQ(rec.RcvSerialNo, d.rcv_serial);
    EXPECT_EQ(rec.String(),
              "[1033],StationID:1014,AntennaDescriptor:TRM55971.00     NONE, "
              "3,AntennaSerialNumber:5000118141,Receiver(type/firmware/serial):TRIMBLE "
              "SPS855,5.32,15/DEC/2017,5327K44098");
}

TEST(StationMsgTest, Reports1033) {
    encode::Desc1033 empty_texts;
    empty_texts.sta_id = 349;
    empty_texts.ant_setup_id = 7;
    // Only the receiver type is set; the other texts are empty and their counts 0.
    empty_texts.rcv_type = "TRIMBLE BD970";
    encode::Desc1033 long_text = Trimble();
    long_text.ant_serial = std::string(40, 'A');
    struct Case {
        const char* line;
        encode::Desc1033 d;
        const char* want;
        int errors;
    };
    const Case cases[] = {
        {"five texts", Trimble(),
         "[an]msgid:1033, t:2024-05-12 00:00:00, [1033],StationID:1014,AntennaDescriptor:"
         "TRM55971.00     NONE, 3,AntennaSerialNumber:5000118141,Receiver(type/firmware/serial):"
         "TRIMBLE SPS855,5.32,15/DEC/2017,5327K44098",
         0},
        {"empty texts", empty_texts,
         "[an]msgid:1033, t:2024-05-12 00:00:00, [1033],StationID:349,AntennaDescriptor:, "
         "7,AntennaSerialNumber:,Receiver(type/firmware/serial):TRIMBLE BD970,,",
         0},
        {"40 characters", long_text,
         "[an]msgid:1033, t:2024-05-12 00:00:00, [1033],StationID:1014,AntennaDescriptor:"
         "TRM55971.00     NONE, 3,AntennaSerialNumber:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,"
         "Receiver(type/firmware/serial):TRIMBLE SPS855,5.32,15/DEC/2017,5327K44098",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::CaptureLoggerScope log;
        std::vector<Printed> got;
        auto a = NewRecordingAnalyzer(&got);
        const Bytes frame = encode::Encode1033Frame(c.d);
        a->InputBuf(frame);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].msgid, 1033);
        EXPECT_EQ(got[0].level, 0);
        EXPECT_EQ(got[0].text, c.want);
        EXPECT_EQ(got[1].text, RawLine(frame));
        const std::vector<std::string> errs = log->Texts(LogCall::Errf);
        // Only the 40-character serial raises an error, logged as a formatted error that includes
        // the frame in hex. The whole text is still decoded and shown.
        ASSERT_EQ(errs.size(), static_cast<size_t>(c.errors));
        if (c.errors > 0) {
            EXPECT_EQ(errs[0], "[解码异常]字符超过31:" + utils::BufToHexStr(frame, 0, ""));
        }
        EXPECT_TRUE(log->Texts(LogCall::Err).empty());
    }
}

TEST(StationMsgTest, ControlCharactersOfEveryTextAreEscaped) {
    encode::Desc1033 d;
    d.sta_id = 7;
    d.ant_descriptor = std::string("ANT\x1B]0;pwned\x07", 13);
    // An explicit length keeps the embedded NUL byte in the string.
    d.ant_serial = std::string("S\x00N", 3);
    d.rcv_type = "RCV\x1B[2J\tX";
    d.rcv_firmware = "FW\r\n1.0\x7F";
    d.rcv_serial = "\x01\x1F\x20~é";
    std::vector<Printed> got;
    auto a = NewRecordingAnalyzer(&got);
    a->InputBuf(encode::Encode1033Frame(d));
    ASSERT_EQ(got.size(), 2u);
    // Control bytes and 0x7F become \xHH in every text, while tab is kept and space, ~ and UTF-8 é
    // pass through. The setup id defaults to 0.
    EXPECT_EQ(got[0].text,
              "[an]msgid:1033, t:2024-05-12 00:00:00, [1033],StationID:7,AntennaDescriptor:"
              "ANT\\x1B]0;pwned\\x07, 0,AntennaSerialNumber:S\\x00N,Receiver(type/firmware/"
              "serial):RCV\\x1B[2J\tX,FW\\x0D\\x0A1.0\\x7F,\\x01\\x1F ~é");
}

TEST(StationMsgTest, CutShort1033KeepsTheEarlierTexts) {
    testsupport::CaptureLoggerScope log;
    Bytes payload = encode::Encode1033Payload(Trimble());
    payload.resize(payload.size() - 8);  // the receiver serial number loses 8 of its 10 bytes
    const Bytes frame = encode::EncodeFrame(payload);
    Gnss1033Rec rec;
    const utils::Result<int> res = DecodeRtcm1033(rec, frame, 24);
    EXPECT_EQ(res.value, -1);
    EXPECT_EQ(rec.RcvFirmware, "5.32,15/DEC/2017");
    // The cut text is left empty rather than partly filled.
    EXPECT_EQ(rec.RcvSerialNo, "");
    // The serial's 80 bits would start 40 bits before the end, behind its 2 remaining bytes and
    // the 3 CRC bytes.
    const int total = static_cast<int>(frame.size()) * 8;
    const std::string reason = utils::Sprintf("bits %d..%d read beyond the %d bits of the buffer",
                                              total - 8 * 5, total - 8 * 5 + 79, total);
    EXPECT_EQ(res.err.Message(), reason);
    EXPECT_TRUE(log->Lines().empty());

    std::vector<Printed> got;
    auto a = NewRecordingAnalyzer(&got);
    a->InputBuf(frame);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(log->Texts(LogCall::Err),
              std::vector<std::string>{"解码rtcm,msm出现了异常:" + reason});
    // The report ends with an empty serial after the firmware.
    EXPECT_EQ(got[0].text,
              "[an]msgid:1033, t:2024-05-12 00:00:00, [1033],StationID:1014,AntennaDescriptor:"
              "TRM55971.00     NONE, 3,AntennaSerialNumber:5000118141,Receiver(type/firmware/"
              "serial):TRIMBLE SPS855,5.32,15/DEC/2017,");
}

TEST(StationMsgTest, Count0ContinuesWithTheSetupId) {
    encode::BitWriter w;
    // Built bit by bit with no frame, so decoding starts at bit 0.
    w.PutU(1033, 12);
    w.PutU(5, 12);
    w.PutU(0, 8);   // no antenna descriptor
    w.PutU(42, 8);  // setup id
    for (int i = 0; i < 4; ++i) w.PutU(0, 8);
    Gnss1033Rec rec;
    // 72 = 12 + 12 + 8 + 8 + 4 × 8. An empty descriptor is followed straight by the setup id, then
    // the four remaining counts.
    EXPECT_EQ(DecodeRtcm1033(rec, w.Bytes(), 0).value, 72);
    EXPECT_EQ(rec.AntDescriptor, "");
    EXPECT_EQ(rec.AntSetupId, 42);
}

// Every line the sink receives, with the log operation a logger would use for it.
struct SeenLine {
    uint16_t msgid;
    LogCall call;
    std::string text;
    // The defaulted comparison lets a whole vector of lines be checked at once.
    bool operator==(const SeenLine&) const = default;
};

// Records every line it receives, taking the place of the analyzer's default sink.
class SeeingSink final : public ReportSink {
public:
    void Line(const ReportLine& l) override {
        seen.push_back({l.msgid, l.call, std::string(l.text)});
    }
    std::vector<SeenLine> seen;
};

// A 1033 with an over-long antenna serial number whose receiver serial number is cut short.
Bytes Overlong1033CutShort() {
    // Both faults in one frame: an over-long serial and a cut receiver serial.
    encode::Desc1033 d = Trimble();
    d.ant_serial = std::string(40, 'A');
    Bytes payload = encode::Encode1033Payload(d);
    payload.resize(payload.size() - 8);
    return encode::EncodeFrame(payload);
}

TEST(StationMsgTest, DecoderWarningsAndErrorsAreLinesOfTheFramesReport) {
    const Bytes frame = Overlong1033CutShort();
    Gnss1033Rec rec;
    const utils::Result<int> res = DecodeRtcm1033(rec, frame, 24);
    ASSERT_FALSE(res.ok());
    // The over-long text is counted even though decoding fails later.
    EXPECT_EQ(rec.OverlongTexts, 1);

    testsupport::CaptureLoggerScope log;
    std::vector<Printed> hooked;
    auto a = NewRecordingAnalyzer(&hooked);
    auto seen = std::make_shared<SeeingSink>();
    a->Sink = seen;
    a->InputBuf(frame);
    // In the order they were always logged in, each with its own log operation.
    const std::vector<SeenLine> want = {
        {1033, LogCall::Errf, "[解码异常]字符超过31:" + utils::BufToHexStr(frame, 0, "")},
        {1033, LogCall::Err, "解码rtcm,msm出现了异常:" + res.err.Message()},
        {1033, LogCall::InfoText,
         "[an]msgid:1033, t:2024-05-12 00:00:00, [1033],StationID:1014,AntennaDescriptor:"
         "TRM55971.00     NONE, 3,AntennaSerialNumber:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,"
         "Receiver(type/firmware/serial):TRIMBLE SPS855,5.32,15/DEC/2017,"},
        {1033, LogCall::InfoText, RawLine(frame)},
    };
    // The error lines come before the details and raw lines.
    EXPECT_EQ(seen->seen, want);
    // The print hook sees the report lines only, and nothing reached the logger by another road.
    ASSERT_EQ(hooked.size(), 2u);
    EXPECT_EQ(hooked[0].text, want[2].text);
    EXPECT_TRUE(log->Lines().empty());

    // A message-number filter drops them with the report they belong to.
    auto kept = std::make_shared<SeeingSink>();
    a->Sink =
        std::make_shared<FilterSink>([](const ReportLine& l) { return l.msgid == 1005; }, kept);
    a->InputBuf(frame);
    EXPECT_TRUE(kept->seen.empty());
}

TEST(StationMsgTest, LoggerSinkLogsRaisedLinesAtTheirLevelAndAsTheyAre) {
    testsupport::CaptureLoggerScope log;
    LoggerSink sink;
    // The percent signs check that the text is passed as it is, even to the formatted calls.
    const std::string text = "100% %s %d";
    // Message number, tow 0, level, text and a default call that the loop replaces.
    ReportLine line{1033, 0, kReportLevelMsg, text, {}};
    for (const LogCall call : {LogCall::Err, LogCall::Errf, LogCall::Warnf, LogCall::InfoText}) {
        line.call = call;
        sink.Line(line);
        EXPECT_EQ(log->Texts(call), std::vector<std::string>{text}) << static_cast<int>(call);
    }
}

TEST(StationMsgTest, UnknownWaveLengthWarningComesBeforeTheDetailsLine) {
    encode::MsmRaw m;
    m.msg_id = 1124;
    m.sta_id = 59;
    m.epoch = 4000;
    m.sat_mask = encode::MsmRaw::SatBit(6);
    // SatBit(6) adds BeiDou satellite 6 to message 1124. Two signals with cell mask 0x3 give one
    // cell per signal, so each list below has two entries.
    m.sig_mask = encode::MsmRaw::SigBit(2) | encode::MsmRaw::SigBit(32);  // 1X has no wavelength
    m.cell_mask = 0x3;
    m.rough_ms = {130};
    m.rough_mod = {700};
    m.fine_pr = {16000, 1};
    m.fine_ph = {2000000, -1};
    m.lock = {4, 4};
    m.half = {0, 0};
    m.cnr = {48, 46};
    testsupport::CaptureLoggerScope log;
    std::vector<Printed> hooked;
    auto a = NewRecordingAnalyzer(&hooked);
    // StartT is set to the same fixed clock.
    a->StartT = kClock;
    auto seen = std::make_shared<SeeingSink>();
    a->Sink = seen;
    a->InputBuf(encode::EncodeMsm4Frame(m));
    // Six lines in all; the wavelength warning for signal 32 falls between the signal line and the
    // details line.
    ASSERT_EQ(seen->seen.size(), 6u);
    EXPECT_EQ(seen->seen[2].text.substr(0, 9), "[an]sig: ");
    EXPECT_EQ(seen->seen[3], (SeenLine{1124, LogCall::Warnf, "未知的波长[C06][32]"}));
    EXPECT_EQ(seen->seen[4].text.substr(0, 13), "[an]details:\n");
    // The hook gets five lines, every one except the warning.
    EXPECT_EQ(hooked.size(), 5u);
    EXPECT_TRUE(log->Lines().empty());
}

}  // namespace
}  // namespace gnss
