/*
 * Tests GnssRtcmAnalyzer end to end. Bytes enter through InputBuf; the framer rtcmRaw finds frames
 * and checks their CRC, and passes good ones to the dispatcher, which builds report lines. Each
 * line goes first to OnPrint, which may drop it. A line that passes goes to Sink when one is set,
 * and is otherwise logged verbatim at info level. The OnFrame and OnCrcFailure taps see frames and
 * failures before any line for them. The capture-driven tests then require identical output
 * however the input is split, and that bit flips and false preambles cost no good frame.
 */
#include "rtcm/gnss_rtcm_analyzer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "rtcm/crc24q.hpp"
#include "support/capture_logger.hpp"
#include "support/standin_capture.hpp"
#include "utils/text/strings.hpp"

namespace gnss {
namespace {

using Bytes = std::vector<uint8_t>;
using utils::LogCall;

// Builds a frame with a valid CRC whose payload is `len` fill bytes, with the message number in
// its top 12 bits. For 1230 (0x4CE), byte 3 becomes 0x4C and byte 4 becomes 0xE0, replacing the
// fill there. Below 2 payload bytes no number is written.
Bytes Frame(uint16_t msgid, size_t len, uint8_t fill = 0x11) {
    Bytes f{0xD3, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)};
    for (size_t i = 0; i < len; ++i) f.push_back(fill);
    if (len >= 2) {
        f[3] = static_cast<uint8_t>(msgid >> 4);
        f[4] = static_cast<uint8_t>((msgid & 0xF) << 4);
    }
    const uint32_t crc = CRC24QBuf(f);
    // The CRC over header and payload is appended high byte first.
    for (int s : {16, 8, 0}) f.push_back(static_cast<uint8_t>(crc >> s));
    return f;
}

// One OnPrint call. The defaulted == lets whole vectors of calls be compared.
struct PrintedLine {
    uint16_t msgid;
    uint32_t tow;
    int level;
    std::string text;
    bool operator==(const PrintedLine&) const = default;
};

// The clock is fixed so that lines never depend on the real date. OnPrint records every call and
// returns `pass`, which decides whether the line goes on.
std::unique_ptr<GnssRtcmAnalyzer> NewTestAnalyzer(std::vector<PrintedLine>* printed,
                                                  bool pass = true) {
    auto a = NewGnssRtcmAnalyzer("an");
    a->Clock = [] { return utils::Time::Date(2024, 5, 15, 10, 0, 0); };
    a->OnPrint = [printed, pass](uint16_t msgid, uint32_t tow, int level, const std::string& t) {
        printed->push_back({msgid, tow, level, t});
        return pass;
    };
    return a;
}

TEST(GnssRtcmAnalyzerTest, NewGnssRtcmAnalyzerState) {
    // A new analyzer has an empty framer (size and rawlen 0, decode_step -1), both framer
    // callbacks installed, no OnPrint and no start time. The framer and the dispatcher carry the
    // same id.
    auto a = NewGnssRtcmAnalyzer("id7");
    EXPECT_TRUE(a->StartT.IsZero());
    EXPECT_FALSE(a->OnPrint);
    EXPECT_EQ(a->rtcmRaw.Id, "id7");
    EXPECT_EQ(a->rtcmRaw.size, 0);
    EXPECT_EQ(a->rtcmRaw.rawlen, 0);
    EXPECT_EQ(a->rtcmRaw.decode_step, -1);
    EXPECT_TRUE(a->rtcmRaw.OutputWarning);
    EXPECT_TRUE(a->rtcmRaw.NewBufOnReset);
    EXPECT_TRUE(a->rtcmRaw.LogTypeStr.empty());
    EXPECT_TRUE(a->rtcmRaw.OnErr);
    EXPECT_TRUE(a->rtcmRaw.OnRtcmBuf);
    EXPECT_EQ(a->dispatch.id, "id7");
    EXPECT_EQ(a->dispatch.last_tow, 0u);
}

TEST(GnssRtcmAnalyzerTest, UnsupportedMessagesGiveOneLine) {
    Bytes sync = Frame(1230, 20);
    // With the MSM layout this is payload bit 54, where the multiple-message bit sits.
    sync[9] |= 0x02;  // frame bit 78
    // After changing a payload byte, the old CRC is stripped and a new one is appended.
    sync.resize(sync.size() - 3);
    const uint32_t crc = CRC24QBuf(sync);
    for (int s : {16, 8, 0}) sync.push_back(static_cast<uint8_t>(crc >> s));
    struct Case {
        const char* line;
        Bytes frame;
        uint16_t msgid;
        int sync;
    };
    // The 4094 frame is 9 bytes, 72 bits, so the bit that holds sync lies past the end and reads
    // as 0 without an error.
    const Case cases[] = {
        {"1230 without sync", Frame(1230, 20), 1230, 0},
        {"1230 with sync", sync, 1230, 1},
        {"63", Frame(63, 12), 63, 0},
        {"4094, nine bytes: sync reads 0", Frame(4094, 3, 0xFF), 4094, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::CaptureLoggerScope log;
        std::vector<PrintedLine> printed;
        auto a = NewTestAnalyzer(&printed);
        a->InputBuf(c.frame);
        // The line is the id in brackets, the message number, the sync bit and the whole frame in
        // hex with no separator.
        const std::string want = "[an]不支持的msmtype:" + std::to_string(c.msgid) +
                                 ", sync:" + std::to_string(c.sync) +
                                 ", raw:" + utils::BufToHexStr(c.frame, 0, "");
        ASSERT_EQ(printed.size(), 1u);
        // Unsupported lines carry time of week 0 and the unsupported level, and are logged through
        // the verbatim info call.
        EXPECT_EQ(printed[0], (PrintedLine{c.msgid, 0, kReportLevelUnsupported, want}));
        ASSERT_EQ(log->Lines().size(), 1u);
        EXPECT_EQ(log->Lines()[0].call, LogCall::InfoText);
        EXPECT_EQ(log->Lines()[0].text, want);
    }
}

TEST(GnssRtcmAnalyzerTest, OnPrintFalseDropsTheLine) {
    testsupport::CaptureLoggerScope log;
    std::vector<PrintedLine> printed;
    auto a = NewTestAnalyzer(&printed, false);
    a->InputBuf(Frame(1230, 10));
    // OnPrint still sees the line once; returning false only keeps it out of the log.
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_TRUE(log->Lines().empty());
}

TEST(GnssRtcmAnalyzerTest, NoPrintHookLogsEveryLine) {
    testsupport::CaptureLoggerScope log;
    auto a = NewGnssRtcmAnalyzer("x");
    a->InputBuf(Frame(1230, 10));
    a->InputBuf(Frame(1230, 11));
    // With no OnPrint, each of the two frames gives one logged line.
    EXPECT_EQ(log->Texts(LogCall::InfoText).size(), 2u);
}

TEST(GnssRtcmAnalyzerTest, DoPrintLogsTheLineVerbatim) {
    testsupport::CaptureLoggerScope log;
    std::vector<PrintedLine> printed;
    auto a = NewTestAnalyzer(&printed);
    // doPrint formats printf-style before the line reaches OnPrint, so "%%" ends up as a single
    // '%'. printRaw uses time of week 0, the raw level and the frame in upper-case hex.
    a->doPrint(1077, 5000, 0, "[%s]load %d%%", "an", 100);
    a->printRaw(1005, Bytes{0xD3, 0x0A});
    const std::vector<PrintedLine> want{{1077, 5000, 0, "[an]load 100%"},
                                        {1005, 0, kReportLevelRaw, "[an]raw:D30A"}};
    EXPECT_EQ(printed, want);
    EXPECT_EQ(log->Texts(LogCall::InfoText),
              (std::vector<std::string>{"[an]load 100%", "[an]raw:D30A"}));
}

// The sink gets every line that passes OnPrint, with its message number, time of week, level and,
// on the lines that show it, the frame; a '%' in a line is never read as a directive on the way.
TEST(GnssRtcmAnalyzerTest, SinkGetsTheLinesThatPassOnPrint) {
    testsupport::CaptureLoggerScope log;
    auto sink = std::make_shared<VectorSink>();
    auto a = NewGnssRtcmAnalyzer("an");
    a->Sink = sink;
    const Bytes unsupported = Frame(1230, 10);
    a->InputBuf(unsupported);
    // The argument text enters through %s, so its '%' signs must come out untouched.
    a->doPrint(1077, 5000, kReportLevelMsg, "[%s]%s", "an", "100%d %s%%");
    a->printRaw(1005, Bytes{0xD3, 0x0A});
    // Only the unsupported and raw lines carry their frame; doPrint lines carry none.
    const std::vector<VectorSink::Kept> want{
        {1230, 0, kReportLevelUnsupported,
         "[an]不支持的msmtype:1230, sync:0, raw:" + utils::BufToHexStr(unsupported, 0, ""),
         unsupported},
        {1077, 5000, kReportLevelMsg, "[an]100%d %s%%", {}},
        {1005, 0, kReportLevelRaw, "[an]raw:D30A", Bytes{0xD3, 0x0A}},
    };
    EXPECT_EQ(sink->lines, want);
    EXPECT_TRUE(log->Lines().empty());  // the sink replaced the logger

    // OnPrint still decides first; an empty sink drops everything quietly.
    sink->lines.clear();
    // Only message 1005 passes, so the unsupported line is dropped before the sink sees it.
    a->OnPrint = [](uint16_t msgid, uint32_t, int, const std::string&) { return msgid == 1005; };
    a->InputBuf(unsupported);
    a->printRaw(1005, Bytes{0x01});
    ASSERT_EQ(sink->lines.size(), 1u);
    EXPECT_EQ(sink->lines[0].text, "[an]raw:01");
    a->Sink = nullptr;
    a->printRaw(1005, Bytes{0x01});
    EXPECT_EQ(sink->lines.size(), 1u);
}

TEST(GnssRtcmAnalyzerTest, FilterSinkPassesOnlyWhatItAccepts) {
    auto inner = std::make_shared<VectorSink>();
    auto a = NewGnssRtcmAnalyzer("an");
    a->Sink = std::make_shared<FilterSink>(
        [](const ReportLine& l) { return l.level == kReportLevelRaw; }, inner);
    // Unsupported lines have a level other than raw, so the filter drops this one.
    a->InputBuf(Frame(1230, 10));  // unsupported: level 2
    a->printRaw(1005, Bytes{0xAB});
    ASSERT_EQ(inner->lines.size(), 1u);
    EXPECT_EQ(inner->lines[0].text, "[an]raw:AB");
}

// The logger sink logs the finished line as it is, at info level, through the verbatim call.
TEST(GnssRtcmAnalyzerTest, LoggerSinkLogsVerbatim) {
    testsupport::CaptureLoggerScope log;
    LoggerSink sink;
    // The text holds '%' directives and must be logged as given, not formatted.
    sink.Line({1033, 0, kReportLevelMsg, "[an]AntennaDescriptor:50%d %s %%", {}});
    ASSERT_EQ(log->Lines().size(), 1u);
    EXPECT_EQ(log->Lines()[0].call, LogCall::InfoText);
    EXPECT_EQ(log->Lines()[0].text, "[an]AntennaDescriptor:50%d %s %%");
}

TEST(GnssRtcmAnalyzerTest, CorruptedFrameGivesOneErrorLineAndNoReport) {
    const Bytes good = Frame(1230, 30, 0x42);
    Bytes bad = good;
    // Flipping one bit in payload byte 17 leaves the header and message number readable.
    bad[20] ^= 0x10;
    // The error line shows the CRC computed over the damaged frame against the CRC it carries,
    // which is the one computed over the good frame.
    const uint32_t computed = CRC24QBuf(bad.data(), bad.size() - 3);
    const uint32_t carried = CRC24QBuf(good.data(), good.size() - 3);
    testsupport::CaptureLoggerScope log;
    std::vector<PrintedLine> printed;
    auto a = NewTestAnalyzer(&printed);
    a->InputBuf(bad);
    EXPECT_TRUE(printed.empty());
    const auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].call, LogCall::Errf);
    char crcs[32];
    // %.8X zero-pads each CRC to 8 upper-case hex digits.
    std::snprintf(crcs, sizeof crcs, "%.8X!=%.8X", computed, carried);
    // The line starts with the frame's message number, then the analyzer id, both CRCs and the
    // whole damaged frame in hex.
    EXPECT_EQ(lines[0].text, "[1230]RTCM ERR:[an]CRC校验失败," + std::string(crcs) +
                                 ", rtcmBuf:" + utils::BufToHexStr(bad, 0, ""));
}

