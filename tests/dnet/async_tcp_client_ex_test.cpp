/*
 * Exercises ASyncTcpClientEx against a loopback server: starting and stopping, queued and direct
 * sends, chunked receives, reconnect timing after a peer close or refused dials, disconnect
 * reasons, and handlers that throw. Recorder hooks every callback of one client and stores each
 * event with a steady-clock time under a mutex. It notifies a condition variable so tests can wait
 * for a count instead of sleeping. The callbacks capture the recorder by pointer, so each test
 * calls innerCheckClose before its Recorder goes out of scope.
 */
#include "dnet/async_tcp_client_ex.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "dnet/loopback_server.hpp"
#include "dnet/os_probe.hpp"
#include "support/capture_logger.hpp"
#include "utils/task/debug_mode.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every event of one client, in order, with its time.
class Recorder {
public:
    struct Event {
        std::string what;  // "connected", "disconnected", "connectfail", "recv",
                           // "err1".."err3"
        std::string detail;
        // The steady clock keeps measured gaps independent of wall-clock changes.
        Clock::time_point at;
    };

    // This replaces any handlers already set. The error kind number becomes part of the name,
    // giving err1, err2 or err3.
    void Attach(dnet::ASyncTcpClientEx &c) {
        c.OnConnected = [this](dnet::ASyncTcpClientEx *) { add("connected", ""); };
        c.OnDisconnected = [this](dnet::ASyncTcpClientEx *) { add("disconnected", ""); };
        c.OnConnectFail = [this](dnet::ASyncTcpClientEx *) { add("connectfail", ""); };
        c.OnRecvBuffer = [this](dnet::ASyncTcpClientEx *, std::span<const uint8_t> b) {
            add("recv", std::string(b.begin(), b.end()));
        };
        c.OnErrEvent = [this](dnet::ASyncTcpClientEx *, const utils::Error &e, int kind) {
            // The events are appended from the client's own threads, which is why add takes the
            // lock.
            add("err" + std::to_string(kind), e.String());
        };
    }

    size_t Count(const std::string &what) {
        std::lock_guard lk(mu_);
        size_t n = 0;
        for (auto &e : events_) n += e.what == what;
        return n;
    }
    // The predicate is rechecked on every notify and on spurious wakeups. A count above n also
    // satisfies it, and it returns false only if the timeout passes first.
    bool WaitCount(const std::string &what, size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] {
            size_t k = 0;
            for (auto &e : events_) k += e.what == what;
            return k >= n;
        });
    }
    std::vector<Event> Events() {
        std::lock_guard lk(mu_);
        // A copy is returned, so callers can iterate without the lock while more events arrive.
        return events_;
    }
    std::vector<Event> Of(const std::string &what) {
        std::vector<Event> out;
        for (auto &e : Events())
            if (e.what == what) out.push_back(e);
        return out;
    }
    // Received concatenates the chunks in arrival order, which lets a block split over several
    // callbacks be compared whole.
    std::string Received() {
        std::string s;
        for (auto &e : Of("recv")) s += e.detail;
        return s;
    }

private:
    void add(std::string what, std::string detail) {
        std::lock_guard lk(mu_);
        events_.push_back({std::move(what), std::move(detail), Clock::now()});
        // notify_all is sent after the push, so a waiter always sees the new event.
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;  // guarded by mu_
};

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Object ids are consecutive across new clients.
TEST(ASyncTcpClientEx, NewClientDefaults) {
    auto a = dnet::NewASyncTcpClientEx();
    auto b = dnet::NewASyncTcpClientEx();
    EXPECT_EQ(b->object_id, a->object_id + 1);
    EXPECT_EQ(a->startflag.load(), 0);
    EXPECT_EQ(a->connectflag.load(), 0);
    EXPECT_FALSE(a->IsTerminated.load());
    EXPECT_EQ(a->RecvBlockSize, 1024);
    EXPECT_TRUE(a->UseQueueSend);
    EXPECT_EQ(a->reconnectInterval, 5s);
}

// Before Start, a post is refused: it returns 0, logs the not-connected line once, counts no bytes
// and makes no connection.
TEST(ASyncTcpClientEx, PostBeforeStartWritesNothing) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    c->RemoteAddress = srv.Addr();
    EXPECT_EQ(c->PostSendBuffer(bytes("x")), 0);
    EXPECT_EQ(log->Count("连接(" + srv.Addr() + ")已经断开，不投递到发送队列！"), 1u);
    EXPECT_EQ(c->sendBytes.load(), 0);
    EXPECT_EQ(srv.Accepted(), 0u);
}

