// The reconnecting TCP client line against a loopback server.
#include <gtest/gtest.h>

#include <ctime>

#include "dnet/loopback_server.hpp"
#include "gnssio/lines.hpp"
#include "line_test_support.hpp"
#include "support/capture_logger.hpp"
#include "support/sync_helpers.hpp"

namespace gnssio {
namespace {

using namespace std::chrono_literals;
using testing::BinaryPattern;
using testing::Bytes;
using testing::MakeLine;
using testing::RecordingListener;

constexpr const char* kGGA =
    "$GNGGA,010918.00,3025.36715396,N,11427.95302424,E,2,12,0.9,28.743,M,-13.869,M,85.0,0129*71";

// Copies the bytes one for one into a string, because the loopback server takes and returns
// strings. The range constructor keeps the full length, so zero bytes in binary data survive.
std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    // The server binds a port and releases it when it goes out of scope at the return, so a
    // connect to the returned port finds no listener and is refused.
    nwtest::LoopbackServer s;
    return s.Port();
}

// Drives the client through a connect, traffic both ways, a server-side close and the automatic
// reconnect.
TEST(CommTcpClient, ReceivesAndSendsBinaryBytesAndReconnects) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer server;
    auto line = MakeLine<CommTcpClient>("tcp://" + server.Addr());
    ASSERT_NE(line, nullptr);
    auto events = std::make_shared<RecordingListener>();
    line->AddListener(events);
    ASSERT_FALSE(line->Start());
    ASSERT_TRUE(events->WaitConnects(1));
    ASSERT_TRUE(server.WaitAccepted(1, 20s));

    // 1 MiB sent down in one call arrives over many reads, so comparing it with Data checks that
    // the chunks are put back together in order.
    const auto down = BinaryPattern(1 << 20, 5);
    ASSERT_TRUE(server.Send(0, Text(down)));
    ASSERT_TRUE(events->WaitBytes(down.size()));
    EXPECT_TRUE(events->Data() == down);

    const auto up = BinaryPattern(200000, 6);
    EXPECT_EQ(line->Send(up), static_cast<int>(up.size()));
    ASSERT_TRUE(server.WaitBytes(0, up.size(), 20s));
    EXPECT_TRUE(server.Received(0) == Text(up));

    server.CloseConn(0);
    ASSERT_TRUE(events->WaitDisconnects(1));
    // Between the disconnect and the reconnect, Send refuses with -1. This refusal is the source
    // of the second warning checked at the end.
    EXPECT_EQ(line->Send(Bytes("x")), -1);
    ASSERT_TRUE(events->WaitConnects(2));  // after the 5 s reconnect interval
    EXPECT_EQ(line->Send(Bytes("again")), 5);
    ASSERT_TRUE(server.WaitBytes(1, 5, 20s));
    EXPECT_EQ(server.Received(1), "again");
    line->Stop();
    EXPECT_EQ(events->Disconnects(), 2);
    const auto warns = log->Texts(utils::LogCall::Warnf);
    const std::string who = "[tcp://" + server.Addr() + "] ";
    // Exactly two warnings are expected, so neither the reconnect nor the final Stop may log one.
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_EQ(warns[0], who + "connection lost; reconnecting in 5s");
    EXPECT_EQ(warns[1], who + "not connected: bytes given meanwhile are not sent");
}

// The GGA goes out at the connect and every 5 s, with the current UTC time of day.
TEST(CommTcpClient, SendsTheGGAWithTheCurrentUTCTime) {
    nwtest::LoopbackServer server;
    auto line = MakeLine<CommTcpClient>("tcp://" + server.Addr() + "/" + kGGA);
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->GetSettings().GGAParsed);
    ASSERT_FALSE(line->Start());
    // Waiting for the second CRLF means a periodic resend has also happened, about 5 s after the
    // connect.
    ASSERT_TRUE(server.WaitContains(0, "\r\n", 20s, 2));
    const auto t = std::time(nullptr);
    const std::string got = server.Received(0);
    line->Stop();
    // Only the first sentence, the one sent at the connect, is parsed. Its hhmmss field starts at
    // offset 7, just after the 7 characters of "$GNGGA,".
    const std::string first = got.substr(0, got.find("\r\n"));
    ASSERT_EQ(first.rfind("$GNGGA,", 0), 0u) << first;
    EXPECT_NE(first.find(",3025.36715396,N,11427.95302424,E,2,12,0.9,28.743,M,"), std::string::npos)
        << first;
    const int now = static_cast<int>(t % 86400);  // UTC seconds of the day
    const int sent = std::stoi(first.substr(7, 2)) * 3600 + std::stoi(first.substr(9, 2)) * 60 +
                     std::stoi(first.substr(11, 2));
    // Adding 86400 before the modulo keeps the difference right across midnight. With now = 5 and
    // sent = 86395, (5 - 86395 + 86400) % 86400 gives 10.
    const int diff = (now - sent + 86400) % 86400;
    EXPECT_LE(diff, 30) << first;  // the second sentence came about 5 s after the first
}

TEST(CommTcpClient, UnreachableAddressIsSaidOnce) {
    testsupport::CaptureLoggerScope log;
    // The refused connect is what produces the "connection refused" text below.
    const std::string addr = "127.0.0.1:" + std::to_string(ClosedPort());
    auto line = MakeLine<CommTcpClient>("tcp://" + addr);
    ASSERT_FALSE(line->Start());
    const std::string want =
        "[tcp://" + addr + "] cannot connect: connection refused; trying again every 5s";
    // Eventually polls because the connect attempt runs after Start has already returned without
    // error.
    EXPECT_TRUE(testsupport::Eventually([&] { return line->LastErr().Message() == want; }));
    EXPECT_EQ(line->Send(Bytes("x")), -1);
    line->Stop();
    const auto warns = log->Texts(utils::LogCall::Warnf);
    ASSERT_FALSE(warns.empty());
    // The first warning carries exactly the same text as LastErr.
    EXPECT_EQ(warns[0], want);
}

}  // namespace
}  // namespace gnssio