// A reader of figures sees every good frame and every CRC failure, before the report lines and
// the error line; with reports off it sees the same and no line is made, while the CRC failure is
// still logged.
TEST(GnssRtcmAnalyzerTest, FrameAndCrcFailureTapsWithAndWithoutReports) {
    const Bytes one = Frame(1230, 25, 0x33);
    const Bytes two = Frame(4001, 12, 0x44);
    Bytes bad = Frame(1230, 30, 0x42);
    bad[20] ^= 0x10;
    // Good, corrupted, good: the failure sits between two frames, so the order of the taps can be
    // checked.
    Bytes stream = one;
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), two.begin(), two.end());
    for (const bool reports : {true, false}) {
        SCOPED_TRACE(reports);
        testsupport::CaptureLoggerScope log;
        std::vector<PrintedLine> printed;
        auto a = NewTestAnalyzer(&printed);
        // Reports off still leaves framing, the taps and CRC logging running.
        a->Reports = reports;
        std::vector<std::string> seen;  // in order: frames as hex, failures as "crc"
        a->OnFrame = [&](std::span<const uint8_t> f) {
            // OnFrame runs before any line of its own frame is printed, so the last line printed
            // so far never has this frame's message number.
            EXPECT_TRUE(printed.empty() || printed.back().msgid != GetRtcmMsgId(f, 24));
            seen.push_back(utils::BufToHexStr(f, 0, ""));
        };
        a->OnCrcFailure = [&] {
            // OnCrcFailure runs before the error line is logged.
            EXPECT_TRUE(log->Texts(LogCall::Errf).empty());
            seen.push_back("crc");
        };
        a->InputBuf(stream);
        const std::vector<std::string> want{utils::BufToHexStr(one, 0, ""), "crc",
                                            utils::BufToHexStr(two, 0, "")};
        EXPECT_EQ(seen, want);
        EXPECT_EQ(log->Texts(LogCall::Errf).size(), 1u);
        if (reports) {
            ASSERT_FALSE(printed.empty());
            EXPECT_EQ(printed.front().msgid, 1230);
            EXPECT_EQ(printed.back().msgid, 4001);
        } else {
            EXPECT_TRUE(printed.empty());
        }
    }
}