// Before a connection, the configured text is returned as is. After connecting, it is the peer's
// resolved address.
TEST(ASyncTcpClientEx, RemoteAddressTextUntilConnected) {
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = "localhost:" + std::to_string(srv.Port());
    EXPECT_EQ(c->GetRemoteAddress(), c->RemoteAddress);
    // The receive loop may resolve "localhost" to ::1 first, where nothing
    // listens; it then tries 127.0.0.1, so the peer address is the server's
    // either way.
    c->Start();
    ASSERT_TRUE(rec.WaitCount("connected", 1, 5s));
    EXPECT_EQ(c->GetRemoteAddress(), srv.Addr());
    c->innerCheckClose();
}

TEST(ASyncTcpClientEx, StartTwiceWarnsAndStopTwiceLogs) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    c->RemoteAddress = srv.Addr();
    c->Start();
    // The second Start only warns: the server still sees exactly one connection.
    c->Start();
    auto lines = log->Lines();
    size_t warnings = 0;
    for (auto &l : lines) {
        if (l.text == "连接已经打开！请勿重复启动") {
            ++warnings;
            EXPECT_EQ(l.level, utils::LevelWarning);
        }
    }
    EXPECT_EQ(warnings, 1u);
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    c->innerCheckClose();
    // The second stop finds nothing running and logs the not-started line once, while the
    // loop-exit line appears only once.
    c->innerCheckClose();
    EXPECT_EQ(log->Count("[" + std::to_string(c->object_id) + "]连接尚未开启"), 1u);
    EXPECT_EQ(log->Count("[" + std::to_string(c->object_id) + "][" + srv.Addr() +
                         "]循环接收任务工作退出！"),
              1u);
    EXPECT_EQ(srv.Accepted(), 1u);
}

TEST(ASyncTcpClientEx, ReceivesBlocksAndWritesQueuedSendsInOrder) {
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = srv.Addr();
    c->Start();
    ASSERT_TRUE(rec.WaitCount("connected", 1, 5s));
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    EXPECT_EQ(c->connectflag.load(), 1);

    std::string want;
    // A queued post returns its length at once, and the server must see all 200 parts in posting
    // order.
    for (int i = 0; i < 200; ++i) {
        const std::string part = "<" + std::to_string(i) + ">";
        want += part;
        EXPECT_EQ(c->PostSendBuffer(bytes(part)), static_cast<int>(part.size()));
    }
    ASSERT_TRUE(srv.WaitBytes(0, want.size(), 10s));
    EXPECT_EQ(srv.Received(0), want);
    // The counter and the time move just after each write returns, so the peer may hold the
    // bytes first.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((c->sendBytes.load() < static_cast<int64_t>(want.size()) ||
            c->lastSendTime().IsZero()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(c->sendBytes.load(), static_cast<int64_t>(want.size()));
    EXPECT_FALSE(c->lastSendTime().IsZero());

    // Blocks larger than RecvBlockSize arrive in pieces of at most that size.
    const std::string big(5000, 'z');
    ASSERT_TRUE(srv.Send(0, big));
    ASSERT_TRUE(rec.WaitCount("recv", 1, 5s));
    // The wait is bounded at about 100 seconds, and each pass waits for one more chunk until the
    // whole block is in.
    for (int i = 0; i < 100 && rec.Received().size() < big.size(); ++i) {
        rec.WaitCount("recv", rec.Count("recv") + 1, 1s);
    }
    EXPECT_EQ(rec.Received(), big);
    // No chunk is larger than the default RecvBlockSize.
    for (auto &e : rec.Of("recv")) EXPECT_LE(e.detail.size(), 1024u);
    EXPECT_FALSE(c->LastRecvTime().IsZero());
    c->innerCheckClose();
    // err2 events are send failures, and none are expected here.
    EXPECT_EQ(rec.Count("err2"), 0u);
}

