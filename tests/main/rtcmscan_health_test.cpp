// rtcmscan's stream-health output as a process: the summary's figures against the report lines,
// -stats blocks and their JSON form, and the HTML report through an HTML validator.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/captures.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
using nwtest::RunTool;
using nwtest::SplitLines;

const std::string kScan = NW_BIN_DIR "/rtcmscan";
const std::string kSynth = NW_BIN_DIR "/rtcmsynth";

fs::path CaptureDir() { return nwtest::kCaptureDir; }

const auto& kCaptures = nwtest::kCaptureNames;

// The health part of a text summary.
struct Health {
    uint64_t frames = 0, skipped = 0;
    struct Msg {
        uint64_t frames = 0, epochs = 0;
        std::string rate;
    };
    std::map<int, Msg> msgs;
    struct Sys {
        double sats_mean = 0;
        int sats_max = 0;
    };
    std::map<std::string, Sys> systems;
};

Health ParseHealth(const std::string& out) {
    Health h;
    bool in = false;
    const std::regex head(
        R"(-- health .*: frames (\d+), bytes \d+, CRC failures \d+, bytes skipped (\d+).*)");
    const std::regex row(R"(\s*(\d+)\s+(\d+)\s+\d+\s+(\d+)\s+(\S+(?: Hz| s)?)\s+\d+\s+\d+\s+.*)");
    const std::regex sys(R"((\S+)\s+epochs \d+, satellites ([\d.]+) \(max (\d+)\).*)");
    std::smatch m;
    for (const auto& l : SplitLines(out)) {
        if (std::regex_match(l, m, head)) {
            in = true;
            h.frames = std::stoull(m[1]);
            h.skipped = std::stoull(m[2]);
        } else if (in && std::regex_match(l, m, row)) {
            h.msgs[std::stoi(m[1])] = {std::stoull(m[2]), std::stoull(m[3]), m[4]};
        } else if (in && std::regex_match(l, m, sys)) {
            h.systems[m[1]] = {std::stod(m[2]), std::stoi(m[3])};
        }
    }
    return h;
}

// Figures computed from the report lines alone.
struct FromReport {
    std::map<int, uint64_t> frames;            // per message number, from the raw hex
    std::map<int, std::vector<int64_t>> tows;  // per MSM message number, each header's tow
    std::map<std::pair<char, int64_t>, std::set<std::string>> sats;  // (system, tow) -> PRNs
};

FromReport ParseReport(const std::string& out) {
    FromReport r;
    const std::regex raw(R"(.*(?:\]raw:|, raw:)D3([0-9A-F]{4})([0-9A-F]{3}).*)");
    const std::regex header(R"(msgid:(\d+), staid:\d+, tow:(\d+),.*)");
    const std::regex sat(R"(([GRESJC])(\d\d)\t.*)");
    std::smatch m;
    int msgid = 0;
    int64_t tow = 0;
    for (std::string l : SplitLines(out)) {
        // The multi-line reports end their lines in "\r\n".
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (std::regex_match(l, m, raw)) {
            ++r.frames[std::stoi(m[2], nullptr, 16)];
        } else if (std::regex_match(l, m, header)) {
            msgid = std::stoi(m[1]);
            tow = std::stoll(m[2]);
            r.tows[msgid].push_back(tow);
            // An epoch counts even when no satellite of it has an observation.
            static const char kLetter[] = "?GRESJC";
            r.sats[{kLetter[(msgid / 10) % 100 - 6], tow}];
        } else if (msgid != 0 && std::regex_match(l, m, sat)) {
            r.sats[{l[0], tow}].insert(l.substr(0, 3));
        }
    }
    return r;
}

// The most frequent interval (ms) between successive distinct epochs.
int64_t ModeIntervalMs(const std::vector<int64_t>& tows) {
    std::map<int64_t, int> count;
    for (size_t i = 1; i < tows.size(); ++i) {
        const int64_t d = tows[i] - tows[i - 1];
        if (d > 0) ++count[d];
    }
    int64_t best = 0;
    int n = 0;
    for (const auto& [d, c] : count) {
        if (c > n) {
            best = d;
            n = c;
        }
    }
    return best;
}

