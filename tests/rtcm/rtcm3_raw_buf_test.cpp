#include "rtcm/rtcm3_raw_buf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rtcm/crc24q.hpp"
#include "support/capture_logger.hpp"
#include "utils/text/strings.hpp"

namespace gnss {
namespace {

using Bytes = std::vector<uint8_t>;

// Bit-by-bit CRC-24Q, independent of the table code under test.
uint32_t RefCrc24q(const Bytes& b, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t{b[i]} << 16;
        for (int k = 0; k < 8; ++k) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// A payload of `len` bytes whose first 12 bits are msgid and whose other bytes never equal 0xD3.
Bytes Payload(uint16_t msgid, size_t len, uint8_t seed = 1) {
    Bytes p(len);
    for (size_t i = 0; i < len; ++i) p[i] = static_cast<uint8_t>((seed + i * 7) % 200);
    if (len >= 1) p[0] = static_cast<uint8_t>(msgid >> 4);
    if (len >= 2) p[1] = static_cast<uint8_t>(((msgid & 0xF) << 4) | (p[1] & 0xF));
    return p;
}

Bytes Frame(const Bytes& payload) {
    Bytes f{0xD3, static_cast<uint8_t>(payload.size() >> 8),
            static_cast<uint8_t>(payload.size() & 0xFF)};
    f.insert(f.end(), payload.begin(), payload.end());
    const uint32_t crc = RefCrc24q(f, f.size());
    f.push_back(static_cast<uint8_t>(crc >> 16));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Recorder {
    Rtcm3RawBuf raw = NewRtcm32RawBuf("t");
    std::vector<Bytes> frames;
    std::vector<std::string> errors;

    Recorder() {
        raw.NewBufOnReset = true;
        raw.OnRtcmBuf = [this](std::span<const uint8_t> f) {
            frames.emplace_back(f.begin(), f.end());
        };
        raw.OnErr = [this](int code, const utils::Error& e) {
            errors.push_back(std::to_string(code) + " " + e.Message());
            return true;
        };
    }
    std::vector<int> Feed(const Bytes& in) {
        std::vector<int> codes;
        for (uint8_t b : in) codes.push_back(raw.InputBuf(b));
        return codes;
    }
};

TEST(Crc24qTest, CheckValueAndAgreementWithBitwise) {
    const Bytes nine{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CRC24QBuf(nine), 0xCDE703u);
    std::mt19937 rng(7);
    Bytes data(2000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 100, 1029, 2000}) {
        SCOPED_TRACE(n);
        uint32_t step = 0;
        for (size_t i = 0; i < n; ++i) step = CRC24Q(step, data[i]);
        EXPECT_EQ(CRC24QBuf(data.data(), n), RefCrc24q(data, n));
        EXPECT_EQ(step, RefCrc24q(data, n));
        // Continuation gives the same result as one pass.
        EXPECT_EQ(CRC24QBuf(data.data() + n / 3, n - n / 3, CRC24QBuf(data.data(), n / 3)),
                  RefCrc24q(data, n));
    }
}

// Every frame length, at every alignment, continued from registers with every byte lane set:
// the long-data path must agree with the bytewise one everywhere.
TEST(Crc24qTest, EveryLengthAlignmentAndCarriedRegister) {
    std::mt19937 rng(11);
    Bytes data(1100);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (const uint32_t carried : {0u, 0xFFFFFFu, 0x800001u, 0x123456u}) {
        for (size_t at = 0; at < 16; at += 5) {
            for (size_t n = 0; n + at <= data.size(); ++n) {
                uint32_t want = carried;
                for (size_t i = 0; i < n; ++i) want = CRC24Q(want, data[at + i]);
                ASSERT_EQ(CRC24QBuf(data.data() + at, n, carried), want)
                    << "length " << n << " at " << at << " from " << carried;
            }
        }
    }
}

TEST(RtcmMsmKindTest, EveryMessageNumber) {
    const std::vector<uint16_t> msm4{1074, 1084, 1094, 1104, 1114, 1124};
    const std::vector<uint16_t> msm7{1077, 1087, 1097, 1107, 1117, 1127};
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        const auto m = static_cast<uint16_t>(id);
        EXPECT_EQ(RtcmIsMsm4(m), std::find(msm4.begin(), msm4.end(), m) != msm4.end()) << id;
        EXPECT_EQ(RtcmIsMsm7(m), std::find(msm7.begin(), msm7.end(), m) != msm7.end()) << id;
    }
}

TEST(Rtcm3RawBufTest, NewRtcm32RawBufState) {
    Rtcm3RawBuf r = NewRtcm32RawBuf("abc");
    EXPECT_EQ(r.Id, "abc");
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(r.rawlen, 0);
    EXPECT_EQ(r.decode_step, -1);
    EXPECT_FALSE(r.OutputWarning);
    EXPECT_FALSE(r.NewBufOnReset);
    EXPECT_TRUE(r.GetRawBuf().empty());
}

TEST(Rtcm3RawBufTest, ReturnCodesByteByByte) {
    const Bytes f0 = Frame({});
    const Bytes f1023 = Frame(Payload(1230, 1023));
    struct Case {
        const char* line;
        Bytes input;
        std::vector<int> codes;  // tail of the codes; all earlier ones are 0
        size_t frames;
    };
    const Case cases[] = {
        {"length 0 is complete at the sixth byte", f0, {0, 0, 0, 0, 0, 1}, 1},
        {"length 1023 gives a 1029-byte frame", f1023, {0, 1}, 1},
        {"bad preamble", {0x00, 0x41}, {-1, -1}, 0},
        {"reserved bits set", {0xD3, 0x04}, {0, -1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Recorder r;
        const auto codes = r.Feed(c.input);
        ASSERT_GE(codes.size(), c.codes.size());
        for (size_t i = 0; i < codes.size(); ++i) {
            const size_t tail = codes.size() - c.codes.size();
            EXPECT_EQ(codes[i], i < tail ? 0 : c.codes[i - tail]) << "byte " << i;
        }
        EXPECT_EQ(r.frames.size(), c.frames);
        if (c.frames == 1) {
            EXPECT_EQ(r.frames[0], c.input);
        }
        EXPECT_TRUE(r.errors.empty());
    }
    EXPECT_EQ(f1023.size(), 1029u);
}

TEST(Rtcm3RawBufTest, DoubleD3FindsTheFrame) {
    const Bytes f = Frame(Payload(1005, 19));
    Recorder r;
    const auto codes = r.Feed(Cat({{0xD3}, f}));
    EXPECT_EQ(codes[0], 0);
    // The frame's own preamble refutes the stray one and starts the real frame.
    EXPECT_EQ(codes[1], -1);
    EXPECT_EQ(codes.back(), 1);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0], f);
    EXPECT_TRUE(r.errors.empty());
}

// Feeds `in` byte by byte, in one block, and in blocks of random sizes, then ends the stream;
// every way must give the same frames and the same error reports.
void ExpectSameWhateverTheBlocks(const Bytes& in, const std::vector<Bytes>& frames, size_t errors) {
    std::vector<Recorder> runs(3);
    runs[0].Feed(in);
    runs[1].raw.InputBlockBuf(in);
    std::mt19937 rng(static_cast<uint32_t>(in.size()));
    for (size_t off = 0; off < in.size();) {
        const size_t n = std::min<size_t>(1 + rng() % 700, in.size() - off);
        runs[2].raw.InputBlockBuf(in.data() + off, n);
        off += n;
    }
    for (size_t k = 0; k < runs.size(); ++k) {
        runs[k].raw.EndStream();
        SCOPED_TRACE(k);
        EXPECT_EQ(runs[k].frames, frames);
        EXPECT_EQ(runs[k].errors.size(), errors);
        EXPECT_EQ(runs[k].errors, runs[0].errors);
    }
}

TEST(Rtcm3RawBufTest, FalsePreamblesLoseNoFrame) {
    // 35 frames of 25..290 bytes, about 5 KB in all.
    std::vector<Bytes> frames;
    for (uint8_t k = 0; k < 35; ++k) {
        frames.push_back(Frame(Payload(static_cast<uint16_t>(1070 + k), 19 + (k * 37) % 265, k)));
    }
    Bytes all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());