TEST(GnssRtcmAnalyzerTest, FrameSplitAnyWayIsDispatchedOnce) {
    const Bytes f = Frame(1230, 25, 0x33);
    // Cuts the 31-byte frame at every pair of points, including empty pieces and cuts at either
    // end, which makes 528 splits.
    for (size_t i = 0; i <= f.size(); ++i) {
        for (size_t j = i; j <= f.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            testsupport::CaptureLoggerScope log;
            std::vector<PrintedLine> printed;
            auto a = NewTestAnalyzer(&printed);
            a->InputBuf(f.data(), i);
            a->InputBuf(f.data() + i, j - i);
            a->InputBuf(f.data() + j, f.size() - j);
            ASSERT_EQ(printed.size(), 1u);
            // Whatever the split, the framer must join the pieces into one frame and give exactly
            // one line.
            ASSERT_EQ(printed[0].text.find("[an]不支持的msmtype:1230,"), 0u);
        }
    }
}

// ---- captures -------------------------------------------------------------------------------

constexpr const char* kStandin = "standin";

// A row of the capture table, with the counts it must produce.
struct CaptureFile {
    const char* name;
    size_t good;     // frames with a matching CRC
    size_t crc_bad;  // frame attempts that fail the CRC
};

// Good-frame counts of the capture folder's README.
const CaptureFile kCaptures[] = {
    {"gnss-converters_switch-legacy-msm-legacy-msm.rtcm", 1565, 0},
    {"gnss-converters_missing-gps.rtcm", 211, 0},
    {"gnss-converters_trimble.rtcm", 688, 0},
    {"gnss-converters_javad.rtcm", 170, 0},
    {"gnss-converters_week-rollover-STR17.rtcm3", 9384, 0},
    {"gnss-converters_week-rollover-STR24.rtcm3", 6857, 0},
    {"RTKLIB_GMSD7_20121014.rtcm3", 1143, 0},
    {"gpsd_rtcm3.2.log", 192, 0},
    {"pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log", 35, 0},
    {"pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log", 6, 1},
    // Made by the encoder, so these tests also run without the captures.
    {kStandin, 0, 0},
};