double RateSeconds(const std::string& text) {
    const double v = std::stod(text);
    return text.find("Hz") != std::string::npos ? 1 / v : v;
}

class HealthCapture : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        path_ = CaptureDir() / GetParam();
        if (!fs::exists(path_)) GTEST_SKIP() << "capture missing: " << path_;
    }
    fs::path path_;
};

TEST_P(HealthCapture, SummaryFiguresAgreeWithTheReportLines) {
    const auto summary = RunTool(kScan, {"-summary", path_.string()});
    ASSERT_EQ(summary.status, 0) << summary.err;
    const auto report = RunTool(kScan, {"-t", "2020-01-01T00:00:00Z", path_.string()});
    ASSERT_EQ(report.status, 0) << report.err;
    const Health h = ParseHealth(summary.out);
    const FromReport r = ParseReport(report.out);

    // The summary's own first lines and the health block agree.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(summary.out, m,
                                  std::regex(R"(frames (\d+) \(\d+ bytes\), CRC failures \d+, )"
                                             R"(bytes outside frames (\d+))")));
    EXPECT_EQ(h.frames, std::stoull(m[1]));
    EXPECT_EQ(h.skipped, std::stoull(m[2]));

    // Messages: every message number with the frames the report lines show.
    ASSERT_EQ(h.msgs.size(), r.frames.size()) << summary.out;
    for (const auto& [id, n] : r.frames) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(h.msgs.count(id));
        EXPECT_EQ(h.msgs.at(id).frames, n);
    }
    // Rates of the MSM messages: the most frequent interval between distinct epochs.
    for (const auto& [id, tows] : r.tows) {
        SCOPED_TRACE(id);
        std::vector<int64_t> epochs;
        for (const int64_t t : tows) {
            if (epochs.empty() || epochs.back() != t) epochs.push_back(t);
        }
        const int64_t mode = ModeIntervalMs(epochs);
        if (mode == 0) {
            EXPECT_EQ(h.msgs.at(id).rate, "-");
            continue;
        }
        EXPECT_NEAR(RateSeconds(h.msgs.at(id).rate), mode / 1000.0, mode / 1000.0 * 0.1);
    }
    // Satellites per epoch of each constellation.
    static const std::map<char, std::string> kSys = {
        {'?', "unknown"}, {'G', "GPS"},  {'R', "GLONASS"}, {'E', "Galileo"},
        {'S', "SBAS"},    {'J', "QZSS"}, {'C', "BeiDou"}};
    std::map<std::string, std::pair<double, int>> sum_max;
    std::map<std::string, int> epochs;
    for (const auto& [key, prns] : r.sats) {
        const std::string& name = kSys.at(key.first);
        sum_max[name].first += static_cast<double>(prns.size());
        sum_max[name].second = std::max(sum_max[name].second, static_cast<int>(prns.size()));
        ++epochs[name];
    }
    EXPECT_EQ(sum_max.size(), h.systems.size());
    for (const auto& [name, s] : sum_max) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(h.systems.count(name)) << summary.out;
        // One decimal in the summary; a broken epoch left out may move the mean a little.
        EXPECT_NEAR(h.systems.at(name).sats_mean, s.first / epochs[name], 0.15);
        EXPECT_EQ(h.systems.at(name).sats_max, s.second);
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, HealthCapture, ::testing::ValuesIn(kCaptures),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string n = p.param;
                             for (char& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

class SynthStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new nwtest::TempDir("health_synth");
        file_ = (dir_->path() / "synth.rtcm").string();
        // A fixed first epoch on a whole minute: otherwise the last 60 s block holds however
        // many epochs the wall clock left it, sometimes one without a 1005.
        const auto r = RunTool(
            "/bin/sh", {"-c", "'" + kSynth + "' -nopace -count 300 -start 1700000040 >" + file_});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static nwtest::TempDir* dir_;
    static std::string file_;
};
nwtest::TempDir* SynthStream::dir_ = nullptr;
std::string SynthStream::file_;