    {
        SCOPED_TRACE("D3 03 FF before the stream: one false 1029-byte candidate");
        ExpectSameWhateverTheBlocks(Cat({{0xD3, 0x03, 0xFF}, all}), frames, 1);
    }
    {
        SCOPED_TRACE("D3 00 02 before every frame: a false 8-byte candidate each time");
        Bytes in;
        for (const auto& f : frames) in = Cat({in, {0xD3, 0x00, 0x02}, f});
        ExpectSameWhateverTheBlocks(in, frames, frames.size());
    }
    {
        SCOPED_TRACE("false candidates nested inside a false candidate");
        ExpectSameWhateverTheBlocks(
            Cat({{0xD3, 0x03, 0xFF, 0x55, 0xD3, 0x00, 0x10, 0xD3, 0x02, 0x00, 0xD3, 0xD3}, all}),
            frames, 1);
    }
}

TEST(Rtcm3RawBufTest, OneCorruptedFrameGivesOneReportAndTheRestIsFound) {
    // The corrupted frame carries plausible false preambles of its own, one of them long
    // enough to reach over the frames behind it.
    Bytes p = Payload(1230, 60, 4);
    const Bytes inner{0xD3, 0x00, 0x05, 0x11, 0xD3, 0x01, 0x40, 0x22, 0xD3, 0x00, 0x00};
    std::copy(inner.begin(), inner.end(), p.begin() + 10);
    const Bytes good = Frame(p);
    Bytes bad = good;
    bad[40] ^= 0x80;
    const Bytes a = Frame(Payload(1005, 19, 3));
    const Bytes b = Frame(Payload(1077, 200, 8));
    ExpectSameWhateverTheBlocks(Cat({a, bad, a, b, a}), {a, a, b, a}, 1);
    // Two corrupted frames in a row: one report each.
    ExpectSameWhateverTheBlocks(Cat({bad, bad, a}), {a}, 2);

    // Without the end of the stream, the frames come as soon as the false candidate that reaches
    // over them is complete.
    Recorder r;
    r.Feed(Cat({bad, a, b, a, b}));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find(", rtcmBuf:" + utils::BufToHexStr(bad, 0, "")), std::string::npos);
    EXPECT_EQ(r.frames, (std::vector<Bytes>{a, b, a, b}));
}