// Captures are looked up beside the source tree through NW_SOURCE_DIR.
std::filesystem::path CaptureDir() { return NW_SOURCE_DIR "/../shared/testdata/rtcm3"; }

Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything one run of the analyzer produced.
struct RunResult {
    std::vector<Bytes> frames;
    size_t lines = 0;
    // The starting value is the 64-bit FNV offset basis.
    uint64_t lines_digest = 1469598103934665603ull;  // FNV-1a over every printed line
    std::vector<std::string> crc_errors;
};

// Hashes n bytes into h: an xor and a multiply by the 64-bit FNV prime for each byte, wrapping
// modulo 2^64. The numbers are hashed in their in-memory byte order.
void Mix(uint64_t& h, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
}

// Feeds `data` in blocks: one block when max_block is 0, else random sizes 1..max_block.
RunResult RunAnalyzer(const Bytes& data, size_t max_block, uint32_t seed) {
    testsupport::CaptureLoggerScope log;
    RunResult r;
    auto a = NewGnssRtcmAnalyzer("cap");
    a->Clock = [] { return utils::Time::Date(2024, 5, 15, 10, 0, 0); };
    a->OnPrint = [&r](uint16_t msgid, uint32_t tow, int level, const std::string& t) {
        ++r.lines;
        Mix(r.lines_digest, &msgid, sizeof msgid);
        Mix(r.lines_digest, &tow, sizeof tow);
        Mix(r.lines_digest, &level, sizeof level);
        Mix(r.lines_digest, t.data(), t.size());
        return false;
    };
    auto dispatch = a->rtcmRaw.OnRtcmBuf;
    a->rtcmRaw.OnRtcmBuf = [&r, dispatch](std::span<const uint8_t> f) {
        r.frames.emplace_back(f.begin(), f.end());
        dispatch(f);
    };
    if (max_block == 0) {
        a->InputBuf(data);
    } else {
        // A seeded generator makes the block sizes repeat from run to run. The last block is cut
        // to the bytes left.
        std::mt19937 rng(seed);
        std::uniform_int_distribution<size_t> len(1, max_block);
        for (size_t off = 0; off < data.size();) {
            const size_t n = std::min(len(rng), data.size() - off);
            a->InputBuf(data.data() + off, n);
            off += n;
        }
    }
    // Only the CRC error lines are kept, recognised by their "]RTCM ERR:" part.
    for (const auto& t : log->Texts(LogCall::Errf)) {
        if (t.find("]RTCM ERR:") != std::string::npos) r.crc_errors.push_back(t);
    }
    return r;
}

