// rtcmscan as a process, over the capture folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rtcm/encode/station_encoder.hpp"
#include "support/standin_capture.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One capture file and the number of good-CRC frames rtcmscan must report for it; every count in
// the parameterized tests is compared with this number.
struct Capture {
    const char* name;
    size_t good;  // good-CRC frames by the capture folder's README
};

const Capture kCaptures[] = {
    {"gnss-converters_switch-legacy-msm-legacy-msm.rtcm", 1565},
    {"gnss-converters_missing-gps.rtcm", 211},
    {"gnss-converters_trimble.rtcm", 688},
    {"gnss-converters_javad.rtcm", 170},
    {"gnss-converters_week-rollover-STR17.rtcm3", 9384},
    {"gnss-converters_week-rollover-STR24.rtcm3", 6857},
    {"RTKLIB_GMSD7_20121014.rtcm3", 1143},
    {"gpsd_rtcm3.2.log", 192},
    {"pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log", 35},
    {"pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log", 6},
    // Made by the encoder (written to a temporary file), so these tests also run without the
    // captures.
    {"standin", 0},
};

fs::path CaptureDir() { return NW_SOURCE_DIR "/../shared/testdata/rtcm3"; }

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an error.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits on '\n' only: a trailing newline adds no empty last line, and a '\r' stays at the end of
// its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Status is the exit code, or -1 when the process did not exit normally, along with the full
// standard output and standard error of one run.
struct Result {
    int status = -1;
    std::string out, err;
};