TEST(Rtcm3RawBufTest, EndStreamFindsTheFramesAnUnfinishedCandidateHeld) {
    const Bytes a = Frame(Payload(1005, 19, 3));
    const Bytes b = Frame(Payload(1230, 8, 5));
    Recorder r;
    r.Feed(Cat({{0xD3, 0x03, 0xFF}, a, b, {0xD3, 0x00}}));
    EXPECT_TRUE(r.frames.empty());
    r.raw.EndStream();
    EXPECT_EQ(r.frames, (std::vector<Bytes>{a, b}));
    EXPECT_TRUE(r.errors.empty());
    // A truncated frame at the end gives nothing and no report; the next stream starts afresh.
    r.Feed(Bytes(b.begin(), b.end() - 1));
    r.raw.EndStream();
    r.Feed(a);
    EXPECT_EQ(r.frames, (std::vector<Bytes>{a, b, a}));
    EXPECT_TRUE(r.errors.empty());
    // Ending an idle stream changes nothing.
    r.raw.EndStream();
    r.raw.EndStream();
    EXPECT_EQ(r.frames.size(), 3u);
}

TEST(Rtcm3RawBufTest, SplitsBackToBackAndGarbage) {
    const Bytes a = Frame(Payload(1005, 19, 3));
    const Bytes b = Frame(Payload(1230, 8, 5));
    const Bytes garbage{0x00, 0x55, 0xD3, 0xFF, 0x12, 0xD3, 0x04, 0x99};
    const Bytes stream = Cat({garbage, a, b, garbage, a, garbage});
    const std::vector<Bytes> want{a, b, a};
    // Every way of cutting the stream in two or three blocks yields the same frames.
    for (size_t i = 0; i <= stream.size(); ++i) {
        for (size_t j = i; j <= stream.size(); j += 5) {
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            Recorder r;
            r.raw.InputBlockBuf(stream.data(), i);
            r.raw.InputBlockBuf(stream.data() + i, j - i);
            r.raw.InputBlockBuf(stream.data() + j, stream.size() - j);
            ASSERT_EQ(r.frames, want);
            ASSERT_TRUE(r.errors.empty());
        }
    }
}

