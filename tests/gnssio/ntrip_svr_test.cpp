// The NTRIP source lines against a loopback fixture caster that sees every byte they send.
#include <gtest/gtest.h>

#include "dnet/loopback_server.hpp"
#include "ntrip/base64.hpp"
#include "gnssio/lines.hpp"
#include "gnssio/ntrip_source.hpp"
#include "line_test_support.hpp"
#include "main/e2e_support.hpp"
#include "support/capture_logger.hpp"

namespace gnssio {
namespace {

using namespace std::chrono_literals;
using testing::BinaryPattern;
using testing::Bytes;
using testing::MakeLine;
using testing::RecordingListener;

// What RTKLIB's str2str 2.4.3 b34 sends as an NTRIP server, recorded with
//   str2str -in file://x.bin -out 'ntrips://:s3cr%et@127.0.0.1:PORT/MNT1'
// against a listening socket (the test below checks it again whenever str2str is installed).
constexpr std::string_view kStr2strRequest =
    "SOURCE s3cr%et MNT1\r\nSource-Agent: NTRIP RTKLIB/2.4.3\r\nSTR: \r\n\r\n";

std::string WithOurAgent(std::string_view req) {
    std::string s(req);
    const std::string theirs = "RTKLIB/2.4.3";
    s.replace(s.find(theirs), theirs.size(), detail::NtripAgent());
    return s;
}

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Sends data in pieces of at most `piece` bytes.
void SendAll(I_Comm& line, const std::vector<uint8_t>& data, size_t piece = 4096) {
    for (size_t off = 0; off < data.size(); off += piece) {
        line.Send(std::span(data).subspan(off, std::min(piece, data.size() - off)));
    }
}

TEST(CommNtripSvr, Str2strSendsTheRecordedRequest) {
    const std::string str2str = nwtest::FindStr2str();
    if (str2str.empty()) GTEST_SKIP() << "str2str (Debian package rtklib) is not installed";
    nwtest::ScratchDir dir;
    const std::string in = dir.Path() + "/in.bin";
    std::ofstream(in, std::ios::binary) << "x";
    nwtest::LoopbackServer caster;
    nwtest::Subprocess p(
        {str2str, "-in", "file://" + in, "-out", "ntrips://:s3cr%et@" + caster.Addr() + "/MNT1"},
        nwtest::Subprocess::Options::In(dir.Path()));
    ASSERT_TRUE(caster.WaitContains(0, "\r\n\r\n", 20s));
    EXPECT_EQ(caster.Received(0), kStr2strRequest);
}

// The request is str2str's byte for byte (our agent in place of RTKLIB's), every byte given
// after "ICY 200 OK" reaches the caster unchanged, and a closed connection is made again.
TEST(CommNtripSvr, LogsInLikeStr2strRelaysEverythingAndReconnects) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer caster;
    auto line = MakeLine<CommNtripSvr>("ntripsvr://s3cr%et@" + caster.Addr() + "/MNT1");
    ASSERT_NE(line, nullptr);
    auto events = std::make_shared<RecordingListener>();
    line->AddListener(events);
    ASSERT_FALSE(line->Start());
    const std::string req = WithOurAgent(kStr2strRequest);
    ASSERT_TRUE(caster.WaitContains(0, "\r\n\r\n", 20s));
    EXPECT_EQ(caster.Received(0), req);
    EXPECT_EQ(line->Request(), req);
    ASSERT_TRUE(caster.Send(0, "ICY 200 OK\r\n"));
    ASSERT_TRUE(events->WaitConnects(1));

    const auto data = BinaryPattern(1 << 20);
    SendAll(*line, data);
    ASSERT_TRUE(caster.WaitBytes(0, req.size() + data.size(), 20s));
    EXPECT_TRUE(caster.Received(0) == req + Text(data));

    caster.CloseConn(0);
    ASSERT_TRUE(events->WaitDisconnects(1));
    ASSERT_TRUE(caster.WaitContains(1, "\r\n\r\n", 20s));
    EXPECT_EQ(caster.Received(1), req);
    ASSERT_TRUE(caster.Send(1, "ICY 200 OK\r\n"));
    ASSERT_TRUE(events->WaitConnects(2));
    line->Send(Bytes("after"));
    ASSERT_TRUE(caster.WaitBytes(1, req.size() + 5, 20s));
    EXPECT_EQ(caster.Received(1), req + "after");
    line->Stop();
    for (const auto& l : log->Lines()) EXPECT_EQ(l.text.find("s3cr"), std::string::npos) << l.text;
}

TEST(CommNtripSvr, RefusalIsSaidOnceWithoutThePassword) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer caster;
    auto line = MakeLine<CommNtripSvr>("ntripsvr://pw123@" + caster.Addr() + "/M");
    ASSERT_FALSE(line->Start());
    ASSERT_TRUE(caster.WaitContains(0, "\r\n\r\n", 20s));
    ASSERT_TRUE(caster.Send(0, "ERROR - Bad Password\r\n"));
    ASSERT_TRUE(caster.WaitPeerClosed(0, 20s));
    EXPECT_EQ(line->Send(Bytes("abc")), 3);
    EXPECT_EQ(line->Send(Bytes("abc")), 3);
    line->Stop();
    const auto warns = log->Texts(utils::LogCall::Warnf);
    const std::string who = "[ntripsvr://***@" + caster.Addr() + "/M] ";
    ASSERT_GE(warns.size(), 3u);
    EXPECT_EQ(warns[0], who +
                            "the caster refused the source with \"ERROR - Bad Password\"; asking "
                            "again in 5s");
    EXPECT_EQ(warns[1], who +
                            "the caster has not accepted the source (yet); bytes are not relayed "
                            "until it does");
    EXPECT_EQ(warns.back(), who + "6 bytes were not relayed while the caster could not take them");
    for (const auto& l : log->Lines()) EXPECT_EQ(l.text.find("pw123"), std::string::npos);
}