// Runs rtcmscan with the arguments (each quoted for the shell).
Result RunScan(const std::vector<std::string>& args) {
    // The folder name carries the process id so that separate test processes do not share output
    // files; it is removed after each run, so later runs in the same process reuse the name.
    const fs::path dir =
        fs::temp_directory_path() / ("rtcmscan_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Each argument goes inside single quotes, so spaces and characters such as '+' or '$' reach
    // rtcmscan unchanged.
    std::string cmd = "'" NW_BIN_DIR "/rtcmscan'";
    for (const auto& a : args) cmd += " '" + a + "'";
    // Standard input comes from /dev/null, so a file argument of "-" (as in the time tests) reads
    // an empty stream.
    cmd += " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "' </dev/null";
    Result r;
    const int rc = std::system(cmd.c_str());
    // std::system returns a wait status; WEXITSTATUS gives the 0, 1 or 2 the tests expect, and a
    // death by signal becomes -1, which no test accepts.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadText(dir / "out");
    r.err = ReadText(dir / "err");
    fs::remove_all(dir);
    return r;
}

// Message numbers of the good frames, found independently of the analyzer: a 0xD3 byte, a length,
// a bit-by-bit CRC-24Q; resume after a good frame, else at the next byte.
std::vector<uint16_t> ScanMsgIds(const Bytes& d) {
    // CRC-24Q one bit at a time over n bytes starting at from: each byte enters the top 8 of the
    // 24 bits, and a carry into bit 24 is removed by XOR with the polynomial, which includes that
    // bit.
    const auto crc24q = [&d](size_t from, size_t n) {
        uint32_t crc = 0;
        for (size_t i = from; i < from + n; ++i) {
            crc ^= uint32_t{d[i]} << 16;
            for (int k = 0; k < 8; ++k) {
                crc <<= 1;
                if (crc & 0x1000000) crc ^= 0x1864CFB;
            }
        }
        // Keeps the 24 bits that are compared with the three CRC bytes at the end of the frame.
        return crc & 0xFFFFFF;
    };
    std::vector<uint16_t> ids;
    // At least 6 bytes are needed: 3 of header and 3 of CRC around an empty payload. The top 2
    // bits of the 10-bit length sit in the second byte.
    for (size_t i = 0; i + 6 <= d.size();) {
        const size_t len = ((d[i + 1] & 0x03) << 8) | d[i + 2];
        // A frame counts only if it starts with 0xD3, the six reserved bits are zero, all len+6
        // bytes are in the data, and the CRC over header and payload (len+3 bytes) equals the last
        // three bytes; for example, 0x00 0x13 gives len 19 and a 25-byte frame.
        if (d[i] == 0xD3 && (d[i + 1] & 0xFC) == 0 && i + len + 6 <= d.size() &&
            crc24q(i, len + 3) ==
                ((uint32_t{d[i + len + 3]} << 16) | (d[i + len + 4] << 8) | d[i + len + 5])) {
            // The message number is the first 12 payload bits, all of d[i+3] and the top half of
            // d[i+4]: 0x43 0x50 gives 0x435 = 1077. A payload shorter than 2 bytes counts as
            // number 0.
            ids.push_back(len >= 2 ? static_cast<uint16_t>((d[i + 3] << 4) | (d[i + 4] >> 4)) : 0);
            // After a good frame the search goes on past its end, so bytes inside a frame are
            // never taken as a new start; after a failure it moves on by one byte only.
            i += len + 6;
        } else {
            ++i;
        }
    }
    return ids;
}

// path_ is the file to scan and good_ the frame count to expect; made_ marks a file written by
// SetUp, which TearDown deletes.
class RtcmscanCapture : public ::testing::TestWithParam<Capture> {
protected:
    void SetUp() override {
        good_ = GetParam().good;
        if (std::string(GetParam().name) == "standin") {
            path_ = fs::temp_directory_path() / ("rtcmscan_standin_" + std::to_string(::getpid()));
            std::ofstream out(path_, std::ios::binary);
            const Bytes& b = testsupport::Standin().bytes;
            out.write(reinterpret_cast<const char*>(b.data()),
                      static_cast<std::streamsize>(b.size()));
            good_ = testsupport::Standin().good;
            made_ = true;
            return;
        }
        path_ = CaptureDir() / GetParam().name;
        if (!fs::exists(path_)) GTEST_SKIP() << "capture missing: " << path_;
    }
    void TearDown() override {
        if (made_) fs::remove(path_);
    }
    fs::path path_;
    size_t good_ = 0;
    bool made_ = false;
};

// A fixed -t reference time (RFC 3339) makes rtcmscan print a full report per frame, and each line
// of that report starts with the file path in brackets.
TEST_P(RtcmscanCapture, ReportsEveryFrame) {
    const Result r = RunScan({"-t", "2020-01-01T00:00:00Z", path_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every frame ends in exactly one of these lines: the raw line of a report, or the
    // unsupported line.
    const std::string id = "[" + path_.string() + "]";
    size_t frames = 0;
    for (const auto& l : Lines(r.out)) {
        // rfind with position 0 matches only at the start of a line, so text that merely appears
        // inside a report line is not counted.
        if (l.rfind(id + "raw:", 0) == 0 || l.rfind(id + "不支持的msmtype:", 0) == 0) ++frames;
    }
    EXPECT_EQ(frames, good_);
}

TEST_P(RtcmscanCapture, SummaryCountsAndNamesEveryMessage) {
    const Result r = RunScan({"-summary", path_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // The summary's frame count is the first number that follows "frames ".
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(frames (\d+) \()"))) << r.out;
    EXPECT_EQ(std::stoul(m[1]), good_);

    std::ifstream in(path_, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The test's own frame scan must also match the README count, which tells a wrong expectation
    // apart from a fault in rtcmscan.
    const std::vector<uint16_t> ids = ScanMsgIds(data);
    EXPECT_EQ(ids.size(), good_);
    std::set<std::string> rows;
    for (const auto& l : Lines(r.out)) {
        // A table row is a line of exactly three whitespace-separated integers, since regex_match
        // must fit the whole line; the first integer is taken as the message number.
        if (std::regex_match(l, m, std::regex(R"(\s*(\d+)\s+\d+\s+\d+)"))) rows.insert(m[1]);
    }
    // Every distinct number found by the independent scan must have a row, and the size check
    // after the loop rules out extra rows.
    for (const uint16_t id : std::set<uint16_t>(ids.begin(), ids.end())) {
        EXPECT_TRUE(rows.count(std::to_string(id))) << "message " << id << " missing:\n" << r.out;
    }
    EXPECT_EQ(rows.size(), std::set<uint16_t>(ids.begin(), ids.end()).size());
}

// -json prints the whole result as one line holding one object; the count is searched for with a
// following comma, so "frames" cannot be the object's last member.
TEST_P(RtcmscanCapture, JsonHasTheSameCount) {
    const Result r = RunScan({"-json", path_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].front(), '{');
    EXPECT_EQ(lines[0].back(), '}');
    EXPECT_NE(lines[0].find("\"frames\":" + std::to_string(good_) + ","), std::string::npos);
}

// Test names are the capture names with each non-alphanumeric character turned into '_', because
// gtest parameter names allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Captures, RtcmscanCapture, ::testing::ValuesIn(kCaptures),
                         [](const ::testing::TestParamInfo<Capture>& p) {
                             std::string n = p.param.name;
                             for (char& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

// A missing file in the middle of the list: only its error goes to standard error, the status is
// 1, and the files before and after it are still summarized under their "== path" headers.
TEST(RtcmscanTest, UnreadableFileIsNamedAndTheOthersAreDone) {
    const fs::path a = CaptureDir() / "pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log";
    const fs::path b = CaptureDir() / "gpsd_rtcm3.2.log";
    if (!fs::exists(a) || !fs::exists(b)) GTEST_SKIP() << "captures missing";
    const std::string missing = "/nonexistent-dir/no-such.rtcm3";
    const Result r = RunScan({"-summary", a.string(), missing, b.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rtcmscan: " + missing + ": No such file or directory\n");
    EXPECT_NE(r.out.find("== " + a.string() + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("== " + b.string() + "\n"), std::string::npos);
}

// -msgid 1077 keeps only the capture's single 1077 frame, and a -t with a +08:00 offset is
// accepted; a time that is not RFC 3339 ends the run with status 2 and one error line.
TEST(RtcmscanTest, MsgidFilterAndBadTime) {
    const fs::path a = CaptureDir() / "pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log";
    if (!fs::exists(a)) GTEST_SKIP() << "capture missing";
    const Result r = RunScan({"-msgid", "1077", "-t", "2020-01-01T08:00:00+08:00", a.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string id = "[" + a.string() + "]";
    size_t lines = 0;
    for (const auto& l : Lines(r.out)) {
        if (l.rfind(id, 0) == 0) {
            ++lines;
            EXPECT_EQ(l.find("不支持"), std::string::npos) << l;
        }
    }
    EXPECT_EQ(lines, 5u);  // summary, header, signals, details, raw of the one 1077
    EXPECT_NE(r.out.find(id + "msgid:1077, t:2020-01-"), std::string::npos) << r.out;

    const Result bad = RunScan({"-t", "yesterday", a.string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "rtcmscan: -t yesterday: not an RFC 3339 time\n");
}

// Both bounds are inclusive: the refused times lie outside 1980 to 2200 and give status 2 with
// empty standard output, while the first and last second of that range are accepted.
TEST(RtcmscanTest, TimeOutsideTheYearsOfGnssIsRefused) {
    for (const std::string t : {"0001-01-01T00:00:00Z", "1979-12-31T23:59:59Z",
                                "2201-01-01T00:00:00Z", "9999-12-31T23:59:59+01:00"}) {
        SCOPED_TRACE(t);
        const Result r = RunScan({"-t", t, "-"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "rtcmscan: -t " + t + ": the year must be 1980 to 2200\n");
        EXPECT_EQ(r.out, "");
    }
    for (const std::string t : {"1980-01-01T00:00:00Z", "2200-12-31T23:59:59Z"}) {
        SCOPED_TRACE(t);
        const Result r = RunScan({"-t", t, "-"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// The 1033 strings hold escape sequences, other control bytes, CR LF and DEL; every output mode
// must print only tab, newline and bytes from 0x20 up, excluding 0x7F.
TEST(RtcmscanTest, ControlCharactersOfDescriptorsNeverReachTheOutput) {
    gnss::encode::Desc1033 d;
    d.sta_id = 7;
    d.ant_descriptor = "ANT\x1B]0;title\x07";
    d.ant_serial = "S\x01";
    d.rcv_type = "RCV\x1B[2J";
    d.rcv_firmware = "FW\r\n";
    d.rcv_serial = "N\x7F";
    const Bytes frame = gnss::encode::Encode1033Frame(d);
    const fs::path file =
        fs::temp_directory_path() / ("rtcmscan_1033_" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(frame.data()),
                  static_cast<std::streamsize>(frame.size()));
    }
    // The same file in plain, -summary and -json modes; SCOPED_TRACE shows the first argument,
    // which names the mode.
    for (const std::vector<std::string>& args : {std::vector<std::string>{file.string()},
                                                 {"-summary", file.string()},
                                                 {"-json", file.string()}}) {
        SCOPED_TRACE(args[0]);
        const Result r = RunScan(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char c : r.out) {
            const auto u = static_cast<unsigned char>(c);
            EXPECT_TRUE(u == '\n' || u == '\t' || (u >= 0x20 && u != 0x7F)) << int{u};
        }
        EXPECT_NE(r.out.find("ANT"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("x1B"), std::string::npos) << r.out;
    }
    // In the plain report each control byte becomes text: a backslash, an x and two upper-case hex
    // digits, so CR LF appears as \x0D\x0A.
    const Result report = RunScan({file.string()});
    EXPECT_NE(
        report.out.find("AntennaDescriptor:ANT\\x1B]0;title\\x07, 0,AntennaSerialNumber:S\\x01,"
                        "Receiver(type/firmware/serial):RCV\\x1B[2J,FW\\x0D\\x0A,N\\x7F\n"),
        std::string::npos)
        << report.out;
    const Result json = RunScan({"-json", file.string()});
    // In JSON the backslash of that escape is itself escaped, so the output holds a doubled
    // backslash before x1B.
    EXPECT_NE(json.out.find("\"antenna\":\"ANT\\\\x1B]0;title\\\\x07\""), std::string::npos)
        << json.out;
    fs::remove(file);
}

// The header 0xD3 0x03 0xFF claims length 0x3FF = 1023, which makes a frame of 1029 bytes. The
// three 1033 frames after it end the file sooner, so the scan must drop that candidate at the end
// of the data and find all three, with no CRC failure counted.
TEST(RtcmscanTest, FramesHeldByAFalseCandidateAtTheEndOfTheFileAreFound) {
    gnss::encode::Desc1033 d;
    d.sta_id = 7;
    d.rcv_type = "RCV";
    const Bytes f = gnss::encode::Encode1033Frame(d);
    // Shorter than the 1029 bytes the false candidate claims: only the end of the file ends it.
    Bytes data = {0xD3, 0x03, 0xFF};
    for (int i = 0; i < 3; ++i) data.insert(data.end(), f.begin(), f.end());
    const fs::path file =
        fs::temp_directory_path() / ("rtcmscan_short_" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }
    const Result r = RunScan({"-summary", file.string()});
    // The file is removed before the assertions, which return early on failure.
    fs::remove(file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frames 3 ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CRC failures 0,"), std::string::npos) << r.out;
}

// Frames with a good CRC whose content is cut short: the summary counts them on a line of its
// own (and JSON in two keys) and takes nothing from them, while a clean file shows neither.
TEST(RtcmscanSummary, FramesThatCannotBeDecodedAreCountedNotUsed) {
    gnss::encode::Station1005 s;
    s.sta_id = 21;
    s.x = gnss::encode::MetresToDF025(-2148744.0);
    s.y = gnss::encode::MetresToDF025(4426641.0);
    s.z = gnss::encode::MetresToDF025(4044655.0);
    const Bytes good = gnss::encode::EncodeStationFrame(s);
    Bytes cut = gnss::encode::EncodeStationPayload(s);
    cut.resize(10);  // the station number and X are there, Y and Z are not
    // EncodeFrame adds a header and a valid CRC to the cut payload, so only decoding can reject
    // it.
    const Bytes short_1005 = gnss::encode::EncodeFrame(cut);
    // Hand-made payloads whose first 12 bits give 1033 (0x40 0x90 → 0x409) and 1077 (0x43 0x50 →
    // 0x435), each far shorter than its message needs.
    const Bytes short_1033 = gnss::encode::EncodeFrame(Bytes{0x40, 0x90, 0x07, 0x05, 'A'});
    const Bytes short_1077 = gnss::encode::EncodeFrame(Bytes{0x43, 0x50, 0x15, 0, 0, 0, 0, 0});

    const fs::path dir =
        fs::temp_directory_path() / ("rtcmscan_decode_errors_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Writes the frames back to back into one file in dir and returns that file's path.
    const auto write = [&dir](const char* name, const std::vector<Bytes>& frames) {
        std::ofstream out(dir / name, std::ios::binary);
        for (const Bytes& f : frames) {
            out.write(reinterpret_cast<const char*>(f.data()),
                      static_cast<std::streamsize>(f.size()));
        }
        return (dir / name).string();
    };
    // The cut 1005 twice in a row: a repeat of a failed frame fails again.
    const std::string bad =
        write("bad.rtcm3", {short_1005, short_1005, good, short_1033, short_1077, good});
    const std::string clean = write("clean.rtcm3", {good, good});

    const Result text = RunScan({"-summary", bad});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("frames 6 ("), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nframes that could not be decoded 4, the first a 1005 frame: bits "),
              std::string::npos)
        << text.out;
    // Only the whole 1005 gives a station line.
    const std::regex station("\nstation 21 \\(1005\\): x, y, z -2148744.0000, ");
    EXPECT_TRUE(std::regex_search(text.out, station)) << text.out;
    // No zero coordinates: a cut 1005 must not put a station at the origin.
    EXPECT_EQ(text.out.find("0.0000, 0.0000"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("station ids seen: 21\n"), std::string::npos) << text.out;

    const Result json = RunScan({"-json", bad});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(",\"decode_errors\":4,\"first_decode_error\":\"1005 frame: bits "),
              std::string::npos)
        << json.out;

    // The clean file must show neither the summary line nor the JSON key, in both modes.
    for (const char* mode : {"-summary", "-json"}) {
        const Result r = RunScan({mode, clean});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("could not be decoded"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\"decode_errors\""), std::string::npos) << r.out;
    }
    fs::remove_all(dir);
}

}  // namespace