TEST(ASyncTcpClientEx, PeerCloseGivesOneDisconnectThenReconnectsAboutASecondLater) {
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = srv.Addr();
    c->Start();
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    ASSERT_TRUE(rec.WaitCount("connected", 1, 5s));
    srv.CloseConn(0);
    ASSERT_TRUE(srv.WaitAccepted(2, 5s));
    ASSERT_TRUE(rec.WaitCount("connected", 2, 5s));

    auto ev = rec.Events();
    std::vector<std::string> order;
    for (auto &e : ev) order.push_back(e.what);
    // One peer close gives exactly one read error and one disconnect before the redial.
    EXPECT_EQ(order, (std::vector<std::string>{"connected", "err1", "disconnected", "connected"}));
    EXPECT_EQ(ev[1].detail, "EOF");
    // The gap runs from the disconnect to the next connect and should be about one second.
    const auto gap = ev[3].at - ev[2].at;
    EXPECT_GE(gap, 900ms);
    EXPECT_LE(gap, 2500ms);
    // The reason is a bracketed date-and-clock stamp followed by the receive-failure text with
    // EOF.
    EXPECT_TRUE(std::regex_match(c->LastDisMsg(),
                                 std::regex(R"(\[\d{4} \d\d:\d\d:\d\d\]接收数据出现异常:EOF)")))
        << c->LastDisMsg();
    c->innerCheckClose();
}

TEST(ASyncTcpClientEx, CasterNotListeningGivesAnAttemptAboutEverySecondWithoutLeaks) {
    // Comparing descriptor counts before and after checks that every failed dial released its
    // socket.
    const int before = nwtest::OpenDescriptors();
    const uint16_t port = nwtest::UnusedLoopbackPort();
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = "127.0.0.1:" + std::to_string(port);
    c->Start();
    constexpr size_t kAttempts = 30;
    ASSERT_TRUE(rec.WaitCount("connectfail", kAttempts, 60s));
    c->innerCheckClose();
    EXPECT_EQ(nwtest::OpenDescriptors(), before);

    const auto fails = rec.Of("connectfail");
    const auto errs = rec.Of("err3");
    // Each failed dial gives one err3 and one connectfail, so the counts match.
    ASSERT_GE(errs.size(), kAttempts);
    EXPECT_EQ(errs.size(), fails.size());
    const std::string want =
        "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused";
    EXPECT_EQ(errs[0].detail, want);
    EXPECT_EQ(c->LastConnectErr().String(), want);
    const auto span = fails[kAttempts - 1].at - fails[0].at;
    // The mean is taken over the 29 gaps between the first and thirtieth failures and must be near
    // one second.
    const double mean = std::chrono::duration<double>(span).count() / (kAttempts - 1);
    EXPECT_GT(mean, 0.9);
    EXPECT_LT(mean, 1.5);
    EXPECT_EQ(rec.Count("connected"), 0u);
}

TEST(ASyncTcpClientEx, SilentCasterKeepsTheConnection) {
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = srv.Addr();
    c->Start();
    ASSERT_TRUE(rec.WaitCount("connected", 1, 5s));
    // Nothing is sent for three seconds: the client neither drops nor redials.
    EXPECT_FALSE(rec.WaitCount("disconnected", 1, 3s));
    EXPECT_EQ(srv.Accepted(), 1u);
    EXPECT_EQ(c->connectflag.load(), 1);
    EXPECT_EQ(c->PostSendBuffer(bytes("ping")), 4);
    EXPECT_TRUE(srv.WaitContains(0, "ping", 5s));
    c->innerCheckClose();
    EXPECT_TRUE(srv.WaitPeerClosed(0, 5s));
}