// Every byte fed is either in a dispatched frame or counted once by OnSkipped, and the bytes
// given up before a frame are counted before that frame is dispatched, however the input is cut.
TEST(Rtcm3RawBufTest, SkippedBytesAreCountedOnceBeforeTheNextFrame) {
    const Bytes a = Frame(Payload(1005, 19, 3));
    const Bytes b = Frame(Payload(1230, 8, 5));
    Bytes bad = Frame(Payload(1077, 40, 6));
    bad[20] ^= 0x01;
    const Bytes garbage{0x00, 0x55, 0xD3, 0xFF, 0x12, 0xD3, 0x04, 0x99};
    struct Case {
        const char* name;
        Bytes stream;
        // Skipped bytes counted before each dispatched frame, then the rest at the end.
        std::vector<uint64_t> before;
        uint64_t after;
    };
    const Case cases[] = {
        {"clean", Cat({a, b}), {0, 0}, 0},
        {"garbage around", Cat({garbage, a, garbage, b, garbage}), {8, 8}, 8},
        {"a CRC failure", Cat({a, bad, b}), {0, bad.size()}, 0},
        {"a false long candidate", Cat({{0xD3, 0x03, 0xFF}, a, b}), {3, 0}, 0},
        {"cut off at the end", Cat({a, Bytes(b.begin(), b.end() - 2)}), {0}, b.size() - 2},
    };
    for (const auto& c : cases) {
        for (size_t cut : {size_t{1}, size_t{7}, size_t{64}, c.stream.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(cut));
            Recorder r;
            uint64_t pending = 0;
            std::vector<uint64_t> before;
            r.raw.OnSkipped = [&pending](uint64_t n) {
                EXPECT_GT(n, 0u);
                pending += n;
            };
            r.raw.OnRtcmBuf = [&](std::span<const uint8_t>) {
                before.push_back(pending);
                pending = 0;
            };
            for (size_t off = 0; off < c.stream.size(); off += cut) {
                r.raw.InputBlockBuf(c.stream.data() + off, std::min(cut, c.stream.size() - off));
            }
            r.raw.EndStream();
            EXPECT_EQ(before, c.before);
            EXPECT_EQ(pending, c.after);
        }
    }
}

// Between calls, only the bytes of the frame still being assembled are left uncounted.
TEST(Rtcm3RawBufTest, SkippedBytesAreCountedAtTheEndOfEachCall) {
    const Bytes a = Frame(Payload(1005, 19, 3));
    Recorder r;
    uint64_t skipped = 0;
    r.raw.OnSkipped = [&skipped](uint64_t n) { skipped += n; };
    const Bytes junk(100, 0x42);
    r.raw.InputBlockBuf(junk);
    EXPECT_EQ(skipped, 100u);
    r.raw.InputBlockBuf(Cat({junk, Bytes(a.begin(), a.begin() + 10)}));
    EXPECT_EQ(skipped, 200u);
    r.raw.InputBlockBuf(Bytes(a.begin() + 10, a.end()));
    EXPECT_EQ(skipped, 200u);
    EXPECT_EQ(r.frames, std::vector<Bytes>{a});
    r.raw.InputBuf(0x01);
    EXPECT_EQ(skipped, 201u);
}

TEST(Rtcm3RawBufTest, CorruptedBitReportsBothCrcs) {
    const Bytes good = Frame(Payload(1005, 19));
    Bytes bad = good;
    bad[10] ^= 0x08;
    const uint32_t computed = RefCrc24q(bad, bad.size() - 3);
    const uint32_t carried = RefCrc24q(good, good.size() - 3);
    Recorder r;
    r.raw.Id = "caster";
    const auto codes = r.Feed(Cat({bad, good}));
    EXPECT_EQ(codes[bad.size() - 1], -2);
    EXPECT_EQ(codes.back(), 1);
    ASSERT_EQ(r.errors.size(), 1u);
    char want[64];
    std::snprintf(want, sizeof want, "-2 [caster]CRC校验失败,%.8X!=%.8X, rtcmBuf:", computed,
                  carried);
    EXPECT_EQ(r.errors[0], want + utils::BufToHexStr(bad, 0, ""));
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0], good);
}

