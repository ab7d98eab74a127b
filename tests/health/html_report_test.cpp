// The HTML report of a live-fed model: latency and outages appear, and the page stays valid.
#include "health/html_report.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rtcm/encode/msm_encoder.hpp"
#include "support/run_tool.hpp"

namespace health {
namespace {

using namespace std::chrono_literals;

// Counts occurrences that may overlap, because each search resumes one character after the
// previous match.
int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// Builds one frame with a single satellite carrying one signal. A message number ending in 7
// selects the MSM7 encoder, so both 1077 and 1127 (1077 % 10 == 7) are encoded as MSM7.
std::vector<uint8_t> Msm(uint16_t msgid, uint32_t epoch) {
    gnss::encode::MsmRaw h;
    h.msg_id = msgid;
    h.epoch = epoch;
    gnss::encode::MsmSatObs s;
    s.prn = 5;
    s.range_ms = 70;
    s.sigs.push_back({2, 70.0001, 70.0001, 0, 0, 44, 0});
    const auto m = gnss::encode::MsmFromObs(h, {s}, msgid % 10 == 7);
    return msgid % 10 == 7 ? gnss::encode::EncodeMsm7Frame(m) : gnss::encode::EncodeMsm4Frame(m);
}

TEST(HtmlReportTest, LiveSourceShowsLatencyAndOutages) {
    gnss::StreamStats::Options o;
    o.history = true;
    auto stats = std::make_shared<gnss::StreamStats>(o);
    const utils::Time t0 = utils::Time::Date(2024, 5, 15, 10, 0, 0);
    // Three days into the week plus 10 h, plus 18 s because GPS time runs 18 s ahead of UTC.
    const uint32_t tow0 = (3 * 86400 + 10 * 3600 + 18) * 1000u;  // GPS time of t0
    for (int k = 0; k < 120; ++k) {
        // Skipping k = 40 to 59 leaves the last arrival before the gap at k = 39 and the next at k
        // = 60, 21 s apart. That is the outage reported as starting at 10:00:39.
        if (k >= 40 && k < 60) continue;  // 20 s without data: an outage
        // Each epoch arrives 300 ms after its own second, which gives the constant 300 ms latency
        // checked below.
        const auto since = std::chrono::seconds(k) + 300ms;
        const gnss::Arrival at{1000s + since, t0.Add(since)};
        stats->AddBytes(500, at);
        stats->AddFrame(Msm(1077, tow0 + static_cast<uint32_t>(k) * 1000u), at);
        // BeiDou time runs 14 s behind GPS time, so for the same instant its epoch is 14000 ms
        // smaller.
        stats->AddFrame(Msm(1127, tow0 - 14000u + static_cast<uint32_t>(k) * 1000u), at);
    }
    stats->Finish();
    ReportSection s;
    // The name holds <, &, and quotes, all of which must be escaped in the page.
    s.name = "caster <mount & \"point\">";
    s.bytes = 12345;
    s.stats = stats;
    const std::string doc = RenderReport({s}, t0.Add(1h));

    // Names are escaped.
    EXPECT_NE(doc.find("caster &lt;mount &amp; &quot;point&quot;&gt;"), std::string::npos);
    EXPECT_EQ(doc.find("<mount"), std::string::npos);
    // The latency plot: one series per MSM message number.
    const size_t lat = doc.find("data-plot=\"latency\"");
    ASSERT_NE(lat, std::string::npos);
    const std::string plot = doc.substr(lat, doc.find("</svg>", lat) - lat);
    EXPECT_EQ(Count(plot, "class=\"series\""), 2);
    EXPECT_NE(doc.find("300 / 300 / 300 / 300"), std::string::npos);  // 0.3 s late throughout
    // The outage is among the findings.
    EXPECT_NE(doc.find("Outage: no data from 2024-05-15 10:00:39 UTC for 21 s."),
              std::string::npos);
    // And both message numbers lost the same 20 epochs.
    EXPECT_EQ(Count(doc, "1 gap, 20 missing epochs at 1 Hz"), 2);

    if (!nwtest::HaveProgram("tidy")) GTEST_SKIP() << "tidy is not installed (scripts/deps)";
    nwtest::TempDir dir("health_html_live");
    const std::string path = (dir.path() / "live.html").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
    // tidy exits 0 only when it finds neither warnings nor errors, and with -quiet nothing else
    // goes to stderr.
    const auto t = nwtest::RunTool("tidy", {"-errors", "-quiet", path});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err, "");
}

}  // namespace
}  // namespace health