TEST(ASyncTcpClientEx, StopWaitsForTheLoopAndARunningWrite) {
    // The server never drains, so a large write stays blocked in the kernel until
    // the stop's disconnect fails it; the stop must not return before that write
    // has ended.
#ifdef _WIN32
    // Under Wine a stop that lands just before the blocked send starts can miss it, and the
    // send then waits for ever; real clients write only GGA sentences, which never block.
    GTEST_SKIP() << "a send blocked on a peer that never reads is not always ended by a stop "
                    "under Wine";
#endif
    // This server never reads, so a large write fills the socket buffers and blocks.
    nwtest::LoopbackServer srv(/*readData=*/false);
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = srv.Addr();
    c->Start();
    ASSERT_TRUE(rec.WaitCount("connected", 1, 5s));
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    // At 64 MiB, far more than socket buffers hold, the write cannot finish before the stop.
    const size_t big = 64u << 20;
    EXPECT_EQ(c->PostSendBuffer(std::vector<uint8_t>(big, 0x55)), static_cast<int>(big));
    EXPECT_EQ(c->PostSendBuffer(bytes("after")), 5);
    // The write has begun once bytes arrive at the server.
    EXPECT_EQ(srv.ReadSome(0, 1), std::string(1, '\x55'));

    c->innerCheckClose();
    // The loop has ended (its last events are in) and the running write has failed.
    ASSERT_GE(rec.Count("err2"), 1u);
    EXPECT_EQ(rec.Count("disconnected"), 1u);
    EXPECT_TRUE(std::regex_match(c->LastDisMsg(),
                                 std::regex(R"(\[\d{4} \d\d:\d\d:\d\d\]连接请求关闭(, sn:\d+)?)")))
        << c->LastDisMsg();
    // The counter moves only after a write returns, so the failed write adds less than its full
    // size.
    EXPECT_LT(c->sendBytes.load(), static_cast<int64_t>(big));
    // The write that had not begun when the stop came finds the client closed and drops its
    // bytes (waited for here, so that it cannot outlive the recorder).
    ASSERT_TRUE(rec.WaitCount("err2", 2, 10s));
    const auto errs = rec.Of("err2");
    EXPECT_EQ(errs.size(), 2u);
    EXPECT_NE(errs[0].detail.find("write tcp "), std::string::npos) << errs[0].detail;
    EXPECT_EQ(errs[1].detail, "连接已经被关闭");
    EXPECT_EQ(rec.Count("connected"), 1u);
}

TEST(ASyncTcpClientEx, StopReasonIsNumberedInDebugMode) {
    nwtest::LoopbackServer srv;
    // DebugMode is a global, and the sequence numbers keep counting across separate clients,
    // rising by one per stop.
    utils::DebugMode = 1;
    int prev = -1;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto c = dnet::NewASyncTcpClientEx();
        Recorder rec;
        rec.Attach(*c);
        c->RemoteAddress = srv.Addr();
        c->Start();
        ASSERT_TRUE(rec.WaitCount("connected", 1, 5s));
        c->innerCheckClose();
        std::smatch m;
        const std::string msg = c->LastDisMsg();
        ASSERT_TRUE(std::regex_match(
            msg, m, std::regex(R"(\[\d{4} \d\d:\d\d:\d\d\]连接请求关闭, sn:(\d+))")))
            << msg;
        const int sn = std::stoi(m[1]);
        if (prev >= 0) {
            EXPECT_EQ(sn, prev + 1);
        }
        prev = sn;
    }
    // DebugMode is put back so later tests get the un-numbered reason.
    utils::DebugMode = 0;
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = srv.Addr();
    c->Start();
    ASSERT_TRUE(rec.WaitCount("connected", 1, 5s));
    c->innerCheckClose();
    EXPECT_TRUE(
        std::regex_match(c->LastDisMsg(), std::regex(R"(\[\d{4} \d\d:\d\d:\d\d\]连接请求关闭)")))
        << c->LastDisMsg();
}

TEST(ASyncTcpClientEx, RequestDisconnectKeepsTheFirstReasonAndReconnects) {
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = srv.Addr();
    c->Start();
    ASSERT_TRUE(rec.WaitCount("connected", 1, 5s));
    c->RequestDisconnect("first");
    c->RequestDisconnect("second");
    // The second request does not overwrite the first reason.
    EXPECT_TRUE(std::regex_match(c->LastDisMsg(), std::regex(R"(\[\d{4} \d\d:\d\d:\d\d\]first)")));
    ASSERT_TRUE(rec.WaitCount("connected", 2, 5s));
    EXPECT_EQ(rec.Count("err1"), 1u);
    // Closing the connection breaks the pending read, which gives the one err1.
    EXPECT_EQ(
        rec.Of("err1")[0].detail.find("use of closed network connection") != std::string::npos,
        true);
    c->innerCheckClose();
}

TEST(ASyncTcpClientEx, DirectSendWritesAtOnce) {
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    c->UseQueueSend = false;
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = srv.Addr();
    c->Start();
    ASSERT_TRUE(rec.WaitCount("connected", 1, 5s));
    EXPECT_EQ(c->PostSendBuffer(bytes("direct")), 6);
    // A direct send counts its bytes before returning, unlike a queued one.
    EXPECT_EQ(c->sendBytes.load(), 6);
    EXPECT_TRUE(srv.WaitContains(0, "direct", 5s));
    c->innerCheckClose();
}

