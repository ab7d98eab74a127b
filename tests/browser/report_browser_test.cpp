// The HTML health report in a real browser: headless Chromium loads it from a local file (nothing
// is fetched from anywhere), takes a screenshot, and the rendered DOM holds every plot with the
// expected number of series. Skipped, with the reason, only when Chromium cannot start.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
using nwtest::RunTool;

const std::string kScan = NW_BIN_DIR "/rtcmscan";
const std::string kSynth = NW_BIN_DIR "/rtcmsynth";

std::string FindChromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        if (nwtest::HaveProgram(name)) return name;
    }
    return "";
}

// Chromium, headless, with a fresh profile and no background traffic.
nwtest::ToolResult RunChromium(const std::string& exe, const fs::path& profile,
                               std::vector<std::string> args) {
    std::vector<std::string> all = {"120",
                                    exe,
                                    "--headless",
                                    "--no-sandbox",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--user-data-dir=" + profile.string()};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool("timeout", all);
}

// Series per plot: <svg data-plot="NAME"> ... </svg>, counting <g class="series".
std::map<std::string, int> SeriesPerPlot(const std::string& html) {
    std::map<std::string, int> out;
    const std::regex open(R"re(<svg[^>]*data-plot="([a-z]+)")re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), open);
         it != std::sregex_iterator(); ++it) {
        const size_t from = static_cast<size_t>(it->position());
        const size_t to = html.find("</svg>", from);
        const std::string body = html.substr(from, to - from);
        int n = 0;
        for (size_t p = body.find("class=\"series\""); p != std::string::npos;
             p = body.find("class=\"series\"", p + 1)) {
            ++n;
        }
        out[(*it)[1]] += n;
    }
    return out;
}

int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST(ReportBrowserTest, ChromiumRendersEveryPlotWithItsSeries) {
    const std::string chromium = FindChromium();
    nwtest::TempDir dir("health_browser");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps installs it)";
    {
        const auto probe =
            RunChromium(chromium, dir.path() / "probe-profile", {"--dump-dom", "about:blank"});
        if (probe.status != 0 || probe.out.find("<html") == std::string::npos) {
            GTEST_SKIP() << "chromium cannot start (status " << probe.status << "): "
                         << probe.err.substr(probe.err.size() > 2000 ? probe.err.size() - 2000 : 0);
        }
    }

    const fs::path stream = dir.path() / "synth.rtcm";
    auto r = RunTool("/bin/sh", {"-c", "'" + kSynth + "' -nopace -count 180 >" + stream.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path html = dir.path() / "report.html";
    r = RunTool(kScan, {"-html", html.string(), stream.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string source = nwtest::ReadFileText(html);

    // What the plots must hold, from the JSON summary.
    const auto json = RunTool(kScan, {"-json", stream.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::string health = json.out.substr(json.out.find("\"health\":"));
    const int messages = Count(health, "{\"msgid\":");
    const int constellations = Count(health, "{\"name\":");
    ASSERT_GT(messages, 0);
    ASSERT_GT(constellations, 0);

    const std::string url = "file://" + html.string();
    const auto shot = RunChromium(chromium, dir.path() / "profile",
                                  {"--enable-logging=stderr", "--v=0", "--window-size=1200,3000",
                                   "--screenshot=" + (dir.path() / "shot.png").string(), url});
    ASSERT_EQ(shot.status, 0) << shot.err;
    ASSERT_TRUE(fs::exists(dir.path() / "shot.png")) << shot.err;
    EXPECT_GT(fs::file_size(dir.path() / "shot.png"), 10000u);
    // Console messages and failed loads are logged as such; the page has none.
    for (const char* bad : {"CONSOLE", "Uncaught", "net::ERR", "Failed to load"}) {
        EXPECT_EQ(shot.err.find(bad), std::string::npos) << bad << " in:\n" << shot.err;
    }

    const auto dom = RunChromium(chromium, dir.path() / "profile2", {"--dump-dom", url});
    ASSERT_EQ(dom.status, 0) << dom.err;
    const auto rendered = SeriesPerPlot(dom.out);
    const auto written = SeriesPerPlot(source);
    EXPECT_EQ(rendered, written);
    EXPECT_EQ(rendered.count("rate") ? rendered.at("rate") : -1, messages);
    EXPECT_EQ(rendered.count("satellites") ? rendered.at("satellites") : -1, constellations);
    // Every satellite and signal has its row: at least one per constellation.
    ASSERT_TRUE(rendered.count("cnr"));
    EXPECT_GE(rendered.at("cnr"), constellations);
    // A file has no arrival times, so no latency plot.
    EXPECT_EQ(rendered.count("latency"), 0u);
}

}  // namespace
