// ntripwatch against a loopback fixture caster that records what the client sends and never
// answers: the exact request, then a GGA position report 1 s after start and every 5 s.
#include <gtest/gtest.h>

#include <algorithm>

#include "gis/nmea.hpp"
#include "ntrip/ntrip_client.hpp"
#include "main/e2e_support.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/time.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kGga =
    "$GPGGA,000001,3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,,0000*4C";

struct Report {
    std::string sentence;  // without the trailing "\r\n\r\n"
    Clock::time_point at;
    utils::Time utcAt;
};

TEST(E2eRequest, RequestThenPositionReportsOnTime) {
    nwtest::ScratchDir dir;
    nwtest::LoopbackServer srv;
    const utils::Time utcBase = utils::Time::NowUTC();
    const auto steadyBase = Clock::now();
    nwtest::Subprocess watch(
        {nwtest::NtripwatchPath(), "-rtcmsrc", "user:pass@" + srv.Addr() + "/MOUNT/" + kGga},
        nwtest::Subprocess::Options::In(dir.Path()));
    ASSERT_TRUE(srv.WaitAccepted(1, 10s)) << watch.Output();
    const auto acceptedAt = srv.AcceptTimes()[0];

    // The request, whole and first.
    ASSERT_TRUE(srv.WaitContains(0, "\r\n\r\n", 10s));
    const std::string all = srv.Received(0);
    const size_t reqEnd = all.find("\r\n\r\n") + 4;
    const std::string request = all.substr(0, reqEnd);
    bool known = false;
    for (auto ua : gnss::NtripUserAgents()) {
        known |= request == "GET /MOUNT HTTP/1.0\r\nUser-Agent:NTRIP " + std::string(ua) +
                                "\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n";
    }
    EXPECT_TRUE(known) << request;
    EXPECT_EQ(srv.Chunks(0)[0].data.substr(0, request.size()), request);

    // Four reports: at about 1, 6, 11 and 16 s.
    constexpr size_t kReports = 4;
    ASSERT_TRUE(srv.WaitContains(0, "$GPGGA", 30s, kReports)) << srv.Received(0);
    // Each report with the arrival time of the chunk that completed it.
    std::vector<Report> reports;
    std::string stream;
    size_t consumed = reqEnd;
    for (const auto& c : srv.Chunks(0)) {
        stream += c.data;
        for (size_t end = stream.find("\r\n\r\n", consumed); end != std::string::npos;
             end = stream.find("\r\n\r\n", consumed)) {
            reports.push_back(
                {stream.substr(consumed, end - consumed), c.at, utcBase.Add(c.at - steadyBase)});
            consumed = end + 4;
        }
    }
    ASSERT_GE(reports.size(), kReports);
    EXPECT_EQ(srv.Received(0).substr(0, reqEnd), request);

    // Timing: the first about 1 s after the connect, then every 5 s (each within 0.5 s).
    const double first = std::chrono::duration<double>(reports[0].at - acceptedAt).count();
    EXPECT_GT(first, 0.5);
    EXPECT_LT(first, 1.5);
    for (size_t i = 1; i < kReports; ++i) {
        SCOPED_TRACE(i);
        const double gap = std::chrono::duration<double>(reports[i].at - reports[i - 1].at).count();
        EXPECT_GT(gap, 4.5);
        EXPECT_LT(gap, 5.5);
    }

    // Content: the template's fields, the UTC time of sending, "2.0" as age, a valid checksum.
    gis::NMEA tmpl;
    ASSERT_EQ(tmpl.ParseText(kGga), 0);
    for (size_t i = 0; i < kReports; ++i) {
        SCOPED_TRACE(reports[i].sentence);
        gis::NMEA n;
        ASSERT_EQ(n.ParseText(reports[i].sentence), 0);
        EXPECT_TRUE(n.IsOK);
        EXPECT_EQ(n.NMEAStr, reports[i].sentence);
        EXPECT_EQ(n.DGPSAge, "2.0");
        EXPECT_EQ(n.Type, tmpl.Type);
        EXPECT_EQ(n.B, tmpl.B);
        EXPECT_EQ(n.L, tmpl.L);
        EXPECT_EQ(n.SiteNo, tmpl.SiteNo);
        // Written just before it arrived: the arrival second or the one before.
        const auto at = reports[i].utcAt.Broken();
        const auto before = reports[i].utcAt.Add(-std::chrono::seconds(1)).Broken();
        EXPECT_TRUE(n.UTCStr == utils::Sprintf("%02d%02d%02d", at.hour, at.minute, at.second) ||
                    n.UTCStr ==
                        utils::Sprintf("%02d%02d%02d", before.hour, before.minute, before.second))
            << n.UTCStr;
        n.UTCStr = tmpl.UTCStr;
        n.DGPSAge = tmpl.DGPSAge;
        EXPECT_EQ(n.Encode(), kGga);
    }

    // A caster that accepts and never answers: still one connection, still open, no crash.
    EXPECT_EQ(srv.Accepted(), 1u);
    EXPECT_FALSE(srv.PeerClosed(0));
    EXPECT_TRUE(watch.Alive());
}

}  // namespace