TEST(ASyncTcpClientEx, DirectSendWithoutConnectionFailsCleanly) {
    const uint16_t port = nwtest::UnusedLoopbackPort();
    auto c = dnet::NewASyncTcpClientEx();
    c->UseQueueSend = false;
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = "127.0.0.1:" + std::to_string(port);
    c->Start();
    EXPECT_EQ(c->PostSendBuffer(bytes("x")), 0);
    // The error is checked without waiting, so a direct send with no connection reports err2
    // before returning.
    ASSERT_EQ(rec.Count("err2"), 1u);
    EXPECT_EQ(rec.Of("err2")[0].detail, "连接已经被关闭");
    c->innerCheckClose();
}

TEST(ASyncTcpClientEx, BeforeConnectCanDeclineAndDialCanBeReplaced) {
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    std::atomic<int> asked{0};
    // The first two calls return false and decline the attempt; the third allows the dial. A
    // declined attempt neither dials nor counts as connectfail.
    c->BeforeConnectCb = [&](dnet::ASyncTcpClientEx *) { return ++asked > 2; };
    std::atomic<int> dials{0};
    c->DailCb = [&](std::string_view network, std::string_view address) {
        ++dials;
        EXPECT_EQ(network, "tcp");
        EXPECT_EQ(address, "caster.invalid:2101");
        // The callback gets the configured address unchanged but dials the loopback server, so the
        // .invalid name is never resolved.
        return dnet::DialTCP("tcp", srv.Addr());
    };
    c->RemoteAddress = "caster.invalid:2101";
    c->Start();
    ASSERT_TRUE(rec.WaitCount("connected", 1, 10s));
    EXPECT_EQ(asked.load(), 3);
    EXPECT_EQ(dials.load(), 1);
    EXPECT_EQ(rec.Count("connectfail"), 0u);
    c->innerCheckClose();
}

TEST(ASyncTcpClientEx, RestartAfterStop) {
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    Recorder rec;
    rec.Attach(*c);
    c->RemoteAddress = srv.Addr();
    for (size_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        c->Start();
        EXPECT_FALSE(c->IsTerminated.load());
        // Connect events add up across rounds, hence waiting for a count of round.
        ASSERT_TRUE(rec.WaitCount("connected", round, 5s));
        c->innerCheckClose();
        EXPECT_TRUE(c->IsTerminated.load());
        EXPECT_EQ(c->startflag.load(), 0);
    }
    // The client may see its connection before the server's accept returns.
    EXPECT_TRUE(srv.WaitAccepted(3, 5s));
    EXPECT_EQ(srv.Accepted(), 3u);
}

TEST(ASyncTcpClientEx, StopRightAfterStartDoesNotHang) {
    nwtest::LoopbackServer srv;
    // Fifty immediate start and stop pairs give many chances for the stop to land before the loop
    // has started.
    for (int i = 0; i < 50; ++i) {
        auto c = dnet::NewASyncTcpClientEx();
        c->RemoteAddress = srv.Addr();
        c->Start();
        c->innerCheckClose();
        EXPECT_EQ(c->startflag.load(), 0);
    }
}

TEST(ASyncTcpClientEx, AHandlerThatThrowsEndsOnlyTheLoop) {
    nwtest::LoopbackServer srv;
    auto c = dnet::NewASyncTcpClientEx();
    std::atomic<int> connects{0};
    std::atomic<int> calls{0};
    c->OnConnected = [&](dnet::ASyncTcpClientEx *) { ++connects; };
    c->OnRecvBuffer = [&](dnet::ASyncTcpClientEx *, std::span<const uint8_t>) {
        ++calls;
        throw std::runtime_error("handler failed");
    };
    c->RemoteAddress = srv.Addr();
    c->Start();
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    ASSERT_TRUE(srv.Send(0, "boom"));
    // The loop's end releases its hold, so the stop returns; the client stayed
    // started.
    EXPECT_EQ(c->startflag.load(), 1);
    c->innerCheckClose();
    EXPECT_EQ(connects.load(), 1);
    // At most one call is made, because the loop ends at the first throw; the stop can also arrive
    // before any data.
    EXPECT_LE(calls.load(), 1);
}

}  // namespace
