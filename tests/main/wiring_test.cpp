/*
 * Tests how the correction stream is wired. MsgIdFilter decides which message numbers pass.
 * RunCorrectionStream builds an analyzer and a client from a source of the form
 * "user:pass@host:port/MOUNT", which may have a GGA sentence after the mount point. In the stream
 * tests a loopback server plays the caster: it checks the request, sends an ICY status line
 * followed by frames made by rtcmsynth, and reads what the client sends back. A captured logger
 * collects the analyzer's report lines, and a test resets the stream before it goes through the
 * log lines.
 */
#include "main/wiring.hpp"

#include <gtest/gtest.h>

#include "dnet/capture_logger.hpp"
#include "dnet/loopback_server.hpp"
#include "gis/nmea.hpp"
#include "main/e2e_support.hpp"

namespace {

using namespace std::chrono_literals;

// As the cases show, a filter of 0 passes every number, and any other value is compared by its low
// 16 bits: 66610 (65536 + 1074) passes 1074, -5 passes 65531, and 65536 passes only 0. Levels 0 to
// 3 and the text never change the result.
TEST(MsgIdFilter, Table) {
    struct Case {
        // The case's own __LINE__, shown through SCOPED_TRACE so a failure names its case.
        int line;
        int64_t filter;
        uint16_t msgid;
        bool pass;
    };
    const Case cases[] = {
        {__LINE__, 0, 1074, true},
        {__LINE__, 0, 0, true},
        {__LINE__, 0, 65535, true},
        {__LINE__, 1074, 1074, true},
        {__LINE__, 1074, 1077, false},
        {__LINE__, 66610, 1074, true},  // 65536 + 1074
        {__LINE__, 66610, 66610 & 0xFFFF, true},
        {__LINE__, -5, 65531, true},
        {__LINE__, -5, 1074, false},
        {__LINE__, 65536, 0, true},  // low 16 bits 0: only message number 0
        {__LINE__, 65536, 1005, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto f = MsgIdFilter(c.filter);
        for (int level : {0, 1, 2, 3}) EXPECT_EQ(f(c.msgid, 123456, level, "any text"), c.pass);
    }
}

TEST(RunCorrectionStream, EmptySourceStillBuildsEverything) {
    // With an empty source the analyzer and client are still built with defaults: id "test", log
    // type "TEST", no remote address and an authorization string from an empty user and password.
    auto s = RunCorrectionStream("", 0);
    ASSERT_TRUE(s && s->analyzer && s->client);
    EXPECT_EQ(s->analyzer->rtcmRaw.Id, "test");
    EXPECT_FALSE(s->analyzer->OnPrint);
    EXPECT_TRUE(std::dynamic_pointer_cast<gnss::FilterSink>(s->analyzer->Sink));
    EXPECT_EQ(s->client->LogTypeStr, "TEST");
    EXPECT_EQ(s->client->RemoteAddress, "");
    EXPECT_EQ(s->client->authstr, "Og==");
    EXPECT_EQ(s->client->TcpClient->startflag.load(), 1);
    s.reset();  // stops the client; the report task finds the stream gone and ends
}

TEST(RunCorrectionStream, FeedsTheAnalyzerAndSendsTheReport) {
    const auto frames = nwtest::SplitFrames(nwtest::RunRtcmsynth({"-nopace", "-count", "1"}));
    ASSERT_FALSE(frames.empty());
    auto log = nwtest::CaptureLogger::Install();
    nwtest::LoopbackServer srv;
    const std::string gga =
        "$GPGGA,000001,3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,,0000*4C";
    // The text after the mount point is a GGA sentence that the client sends to the server; 1005
    // is the message filter.
    auto s = RunCorrectionStream("user:pass@" + srv.Addr() + "/MOUNT/" + gga, 1005);
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    ASSERT_TRUE(srv.WaitContains(0, "GET /MOUNT HTTP/1.0\r\n", 5s));

    std::string stream = "ICY 200 OK\r\n";
    for (const auto& f : frames) stream += f;
    ASSERT_TRUE(srv.Send(0, stream));
    // Only 1005 passes the filter; its report and its raw line are logged at info level.
    bool has1005 = false;
    for (const auto& f : frames) has1005 |= nwtest::FrameMsgId(f) == 1005;
    ASSERT_TRUE(has1005);
    ASSERT_TRUE(srv.WaitContains(0, "$GPGGA", 5s));
    const std::string all = srv.Received(0);
    const size_t at = all.find("$GPGGA");
    // The sentence ends at the blank line that closes what the client sent.
    const size_t end = all.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos);
    gis::NMEA n;
    ASSERT_EQ(n.ParseText(all.substr(at, end - at)), 0);
    EXPECT_TRUE(n.IsOK);
    EXPECT_EQ(n.DGPSAge, "2.0");

    s.reset();
    size_t reports = 0;
    for (const auto& l : log->logger->Lines()) {
        if (l.msg.rfind("[test]msgid:", 0) == 0) {
            ++reports;
            EXPECT_EQ(l.msg.rfind("[test]msgid:1005,", 0), 0u) << l.msg;
            EXPECT_EQ(l.level, utils::LevelInfo);
        }
    }
    EXPECT_GE(reports, 1u);
}

TEST(RunCorrectionStream, ANewConnectionStartsANewFrame) {
    const auto frames = nwtest::SplitFrames(nwtest::RunRtcmsynth({"-nopace", "-count", "1"}));
    ASSERT_GE(frames.size(), 3u);
    auto log = nwtest::CaptureLogger::Install();
    nwtest::LoopbackServer srv;
    auto s = RunCorrectionStream("user:pass@" + srv.Addr() + "/MOUNT", 0);
    ASSERT_TRUE(srv.WaitContains(0, "\r\n\r\n", 5s));
    // The first connection ends in the middle of a frame.
    const std::string& cut = frames[1];
    // The first connection gets frames[0] whole and only the first half of frames[1].
    ASSERT_TRUE(srv.Send(0, "ICY 200 OK\r\n" + frames[0] + cut.substr(0, cut.size() / 2)));
    ASSERT_TRUE(log->logger->WaitFor("[test]raw:" + nwtest::Hex(frames[0]), 5s));
    srv.CloseConn(0);
    // The next one starts with whole frames: the first of them is reported, and nothing is
    // joined to the cut frame's bytes.
    ASSERT_TRUE(srv.WaitContains(1, "\r\n\r\n", 5s));
    ASSERT_TRUE(srv.Send(1, "ICY 200 OK\r\n" + frames[2] + frames[0]));
    EXPECT_TRUE(log->logger->WaitFor("[test]raw:" + nwtest::Hex(frames[2]), 5s));
    // frames[0] was already logged on the first connection, so this waits for it to be logged a
    // second time.
    ASSERT_TRUE(log->logger->WaitFor("[test]raw:" + nwtest::Hex(frames[0]), 5s, 2));
    s.reset();
    for (const auto& l : log->logger->Lines()) {
        // No "RTCM ERR" line: the half frame from the first connection must not be joined to the
        // bytes of the next.
        EXPECT_EQ(l.msg.find("RTCM ERR"), std::string::npos) << l.msg;
    }
}

}  // namespace
