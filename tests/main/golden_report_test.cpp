// The captures' full reports, byte for byte. Users compare these lines across versions and
// tools, so a report line changes only on purpose: a change here shows up as a new checksum,
// and whoever makes it updates the table below and says why in the commit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Golden {
    const char* name;
    size_t lines;
    uint64_t fnv1a;
};

// FNV-1a 64 of the output with the figures after "between:" cut out, recorded with
// `TZ=UTC rtcmscan -t 2020-01-01T00:00:00Z NAME` run inside the capture folder (dates are shown
// in the local zone).
const Golden kGolden[] = {
    {"gnss-converters_javad.rtcm", 2557, 0x24505d2e46c61751ull},
    {"gnss-converters_missing-gps.rtcm", 3411, 0xf6a02be2899dc2dbull},
    {"gnss-converters_switch-legacy-msm-legacy-msm.rtcm", 14024, 0x3ae9aa72f5849eb6ull},
    {"gnss-converters_trimble.rtcm", 8774, 0x179fc46ea84e3d48ull},
    {"RTKLIB_GMSD7_20121014.rtcm3", 16603, 0x1568b0f0a363debfull},
    {"gnss-converters_week-rollover-STR17.rtcm3", 108056, 0x8e00738877a39992ull},
    {"gnss-converters_week-rollover-STR24.rtcm3", 99684, 0xf800812490e314d6ull},
    {"gpsd_rtcm3.2.log", 1498, 0x61f85078cb979a38ull},
    {"pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log", 71, 0x0a2300c4fd0d2841ull},
    {"pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log", 124, 0x17a53e3d1091fe1full},
};

const fs::path kDir = NW_SOURCE_DIR "/../shared/testdata/rtcm3";

// "between" is the distance from the running machine's clock, the one part of a report that
// differs from run to run; its figure is left out of the checksum.
std::string WithoutBetween(const std::string& s) {
    static const std::string kTag = "between:";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, kTag.size(), kTag) == 0) {
            out += kTag;
            i += kTag.size();
            while (i < s.size() && s[i] != '\n' && s[i] != ',') ++i;
        } else {
            out += s[i++];
        }
    }
    return out;
}

uint64_t Fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

class GoldenReport : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenReport, FullReportIsUnchanged) {
    const Golden& g = GetParam();
    if (!fs::exists(kDir / g.name)) GTEST_SKIP() << "capture missing: " << kDir / g.name;
    const fs::path out =
        fs::temp_directory_path() / ("golden_" + std::to_string(::getpid()) + ".out");
    // The report names the file as given, so it runs where the captures are.
    const std::string cmd = "cd '" + kDir.string() +
                            "' && TZ=UTC '" NW_BIN_DIR "/rtcmscan' -t 2020-01-01T00:00:00Z '" +
                            g.name + "' >'" + out.string() + "' </dev/null";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(out);
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    EXPECT_EQ(lines, g.lines);
    const uint64_t sum = Fnv1a(WithoutBetween(text));
    EXPECT_EQ(sum, g.fnv1a) << std::hex << "new checksum 0x" << sum;
}

INSTANTIATE_TEST_SUITE_P(Captures, GoldenReport, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<Golden>& p) {
                             std::string n = p.param.name;
                             for (char& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

// The project's own streams: every constellation, MSM4 and MSM7, 1005, 1006 and 1033, made
// again byte for byte by rtcmsynth from a fixed first epoch. They need no captures, so they
// guard the report even in a fresh clone.
struct SynthGolden {
    const char* name;
    const char* synth_args;
    const char* ref;  // rtcmscan -t
    size_t lines;
    uint64_t fnv1a;
};

const SynthGolden kSynthGolden[] = {
    {"msm7_1005", "-count 25 -start 1700000000", "2023-11-14T22:13:20Z", 2356,
     0x64ce7b386d242010ull},
    {"msm4_1006_5hz", "-msm4 -1006 -rate 5 -count 40 -start 1700000003", "2023-11-14T22:13:23Z",
     3700, 0xd7103ea3954c454eull},
    // Across the end of a GPS week (and BeiDou's, 14 s later) and a GLONASS day.
    {"msm7_week_end", "-rate 2 -count 50 -start 1700351970", "2023-11-18T23:59:30Z", 4656,
     0xc8926467ee07baa4ull},
    {"msm4_week_end", "-msm4 -count 25 -start 1700351970", "2023-11-19T00:00:30Z", 2356,
     0x597959d67582f1a2ull},
};

class SynthGoldenReport : public ::testing::TestWithParam<SynthGolden> {};

TEST_P(SynthGoldenReport, FullReportIsUnchanged) {
    const SynthGolden& g = GetParam();
    const fs::path dir =
        fs::temp_directory_path() / ("golden_synth_" + std::to_string(::getpid()) + "_" + g.name);
    fs::create_directories(dir);
    const std::string stream = std::string(g.name) + ".rtcm3";
    const fs::path out = dir / "report.out";
    const std::string cmd = "cd '" + dir.string() + "' && '" NW_BIN_DIR "/rtcmsynth' -nopace " +
                            g.synth_args + " >'" + stream +
                            "' && TZ=UTC '" NW_BIN_DIR "/rtcmscan' -t " + g.ref + " '" + stream +
                            "' >'" + out.string() + "' </dev/null";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    EXPECT_EQ(lines, g.lines);
    const uint64_t sum = Fnv1a(WithoutBetween(text));
    EXPECT_EQ(sum, g.fnv1a) << std::hex << "new checksum 0x" << sum;
}

INSTANTIATE_TEST_SUITE_P(Synthetic, SynthGoldenReport, ::testing::ValuesIn(kSynthGolden),
                         [](const ::testing::TestParamInfo<SynthGolden>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