TEST_F(SynthStream, StatsBlocksCoverTheRunAndReplaceTheReportLines) {
    const auto r = RunTool(kScan, {"-stats", "60", file_});
    ASSERT_EQ(r.status, 0) << r.err;
    uint64_t frames = 0;
    int blocks = 0;
    std::smatch m;
    for (const auto& l : SplitLines(r.out)) {
        EXPECT_EQ(l.find("raw:"), std::string::npos) << l;
        if (std::regex_match(l, m, std::regex(R"(-- stats .*: frames (\d+), .*)"))) {
            ++blocks;
            frames += std::stoull(m[1]);
        }
        // Every message at 1 Hz without a gap, 1033 every ten seconds.
        if (std::regex_match(l, m,
                             std::regex(R"(\s*(\d+)\s+\d+\s+\d+\s+\d+\s+(\S+ \S+)\s+(\d+).*)"))) {
            EXPECT_EQ(m[2], m[1] == "1033" ? "10 s" : "1 Hz") << l;
            EXPECT_EQ(m[3], "0") << l;
        }
    }
    // 300 one-second epochs from wherever the clock stood: five or six minute blocks.
    EXPECT_GE(blocks, 5);
    EXPECT_LE(blocks, 6);
    const auto s = RunTool(kScan, {"-summary", file_});
    ASSERT_TRUE(std::regex_search(s.out, m, std::regex(R"(frames (\d+) \()")));
    EXPECT_EQ(frames, std::stoull(m[1]));
}

TEST_F(SynthStream, JsonGivesOneObjectPerBlockThenTheSummary) {
    const auto r = RunTool(kScan, {"-stats", "60", "-json", file_});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = SplitLines(r.out);
    ASSERT_GE(lines.size(), 6u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].rfind("{\"file\":", 0), 0u);
        EXPECT_EQ(lines[i].back(), '}');
        EXPECT_NE(lines[i].find("\"messages\":[{\"msgid\":1005,"), std::string::npos);
        EXPECT_NE(lines[i].find("\"name\":\"BeiDou\""), std::string::npos);
    }
    // The last line is the file's summary, with the health figures inside.
    const std::string& last = lines.back();
    EXPECT_NE(last.find("\"station_ids\":"), std::string::npos);
    EXPECT_NE(last.find(",\"health\":{\"start\":"), std::string::npos);
    EXPECT_EQ(last.substr(last.size() - 3), "]}}");
}

TEST_F(SynthStream, HtmlReportIsValidAndSelfContained) {
    if (!nwtest::HaveProgram("tidy")) GTEST_SKIP() << "tidy is not installed (scripts/deps)";
    nwtest::TempDir dir("health_html");
    const std::string html = (dir.path() / "report.html").string();
    const auto r = RunTool(kScan, {"-html", html, file_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // the report replaces the report lines
    const std::string doc = nwtest::ReadFileText(html);
    ASSERT_FALSE(doc.empty());
    const auto t = RunTool("tidy", {"-errors", "-quiet", html});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
    // Nothing is fetched: no script, no external reference.
    for (const char* bad : {"<script", "http://", "https://", "@import", "url(", "<link"}) {
        EXPECT_EQ(doc.find(bad), std::string::npos) << bad;
    }
    for (const char* plot :
         {"data-plot=\"rate\"", "data-plot=\"satellites\"", "data-plot=\"cnr\""}) {
        EXPECT_NE(doc.find(plot), std::string::npos) << plot;
    }
    // A file has no arrival times: no latency plot, and a note saying why.
    EXPECT_EQ(doc.find("data-plot=\"latency\""), std::string::npos);
    EXPECT_NE(doc.find("only a live source has"), std::string::npos);
}

TEST(RtcmscanHealthTest, BadArgumentsAndUnwritableReportAreNamed) {
    const auto neg = RunTool(kScan, {"-stats", "-5", "/dev/null"});
    EXPECT_EQ(neg.status, 2);
    EXPECT_NE(neg.err.find("-stats -5: not a number of seconds"), std::string::npos) << neg.err;
    const auto unwritable = RunTool(kScan, {"-html", "/nonexistent-dir/r.html", "/dev/null"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("rtcmscan: /nonexistent-dir/r.html: No such file or directory"),
              std::string::npos)
        << unwritable.err;
}

}  // namespace