TEST(Rtcm3RawBufTest, CrcFailureWithoutOnErrIsAWarning) {
    Bytes bad = Frame(Payload(1005, 4));
    bad.back() ^= 1;
    struct Case {
        const char* line;
        bool output_warning;
        size_t lines;
    };
    for (const Case c : {Case{"warning on", true, 1}, Case{"warning off", false, 0}}) {
        SCOPED_TRACE(c.line);
        testsupport::CaptureLoggerScope log;
        Rtcm3RawBuf r = NewRtcm32RawBuf("w");
        r.OutputWarning = c.output_warning;
        r.LogTypeStr = "TEST";
        for (uint8_t b : bad) r.InputBuf(b);
        const auto lines = log->Lines();
        ASSERT_EQ(lines.size(), c.lines);
        if (c.lines == 1) {
            EXPECT_EQ(lines[0].call, utils::LogCall::WarnTypef);
            EXPECT_EQ(lines[0].type, "TEST");
            EXPECT_EQ(lines[0].text.rfind("[w]CRC校验失败,", 0), 0u) << lines[0].text;
            EXPECT_NE(lines[0].text.find(", rtcmBuf:" + utils::BufToHexStr(bad, 0, "")),
                      std::string::npos);
        }
    }
}

TEST(Rtcm3RawBufTest, SyncFlagIsBit78AndShortFramesReadZero) {
    Bytes p = Payload(1077, 20);
    p[6] |= 0x02;  // frame bit 78 = payload bit 54 = byte 6, bit 1
    const Bytes long_frame = Frame(p);
    const Bytes short_frame = Frame(Payload(1230, 3));  // 9 bytes
    Recorder r;
    std::vector<uint8_t> flags;
    r.raw.OnRtcmBuf = [&](std::span<const uint8_t>) { flags.push_back(r.raw.GetMsmSyncFlag()); };
    r.Feed(Cat({long_frame, short_frame}));
    EXPECT_EQ(flags, (std::vector<uint8_t>{1, 0}));
}

TEST(Rtcm3RawBufTest, DispatchedFrameSurvivesInputFedFromTheHook) {
    const Bytes outer = Frame(Payload(1230, 40, 1));
    const Bytes inner = Frame(Payload(1005, 40, 9));
    Rtcm3RawBuf r = NewRtcm32RawBuf("re");
    r.NewBufOnReset = true;
    std::vector<Bytes> seen;
    int depth = 0;
    r.OnRtcmBuf = [&](std::span<const uint8_t> f) {
        const Bytes before(f.begin(), f.end());
        if (depth++ == 0 && seen.empty()) r.InputBlockBuf(inner);
        EXPECT_EQ(Bytes(f.begin(), f.end()), before);
        seen.push_back(before);
        --depth;
    };
    r.InputBlockBuf(outer);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], inner);
    EXPECT_EQ(seen[1], outer);
    // The assembler goes on normally afterwards.
    r.InputBlockBuf(outer);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(Rtcm3RawBufTest, BufAsHexStrAndGetRawBuf) {
    Rtcm3RawBuf r = NewRtcm32RawBuf("h");
    for (uint8_t b : {0xD3, 0x00, 0xAB}) r.InputBuf(b);
    EXPECT_EQ(r.GetRawBuf().size(), 3u);
    EXPECT_EQ(r.BufAsHexStr(""), "D300AB");
    EXPECT_EQ(r.BufAsHexStr(" "), "D3 00 AB ");
    EXPECT_EQ(utils::BufToHexStr(Bytes{0x01, 0xAB}, 0, " "), "01 AB ");
}

TEST(Rtcm3RawBufTest, MsmKinds) {
    for (uint16_t id = 1000; id < 1140; ++id) {
        SCOPED_TRACE(id);
        const bool msm = id >= 1071 && id <= 1127 && (id % 10) >= 1 && (id % 10) <= 7;
        EXPECT_EQ(RtcmIsMsm4(id), msm && id % 10 == 4);
        EXPECT_EQ(RtcmIsMsm7(id), msm && id % 10 == 7);
    }
}

}  // namespace
}  // namespace gnss
