// The layers over other lines: the task sender, the NMEA getter and the multi-channel line.
#include <gtest/gtest.h>

#include <map>

#include "dnet/loopback_server.hpp"
#include "gnssio/lines.hpp"
#include "gnssio_test_support.hpp"
#include "line_test_support.hpp"
#include "support/capture_logger.hpp"
#include "support/sync_helpers.hpp"

namespace gnssio {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::MakeLine;
using testing::RecordingListener;

// An inner line the test feeds by hand, to cut a stream at chosen places.
class HandLine final : public CommLine {
public:
    HandLine() : CommLine("hand://") {}
    const char* Kind() const override { return "HandLine"; }
    utils::Error Start() override { return {}; }
    void Stop() override {}
    int Send(std::span<const uint8_t> d) override {
        sent.insert(sent.end(), d.begin(), d.end());
        return static_cast<int>(d.size());
    }
    void Feed(std::string_view s) {
        fireReceive(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
    void Drop() { fireDisconnect(); }
    std::vector<uint8_t> sent;
};

TEST(CommTaskSender, SendsThePayloadEveryIntervalWhileConnected) {
    const struct {
        const char* payload;
        std::string bytes;
    } cases[] = {
        {"hex:0d0a00ff", std::string("\r\n\0\xff", 4)},
        {"PING%0D%0A", "PING\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        nwtest::LoopbackServer server;
        auto line = MakeLine<CommTaskSender>(std::string("tasksender://20/") + c.payload +
                                             "/tcp://" + server.Addr());
        ASSERT_NE(line, nullptr);
        auto events = std::make_shared<RecordingListener>();
        line->AddListener(events);
        ASSERT_FALSE(line->Start());
        ASSERT_TRUE(events->WaitConnects(1));  // the inner line's events are the layer's
        ASSERT_TRUE(server.WaitBytes(0, 3 * c.bytes.size(), 20s));
        line->Stop();
        const std::string got = server.Received(0);
        ASSERT_GE(got.size(), 3 * c.bytes.size());
        for (size_t i = 0; i + c.bytes.size() <= got.size(); i += c.bytes.size()) {
            EXPECT_EQ(got.substr(i, c.bytes.size()), c.bytes) << "at " << i;
        }
    }
}

TEST(CommNMEAGetter, DeliversWholeSentencesWhereverTheStreamIsCut) {
    const std::string gga = "$GPGGA,1,2,3*4F";
    const std::string rmc = "$GPRMC,A,B*0C";
    const std::string stream = "junk\r\n" + gga + std::string("\r\n\xd3\x00\x13", 5) + rmc + "\r\n";
    // Every way of cutting the stream in two, the checksum digits among them.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto inner = std::make_shared<HandLine>();
        auto getter = std::make_shared<CommNMEAGetter>("nmeagetter://", inner);
        auto events = std::make_shared<RecordingListener>();
        getter->AddListener(events);
        ASSERT_FALSE(getter->Start());
        inner->Feed(std::string_view(stream).substr(0, cut));
        inner->Feed(std::string_view(stream).substr(cut));
        const auto d = events->Data();
        EXPECT_EQ(std::string(d.begin(), d.end()), gga + rmc);
        EXPECT_EQ(events->Blocks(), 2);
        getter->Stop();
    }
    // A sentence cut by a lost connection is dropped, not glued to the next.
    auto inner = std::make_shared<HandLine>();
    auto getter = std::make_shared<CommNMEAGetter>("nmeagetter://", inner);
    auto events = std::make_shared<RecordingListener>();
    getter->AddListener(events);
    ASSERT_FALSE(getter->Start());
    inner->Feed("$GPGGA,half");
    inner->Drop();
    inner->Feed(gga);
    const auto d = events->Data();
    EXPECT_EQ(std::string(d.begin(), d.end()), gga);
    EXPECT_EQ(getter->Send(Bytes("x")), 1);
    EXPECT_EQ(inner->sent, Bytes("x"));
}

TEST(CommNMEAGetter, OverATcpLine) {
    nwtest::LoopbackServer server;
    auto getter = MakeLine<CommNMEAGetter>("nmeagetter://tcp://" + server.Addr());
    ASSERT_NE(getter, nullptr);
    auto events = std::make_shared<RecordingListener>();
    getter->AddListener(events);
    ASSERT_FALSE(getter->Start());
    ASSERT_TRUE(server.WaitAccepted(1, 20s));
    ASSERT_TRUE(server.Send(0, "xx$GPGGA,1*00\r\n$GPVTG,2*11\r\n"));
    ASSERT_TRUE(events->WaitFor([](const RecordingListener& l) { return l.blocks_ >= 2; }));
    const auto d = events->Data();
    EXPECT_EQ(std::string(d.begin(), d.end()), "$GPGGA,1*00$GPVTG,2*11");
    getter->Stop();
}

// Records which channel each block came from.
class ChannelRecorder final : public I_MultiChannelListener {
public:
    void OnConnect(I_Comm*) override {}
    void OnDisconnect(I_Comm*) override {}
    void OnReceive(I_Comm*, std::span<const uint8_t>) override { ADD_FAILURE() << "OnReceive"; }
    void OnChannelReceive(I_Comm*, int sn, std::span<const uint8_t> d) override {
        std::lock_guard lk(mu);
        got[sn].append(d.begin(), d.end());
        cv.notify_all();
    }
    bool Wait(int sn, const std::string& want) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 20s, [&] { return got[sn] == want; });
    }
    std::mutex mu;
    std::condition_variable cv;
    std::map<int, std::string> got;
};

TEST(CommMultiChannel, ChannelsDeliverWithTheirNumbersAndSendGoesToAll) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer a, b;
    const std::string conf = R"({"caption":"two","list":[{"cmdline":"tcp://)" + a.Addr() +
                             R"(","sn":7},{"cmdline":"tcp://)" + b.Addr() + R"("}]})";
    auto line = MakeLine<CommMultiChannel>("multichannel://" + conf);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->GetSettings().Channels.size(), 2u);
    auto rec = std::make_shared<ChannelRecorder>();
    line->AddListener(rec);
    ASSERT_FALSE(line->Start());
    ASSERT_TRUE(a.WaitAccepted(1, 20s));
    ASSERT_TRUE(b.WaitAccepted(1, 20s));
    ASSERT_TRUE(a.Send(0, "from a"));
    ASSERT_TRUE(b.Send(0, "from b"));
    EXPECT_TRUE(rec->Wait(7, "from a"));
    EXPECT_TRUE(rec->Wait(1, "from b"));
    // Both channels connected before Send: each gets the bytes.
    ASSERT_TRUE(testsupport::Eventually([&] {
        return line->Send(Bytes("to all")) == 6 &&
               a.Received(0).size() + b.Received(0).size() >= 12;
    }));
    line->Stop();
    EXPECT_EQ(a.Received(0).substr(0, 6), "to all");
    EXPECT_EQ(b.Received(0).substr(0, 6), "to all");
}

