// The TCP server line with real client sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gnssio/lines.hpp"
#include "line_test_support.hpp"
#include "support/capture_logger.hpp"

namespace gnssio {
namespace {

using testing::BinaryPattern;
using testing::Bytes;
using testing::CloseSock;
using testing::ConnectLoopback;
using testing::MakeLine;
using testing::ReadBytes;
using testing::RecordingListener;
using testing::Sock;
using testing::WaitPeerClose;
using testing::WriteAll;

// Holds a started server, the listener recording its events, and the port it actually bound. When
// MakeLine fails, svr stays null and port stays 0, which each test catches with ASSERT_NE.
struct Started {
    std::shared_ptr<CommTcpSvr> svr;
    std::shared_ptr<RecordingListener> events = std::make_shared<RecordingListener>();
    int port = 0;
};

// Port 0 in cmd lets the system pick a free port, which is read back through ListenPort. A failed
// Start is only an EXPECT failure, so the struct is still returned to the caller.
Started StartServer(const std::string& cmd) {
    Started s;
    s.svr = MakeLine<CommTcpSvr>(cmd);
    if (!s.svr) return s;
    s.svr->AddListener(s.events);
    const auto err = s.svr->Start();
    EXPECT_FALSE(err) << err.Message();
    s.port = s.svr->ListenPort();
    EXPECT_GT(s.port, 0);
    return s;
}

// Every client gets every byte, in order, unchanged, with and without queueing; the speed
// monitors count the sends and the bytes.
TEST(CommTcpSvr, EveryClientReceivesEverything) {
    // The whole check runs once per scheme, and SCOPED_TRACE tags every failure with the scheme
    // that caused it.
    for (const char* scheme : {"tcpsvr://", "tcpsvr2://"}) {
        SCOPED_TRACE(scheme);
        auto s = StartServer(std::string(scheme) + "127.0.0.1:0");
        ASSERT_NE(s.svr, nullptr);
        std::vector<Sock> fds;
        for (int i = 0; i < 3; ++i) fds.push_back(ConnectLoopback(s.port));
        ASSERT_TRUE(s.events->WaitConnects(3));
        EXPECT_EQ(s.svr->ClientCount(), 3u);

        const auto data = BinaryPattern(3 * 1024 * 1024);
        std::vector<std::vector<uint8_t>> got(fds.size());
        // Each reader runs on its own thread and starts before the first Send, so no client's
        // socket buffer fills while the 3 MiB go out.
        std::vector<std::thread> readers;
        for (size_t i = 0; i < fds.size(); ++i) {
            readers.emplace_back([&, i] { got[i] = ReadBytes(fds[i], data.size()); });
        }
        int sends = 0;
        // 3 MiB is 3145728 bytes, which goes out in 315 parts of 10000 bytes, the last one 5728
        // bytes. The sends counter records how many calls were made.
        for (size_t off = 0; off < data.size(); off += 10000, ++sends) {
            const auto part =
                std::span(data).subspan(off, std::min<size_t>(10000, data.size() - off));
            EXPECT_EQ(s.svr->Send(part), static_cast<int>(part.size()));
        }
        for (auto& r : readers) r.join();
        for (size_t i = 0; i < fds.size(); ++i) {
            EXPECT_TRUE(got[i] == data) << "client " << i << " got " << got[i].size() << " bytes";
            CloseSock(fds[i]);
        }
        // Both monitors count per Send call and not per client: with three clients, the size is
        // still data.size() and not three times it.
        EXPECT_EQ(s.svr->IoMonitor()->CurrN.load(), sends);
        EXPECT_EQ(s.svr->SizeMonitor()->CurrSize.load(), static_cast<int64_t>(data.size()));
        // Closing the three sockets above must produce one disconnect event for each.
        ASSERT_TRUE(s.events->WaitDisconnects(3));
        s.svr->Stop();
    }
}

// A client that never reads is dropped once its queue passes the bound; the reading client
// meanwhile gets everything, and Send never waits for the stalled one.
TEST(CommTcpSvr, StalledClientIsDroppedAndNeverHoldsUpTheOthers) {
    testsupport::CaptureLoggerScope log;
    auto s = StartServer("tcpsvr2://127.0.0.1:0");
    ASSERT_NE(s.svr, nullptr);
    const Sock stalled = ConnectLoopback(s.port, 4096);
    const Sock reader = ConnectLoopback(s.port);
    ASSERT_TRUE(s.events->WaitConnects(2));

    // The sender keeps within 1 MiB of the reader, as a live stream would, so only the stalled
    // client falls behind by the bound.
    const auto data = BinaryPattern(48 * 1024 * 1024, 7);
    std::vector<uint8_t> got;
    std::mutex mu;
    std::condition_variable cv;
    bool readerDone = false;
    // Appends under mu and notifies on every read, so the send loop can see progress. It sets
    // readerDone on EOF or error so the sender never waits on a reader that has stopped.
    std::thread r([&] {
        std::vector<uint8_t> buf(65536);
        while (got.size() < data.size()) {
            const auto n = dnet::sys::Recv(reader, buf.data(), buf.size());
            if (n <= 0) break;
            std::lock_guard lk(mu);
            got.insert(got.end(), buf.begin(), buf.begin() + n);
            cv.notify_all();
        }
        std::lock_guard lk(mu);
        readerDone = true;
        cv.notify_all();
    });
    for (size_t off = 0; off < data.size(); off += 65536) {
        {
            std::unique_lock lk(mu);
            // The sender holds each 64 KiB part until the reader has at least off minus 1 MiB; at
            // off = 2 MiB it waits for 1 MiB received. The 20 s limit bounds each wait.
            cv.wait_for(lk, std::chrono::seconds(20),
                        [&] { return readerDone || got.size() + 1024 * 1024 >= off; });
        }
        s.svr->Send(std::span(data).subspan(off, std::min<size_t>(65536, data.size() - off)));
    }
    r.join();
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
    // Only the stalled client is dropped, which leaves the reader as the single client still
    // counted.
    ASSERT_TRUE(s.events->WaitDisconnects(1));
    EXPECT_EQ(s.svr->ClientCount(), 1u);
    EXPECT_TRUE(WaitPeerClose(stalled));
    bool said = false;
    for (const auto& t : log->Texts(utils::LogCall::Warnf)) {
        said |= t.find("dropped: more than 4 MiB waiting unsent (it does not read)") !=
                std::string::npos;
    }
    EXPECT_TRUE(said);
    CloseSock(stalled);
    CloseSock(reader);
    s.svr->Stop();
}

TEST(CommTcpSvr, MaxClientsRefusesTheRest) {
    testsupport::CaptureLoggerScope log;
    // With the trailing 2, the third client is refused while the first two stay.
    auto s = StartServer("tcpsvr://127.0.0.1:0/2");
    ASSERT_NE(s.svr, nullptr);
    const Sock a = ConnectLoopback(s.port);
    const Sock b = ConnectLoopback(s.port);
    ASSERT_TRUE(s.events->WaitConnects(2));
    // The system accepts the connect, and the server then closes it. WaitPeerClose therefore sees
    // the end of the stream instead of a connect error.
    const Sock c = ConnectLoopback(s.port);
    EXPECT_TRUE(WaitPeerClose(c));
    EXPECT_EQ(s.svr->ClientCount(), 2u);
    // The refused client takes no part in sends; both remaining clients get the bytes.
    s.svr->Send(Bytes("xy"));
    EXPECT_EQ(ReadBytes(a, 2), Bytes("xy"));
    EXPECT_EQ(ReadBytes(b, 2), Bytes("xy"));
    for (Sock fd : {a, b, c}) CloseSock(fd);
    s.svr->Stop();
}

// What clients send reaches the listeners; one that sends nothing for the kick seconds is
// dropped, one that keeps talking is not.
TEST(CommTcpSvr, ReceivesFromClientsAndKicksSilentOnes) {
    // With 0 in the second place, two clients are still accepted; the 1 is the kick time in
    // seconds.
    auto s = StartServer("tcpsvr://127.0.0.1:0/0/1");
    ASSERT_NE(s.svr, nullptr);
    const Sock silent = ConnectLoopback(s.port);
    const Sock talker = ConnectLoopback(s.port);
    ASSERT_TRUE(s.events->WaitConnects(2));
    std::atomic<bool> done{false};
    // Writes "hi" every 200 ms, well inside the 1 s kick time. Once a disconnect is recorded,
    // WaitFor returns at once, so writing speeds up until done is set.
    std::thread t([&] {
        while (!done) {
            WriteAll(talker, Bytes("hi"));
            s.events->WaitFor([](const RecordingListener& l) { return l.disconnects_ > 0; },
                              std::chrono::milliseconds(200));
        }
    });
    EXPECT_TRUE(WaitPeerClose(silent));
    EXPECT_TRUE(s.events->WaitDisconnects(1));
    // At least 4 bytes means at least two of the talker's writes were received.
    EXPECT_TRUE(s.events->WaitBytes(4));
    EXPECT_EQ(s.svr->ClientCount(), 1u);
    done = true;
    t.join();
    const auto d = s.events->Data();
    EXPECT_EQ(std::string(d.begin(), d.begin() + 2), "hi");
    CloseSock(silent);
    CloseSock(talker);
    s.svr->Stop();
    EXPECT_EQ(s.events->Disconnects(), 2);  // the talker at the stop
}

TEST(CommTcpSvr, StartAndSendSayWhatIsWrong) {
    testsupport::CaptureLoggerScope log;
    auto first = StartServer("tcpsvr://127.0.0.1:0");
    ASSERT_NE(first.svr, nullptr);
    // The address is held by the first server, so the second one's listen must fail.
    const std::string busy = "127.0.0.1:" + std::to_string(first.port);
    auto second = MakeLine<CommTcpSvr>("tcpsvr://" + busy);
    const auto err = second->Start();
    EXPECT_EQ(err.Message(),
              "[tcpsvr://" + busy + "] cannot listen on " + busy + ": Address already in use");
    EXPECT_EQ(second->Send(Bytes("x")), -1);
    // After a failed Start, Send sets this error as well as returning -1.
    EXPECT_EQ(second->LastErr().Message(), "[tcpsvr://" + busy + "] not started: nothing is sent");
    auto noPort = MakeLine<CommTcpSvr>("tcpsvr://127.0.0.1");
    EXPECT_NE(noPort->Start().Message().find("the address needs a port"), std::string::npos);
    first.svr->Stop();
}

}  // namespace
}  // namespace gnssio