// With a receive time-out, a caster that goes quiet after its answer has the connection made
// again.
TEST(CommNtripSvr, ReceiveTimeOutBreaksAQuietConnection) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer caster;
    auto line = MakeLine<CommNtripSvr>("ntripsvr://pw@" + caster.Addr() + "/M/1");
    ASSERT_FALSE(line->Start());
    ASSERT_TRUE(caster.WaitContains(0, "\r\n\r\n", 20s));
    ASSERT_TRUE(caster.Send(0, "ICY 200 OK\r\n"));
    ASSERT_TRUE(caster.WaitPeerClosed(0, 20s));
    ASSERT_TRUE(caster.WaitAccepted(2, 20s));
    line->Stop();
    bool said = false;
    for (const auto& t : log->Texts(utils::LogCall::Warnf)) {
        said |=
            t.find("nothing received from the caster for 2 s; reconnecting") != std::string::npos;
    }
    EXPECT_TRUE(said);
}

// A chunked body read back into the bytes it carries; false when it is not well formed.
bool Dechunk(std::string_view body, std::string* out) {
    while (!body.empty()) {
        const auto eol = body.find("\r\n");
        if (eol == std::string_view::npos) return false;
        const size_t n = std::stoul(std::string(body.substr(0, eol)), nullptr, 16);
        if (body.size() < eol + 2 + n + 2 || body.substr(eol + 2 + n, 2) != "\r\n") return false;
        out->append(body.substr(eol + 2, n));
        body.remove_prefix(eol + 2 + n + 2);
    }
    return true;
}

TEST(CommNtripSvrV2, PostsChunkedWithBasicAuthorization) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer caster;
    auto line = MakeLine<CommNtripSvrV2>("ntrip2svr://us er:p@ss@" + caster.Addr() + "/MNT2");
    ASSERT_NE(line, nullptr);
    auto events = std::make_shared<RecordingListener>();
    line->AddListener(events);
    ASSERT_FALSE(line->Start());
    const std::string req = "POST /MNT2 HTTP/1.1\r\nHost: " + caster.Addr() +
                            "\r\nNtrip-Version: Ntrip/2.0\r\nAuthorization: Basic " +
                            gnss::Base64Encode("us er:p@ss") + "\r\nUser-Agent: NTRIP " +
                            detail::NtripAgent() +
                            "\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_TRUE(caster.WaitContains(0, "\r\n\r\n", 20s));
    EXPECT_EQ(caster.Received(0), req);
    EXPECT_EQ(line->Send(Bytes("early")), 5);  // before the answer: not relayed, said
    ASSERT_TRUE(caster.Send(0, "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n"));
    ASSERT_TRUE(events->WaitConnects(1));
    const auto data = BinaryPattern(300000, 3);
    SendAll(*line, data, 7000);
    EXPECT_EQ(line->Send({}), 0);  // an empty send must not end the stream
    line->Send(Bytes("end"));
    // Each Send is one chunk: size in hexadecimal, CR LF, the bytes, CR LF.
    std::string wire = req;
    auto chunk = [&wire](std::string_view b) {
        char head[32];
        std::snprintf(head, sizeof head, "%zX\r\n", b.size());
        wire += head;
        wire += b;
        wire += "\r\n";
    };
    for (size_t off = 0; off < data.size(); off += 7000) {
        chunk(Text(data).substr(off, 7000));
    }
    chunk("end");
    ASSERT_TRUE(caster.WaitBytes(0, wire.size(), 20s));
    EXPECT_TRUE(caster.Received(0) == wire);
    const std::string want = Text(data) + "end";
    std::string got;
    EXPECT_TRUE(Dechunk(caster.Received(0).substr(req.size()), &got));
    EXPECT_TRUE(got == want);
    line->Stop();
    for (const auto& l : log->Lines()) EXPECT_EQ(l.text.find("p@ss"), std::string::npos) << l.text;
}

}  // namespace
}  // namespace gnssio