class CaptureTest : public ::testing::TestWithParam<CaptureFile> {
protected:
    void SetUp() override {
        // The kStandin row needs no file; its bytes and counts come from Standin(), not from the
        // table.
        if (std::string(GetParam().name) == kStandin) {
            data_ = testsupport::Standin().bytes;
            good_ = testsupport::Standin().good;
            crc_bad_ = testsupport::Standin().crc_bad;
            return;
        }
        // Any other capture that is missing skips its tests.
        if (!std::filesystem::exists(CaptureDir() / GetParam().name)) {
            GTEST_SKIP() << "capture missing: " << GetParam().name;
        }
        data_ = ReadFile(CaptureDir() / GetParam().name);
        good_ = GetParam().good;
        crc_bad_ = GetParam().crc_bad;
    }
    Bytes data_;
    size_t good_ = 0, crc_bad_ = 0;
};

// One pass over the whole capture must match runs with random blocks of up to 1, 7, 1024 and 5000
// bytes, each seeded with its maximum. Frames, line count, line digest and CRC errors must all be
// equal.
TEST_P(CaptureTest, BlockSizesDoNotMatter) {
    const RunResult whole = RunAnalyzer(data_, 0, 0);
    EXPECT_EQ(whole.frames.size(), good_);
    EXPECT_EQ(whole.crc_errors.size(), crc_bad_);
    for (size_t max_block : {1, 7, 1024, 5000}) {
        SCOPED_TRACE(max_block);
        const RunResult parts = RunAnalyzer(data_, max_block, static_cast<uint32_t>(max_block));
        EXPECT_EQ(parts.frames, whole.frames);
        EXPECT_EQ(parts.lines, whole.lines);
        EXPECT_EQ(parts.lines_digest, whole.lines_digest);
        EXPECT_EQ(parts.crc_errors, whole.crc_errors);
    }
}