TEST(CommMultiChannel, NoChannelIsAnError) {
    auto line = MakeLine<CommMultiChannel>(R"(multichannel://{"caption":"none","list":[]})");
    EXPECT_EQ(line->Start().Message(), "[multichannel://none] cannot start: it has no channel");
    EXPECT_EQ(line->Send(Bytes("x")), -1);
}

}  // namespace
}  // namespace gnssio

namespace gnssio {
namespace {

TEST(CommRSALayer, RefusesToWorkAndSaysWhy) {
    testsupport::CaptureLoggerScope log;
    const auto keys = testing::MakeRsaKeyPair();
    for (const auto& [scheme, key] :
         {std::pair{"rsa-en-pub://", keys.pub_b64}, std::pair{"rsa-de-pri://", keys.priv_b64}}) {
        SCOPED_TRACE(scheme);
        auto line =
            MakeLine<CommRSALayer>(std::string(scheme) + QueryEscape(key) + "/0/tcp://127.0.0.1:9");
        ASSERT_NE(line, nullptr);
        const std::string want = std::string(scheme) +
                                 " lines are not supported: RSA blocks over a stream are a format "
                                 "no peer speaks and protect nothing a TLS connection would not; "
                                 "use an NTRIP 2.0 source over TLS (https://) for a private stream";
        EXPECT_EQ(line->Start().Message(), want);
        EXPECT_EQ(line->Send(Bytes("x")), -1);
        EXPECT_EQ(line->LastErr().Message(), want);
    }
}

}  // namespace
}  // namespace gnssio