TEST_P(CaptureTest, FlippedBitInEveryTenthFrame) {
    // Where the good frames are, from a plain byte-by-byte pass.
    struct Span {
        size_t off, len;
    };
    std::vector<Span> spans;
    Rtcm3RawBuf raw = NewRtcm32RawBuf("scan");
    for (size_t i = 0; i < data_.size(); ++i) {
        // Fed one byte at a time, the framer returns kRtcm3FrameOk on a frame's last byte, and
        // raw.size is then that frame's length. That gives its start as i + 1 - size.
        if (raw.InputBuf(data_[i]) == kRtcm3FrameOk) spans.push_back({i + 1 - raw.size, raw.size});
    }
    ASSERT_EQ(spans.size(), good_);

    Bytes flipped = data_;
    std::vector<std::string> want_errors;
    std::vector<Bytes> want_frames;
    for (size_t k = 0; k < spans.size(); ++k) {
        const Span s = spans[k];
        const Bytes orig(data_.begin() + s.off, data_.begin() + s.off + s.len);
        // Every tenth frame, counting from the first, is damaged unless it is shorter than 9
        // bytes. A damaged frame leaves the wanted frames and adds a wanted error line built from
        // the damaged and the original bytes.
        if (k % 10 != 0 || s.len < 9) {  // keep frames without three payload bytes to spare
            want_frames.push_back(orig);
            continue;
        }
        // The lowest bit of the last payload byte: the message number stays readable.
        flipped[s.off + s.len - 4] ^= 0x01;
        const Bytes bad(flipped.begin() + s.off, flipped.begin() + s.off + s.len);
        char crcs[32];
        std::snprintf(crcs, sizeof crcs, "%.8X!=%.8X", CRC24QBuf(bad.data(), bad.size() - 3),
                      CRC24QBuf(orig.data(), orig.size() - 3));
        want_errors.push_back("[" + std::to_string(GetRtcmMsgId(orig, 24)) +
                              "]RTCM ERR:[cap]CRC校验失败," + crcs +
                              ", rtcmBuf:" + utils::BufToHexStr(bad, 0, ""));
    }
    ASSERT_FALSE(want_errors.empty());

    const RunResult r = RunAnalyzer(flipped, 1500, 42);
    EXPECT_EQ(r.frames, want_frames);
    // The capture's own bad frames add their error lines to the ones made here.
    ASSERT_EQ(r.crc_errors.size(), want_errors.size() + crc_bad_);
    // The expected lines appear in order among all CRC lines.
    size_t next = 0;
    for (const auto& line : r.crc_errors) {
        if (next < want_errors.size() && line == want_errors[next]) ++next;
    }
    EXPECT_EQ(next, want_errors.size());
}

TEST_P(CaptureTest, FalsePreamblesHideNoFrame) {
    const RunResult plain = RunAnalyzer(data_, 1024, 1);
    ASSERT_EQ(plain.frames.size(), good_);

    // Three bytes that claim a 1023-byte frame, before the whole capture.
    Bytes prefixed = {0xD3, 0x03, 0xFF};
    prefixed.insert(prefixed.end(), data_.begin(), data_.end());
    const RunResult r1 = RunAnalyzer(prefixed, 1024, 2);
    EXPECT_EQ(r1.frames, plain.frames);
    EXPECT_EQ(r1.lines_digest, plain.lines_digest);
    // One line for the false candidate; a corrupted frame among the 1026 bytes it took is only
    // re-examined, without a line of its own.
    size_t later_errors = 0;
    for (const std::string& e : plain.crc_errors) {
        const std::string hex = e.substr(e.find("rtcmBuf:") + 8);
        Bytes bad;
        // Turns the hex at the end of each error line back into bytes, to find where that damaged
        // frame lies in the capture.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bad.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        const auto at = std::search(data_.begin(), data_.end(), bad.begin(), bad.end());
        // The capture is shifted by the 3 prefix bytes. Damaged frames that start at or after byte
        // 1029 lie outside the false candidate and still get their own line.
        if (at - data_.begin() + 3 >= 1029) ++later_errors;
    }
    EXPECT_EQ(r1.crc_errors.size(), later_errors + 1);

    // A false 8-byte candidate before every good frame: one error line each, no frame lost.
    Bytes sprinkled;
    size_t next = 0;
    // Each frame is searched for from the end of the previous one, so a repeated frame is matched
    // in order.
    for (const Bytes& f : plain.frames) {
        const auto at = std::search(data_.begin() + static_cast<std::ptrdiff_t>(next), data_.end(),
                                    f.begin(), f.end());
        ASSERT_NE(at, data_.end());
        const auto off = static_cast<size_t>(at - data_.begin());
        sprinkled.insert(sprinkled.end(), data_.begin() + static_cast<std::ptrdiff_t>(next), at);
        // D3 00 02 claims a 2-byte payload, so the candidate is these 3 bytes and the first 5 of
        // the real frame. Its CRC fails, and the real frame is found when scanning resumes.
        sprinkled.insert(sprinkled.end(), {0xD3, 0x00, 0x02});
        sprinkled.insert(sprinkled.end(), f.begin(), f.end());
        next = off + f.size();
    }
    sprinkled.insert(sprinkled.end(), data_.begin() + static_cast<std::ptrdiff_t>(next),
                     data_.end());
    const RunResult r2 = RunAnalyzer(sprinkled, 1500, 3);
    EXPECT_EQ(r2.frames, plain.frames);
    EXPECT_EQ(r2.lines_digest, plain.lines_digest);
    // Each inserted candidate adds exactly one error line.
    EXPECT_EQ(r2.crc_errors.size(), plain.crc_errors.size() + plain.frames.size());
}

INSTANTIATE_TEST_SUITE_P(Rtcm3, CaptureTest, ::testing::ValuesIn(kCaptures),
                         [](const ::testing::TestParamInfo<CaptureFile>& p) {
                             // Test names are the capture names with every character that is not
                             // alphanumeric turned into '_'.
                             std::string n = p.param.name;
                             for (char& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

}  // namespace
}  // namespace gnss
