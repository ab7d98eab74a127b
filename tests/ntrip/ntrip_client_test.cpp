#include "ntrip/ntrip_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "dnet/loopback_server.hpp"
#include "ntrip/base64.hpp"
#include "support/capture_logger.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Base64Encode, Table) {
    struct Case {
        int line;
        std::string in, want;
    };
    const Case cases[] = {
        {__LINE__, "", ""},
        {__LINE__, "f", "Zg=="},
        {__LINE__, "fo", "Zm8="},
        {__LINE__, "foo", "Zm9v"},
        {__LINE__, "foob", "Zm9vYg=="},
        {__LINE__, "fooba", "Zm9vYmE="},
        {__LINE__, "foobar", "Zm9vYmFy"},
        {__LINE__, ":", "Og=="},
        {__LINE__, "user:pass", "dXNlcjpwYXNz"},
        {__LINE__, std::string("\xff\xfe\x00\x3f", 4), "//4APw=="},
        {__LINE__, "\xfb\xff", "+/8="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(gnss::Base64Encode(c.in), c.want);
    }
}

std::string requestText(const gnss::NtripClient &c) {
    const auto b = c.GetPostHeader();
    return std::string(b.begin(), b.end());
}

TEST(NtripClient, NewClientDefaults) {
    auto a = gnss::NewNtripClient();
    auto b = gnss::NewNtripClient();
    EXPECT_EQ(b->TcpClient->object_id, a->TcpClient->object_id + 1);
    EXPECT_EQ(a->TcpClient->startflag.load(), 0);
    EXPECT_TRUE(a->TcpClient->UseQueueSend);
    EXPECT_EQ(a->TcpClient->reconnectInterval, 5s);
    EXPECT_EQ(a->TcpClient->RecvBlockSize, 1024);
    EXPECT_TRUE(a->TcpClient->OnConnected && a->TcpClient->OnDisconnected &&
                a->TcpClient->OnRecvBuffer && a->TcpClient->BeforeConnectCb);
    EXPECT_FALSE(a->TcpClient->OnErrEvent);
    // Connect failures and silent casters are reported to the user.
    EXPECT_TRUE(a->TcpClient->OnConnectFail);
    EXPECT_TRUE(a->TcpClient->OnRecvIdle);
    EXPECT_TRUE(a->TcpClient->BeforeConnectCb(a->TcpClient.get()));
    EXPECT_EQ(a->trimNtripShake, 0);
    EXPECT_EQ(a->state, 0);
    EXPECT_TRUE(a->authstr.empty());
    EXPECT_TRUE(a->LogTypeStr.empty());
    const auto agents = gnss::NtripUserAgents();
    ASSERT_EQ(agents.size(), 5u);
    EXPECT_NE(std::find(agents.begin(), agents.end(), a->userAgent), agents.end());
    for (auto ua : agents) EXPECT_FALSE(ua.empty());
}

TEST(NtripClient, UserAgentIsPickedAtRandom) {
    const auto agents = gnss::NtripUserAgents();
    std::vector<std::string> seen;
    for (int i = 0; i < 200 && seen.size() < agents.size(); ++i) {
        auto c = gnss::NewNtripClient();
        if (std::find(seen.begin(), seen.end(), c->userAgent) == seen.end())
            seen.push_back(c->userAgent);
    }
    EXPECT_EQ(seen.size(), agents.size());
    // Each names this program and its version, so a caster can tell what is connecting.
    for (const auto a : agents) {
        EXPECT_TRUE(std::regex_match(std::string(a),
                                     std::regex(R"(ntripwatch/\d+\.\d+\.\d+( \([^()]+\))?)")))
            << a;
    }
}

TEST(NtripClient, Setters) {
    auto c = gnss::NewNtripClient();
    EXPECT_TRUE(c->SetNtripClientUser("user", "pass"));
    EXPECT_EQ(c->authstr, "dXNlcjpwYXNz");
    EXPECT_FALSE(c->SetNtripClientUser("user", "pass"));
    EXPECT_TRUE(c->SetNtripClientUser("", ""));
    EXPECT_EQ(c->authstr, "Og==");
    EXPECT_TRUE(c->SetRemoteAddress("127.0.0.1:2101"));
    EXPECT_FALSE(c->SetRemoteAddress("127.0.0.1:2101"));
    EXPECT_TRUE(c->SetRequestMountPoint("M"));
    EXPECT_FALSE(c->SetRequestMountPoint("M"));
    EXPECT_EQ(c->RemoteAddress, "127.0.0.1:2101");
    EXPECT_EQ(c->MountPoint, "M");
}

TEST(NtripClient, RequestText) {
    struct Case {
        int line;
        bool setUser;
        std::string user, pass, authstrBefore;
        std::string authLine;
    };
    const Case cases[] = {
        {__LINE__, true, "user", "pass", "", "Authorization: Basic dXNlcjpwYXNz\r\n"},
        // The driver always sets the credentials, so even none give an
        // authorization line.
        {__LINE__, true, "", "", "", "Authorization: Basic Og==\r\n"},
        {__LINE__, false, "", "", "", ""},
        // An empty user leaves whatever authorization text was there.
        {__LINE__, false, "", "x", "abc=", "Authorization: Basic abc=\r\n"},
        // A user set directly is encoded at the rebuild.
        {__LINE__, false, "u", "p", "", "Authorization: Basic dTpw\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto n = gnss::NewNtripClient();
        n->SetRequestMountPoint("MOUNT");
        n->SetRemoteAddress("127.0.0.1:1");
        n->authstr = c.authstrBefore;
        if (c.setUser) {
            n->SetNtripClientUser(c.user, c.pass);
        } else {
            n->User = c.user;
            n->Pass = c.pass;
        }
        n->Reload();
        EXPECT_EQ(requestText(*n), "GET /MOUNT HTTP/1.0\r\nUser-Agent:NTRIP " + n->userAgent +
                                       "\r\n" + c.authLine + "\r\n");
        EXPECT_EQ(n->TcpClient->RemoteAddress, "127.0.0.1:1");
    }
}

TEST(NtripClient, StringNeverShowsThePassword) {
    auto c = gnss::NewNtripClient();
    c->SetNtripClientUser("user", "s3cret");
    c->SetRemoteAddress("127.0.0.1:2101");
    c->SetRequestMountPoint("M");
    c->Reload();
    EXPECT_EQ(c->String(),
              "[" + std::to_string(c->TcpClient->object_id) + "]user:***@127.0.0.1:2101/M");
}

// Collects what the owner's handlers receive.
struct Owner {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> blocks;
    int connected = 0, disconnected = 0;

    void Attach(gnss::NtripClient &c) {
        c.SetOnRecvBuffer([this](gnss::NtripClient *, std::span<const uint8_t> b) {
            std::lock_guard lk(mu);
            blocks.emplace_back(b.begin(), b.end());
            cv.notify_all();
        });
        c.eventOnConnected = [this](gnss::NtripClient *) {
            std::lock_guard lk(mu);
            ++connected;
            cv.notify_all();
        };
        c.eventOnDisconnected = [this](gnss::NtripClient *) {
            std::lock_guard lk(mu);
            ++disconnected;
            cv.notify_all();
        };
    }
    bool Wait(const std::function<bool()> &pred, std::chrono::milliseconds t = 5s) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, t, pred);
    }
    std::vector<std::string> Blocks() {
        std::lock_guard lk(mu);
        return blocks;
    }
};

std::shared_ptr<gnss::NtripClient> newClient(const nwtest::LoopbackServer &srv) {
    auto c = gnss::NewNtripClient();
    c->SetRemoteAddress(srv.Addr());
    c->SetRequestMountPoint("MOUNT");
    c->SetNtripClientUser("user", "pass");
    return c;
}

TEST(NtripClient, SendsTheRequestInOneWriteOnEveryConnect) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer srv;
    auto c = newClient(srv);
    c->LogTypeStr = "TEST";
    Owner owner;
    owner.Attach(*c);
    c->Open();
    const std::string req = "GET /MOUNT HTTP/1.0\r\nUser-Agent:NTRIP " + c->userAgent +
                            "\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n";
    ASSERT_TRUE(srv.WaitBytes(0, req.size(), 5s));
    ASSERT_FALSE(srv.Chunks(0).empty());
    EXPECT_EQ(srv.Chunks(0)[0].data, req);
    EXPECT_EQ(srv.Received(0), req);

    srv.CloseConn(0);
    ASSERT_TRUE(srv.WaitBytes(1, req.size(), 5s));
    EXPECT_EQ(srv.Received(1), req);
    ASSERT_TRUE(owner.Wait([&] { return owner.connected == 2 && owner.disconnected == 1; }));
    c->Close();
    EXPECT_TRUE(c->GetPostHeader().empty());

    // String() carries its own brackets: "[[id]user:***@address/MOUNT]...".
    const std::string who = "[[" + std::to_string(c->TcpClient->object_id) + "]user:***@";
    size_t connectedLines = 0, disconnectedLines = 0;
    for (const auto &l : log->Lines()) {
        EXPECT_EQ(l.text.find("dXNlcjpwYXNz"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("pass"), std::string::npos) << l.text;
        if (l.text.find("连接成功") != std::string::npos) {
            ++connectedLines;
            EXPECT_EQ(l.type, "TEST");
            EXPECT_EQ(l.level, utils::LevelDebug);
            EXPECT_EQ(l.text.substr(l.text.find("]连接成功.\n")),
                      "]连接成功.\nGET /MOUNT HTTP/1.0\r\nUser-Agent:NTRIP " + c->userAgent +
                          "\r\nAuthorization: Basic ***\r\n\r\n");
            EXPECT_EQ(l.text.rfind(who, 0), 0u) << l.text;
        }
        if (l.text.find("连接断开!") != std::string::npos) {
            ++disconnectedLines;
            EXPECT_EQ(l.type, "TEST");
            EXPECT_EQ(l.text, who + srv.Addr() + "/MOUNT]连接断开!");
        }
    }
    EXPECT_EQ(connectedLines, 2u);
    // One for the caster's close, one for the client's own at Close.
    EXPECT_EQ(disconnectedLines, 2u);
}

TEST(NtripClient, NoDebugLinesWithoutLogType) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer srv;
    auto c = newClient(srv);
    Owner owner;
    owner.Attach(*c);
    c->Open();
    ASSERT_TRUE(owner.Wait([&] { return owner.connected == 1; }));
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    ASSERT_TRUE(srv.Send(0, "ICY 200 OK\r\n"));
    ASSERT_TRUE(owner.Wait([&] { return owner.blocks.size() == 1; }));
    c->Close();
    for (const auto &l : log->Lines()) EXPECT_TRUE(l.type.empty()) << l.text;
}

TEST(NtripClient, FirstBlockHandling) {
    struct Case {
        int line;
        uint8_t trim;
        std::string first, second;
        std::vector<std::string> delivered;
    };
    const std::string rtcm("\xd3\x00\x00\x47\xea\x4b", 6);
    const Case cases[] = {
        {__LINE__, 0, "ICY 200 OK\r\n\r\n" + rtcm, "x", {"ICY 200 OK\r\n\r\n" + rtcm, "x"}},
        {__LINE__, 1, "ICY 200 OK\r\n\r\n" + rtcm, "x", {rtcm, "x"}},
        {__LINE__, 1, "ICY 200 OK\r\n", "x", {"x"}},
        {__LINE__, 1, "ICY 200 OK", "x", {"x"}},
        {__LINE__, 1, "ICY 200 OK\n\r\r" + rtcm, "x", {rtcm, "x"}},
        // Only the first block after a connect is trimmed.
        {__LINE__, 1, "ICY 200 OK\r\n", "ICY 200 OK\r\nx", {"ICY 200 OK\r\nx"}},
        {__LINE__, 1, "ICY 200 ok\r\n", "x", {"ICY 200 ok\r\n", "x"}},
        {__LINE__, 0, "HTTP/1.1 200 OK\r\n", "x", {"HTTP/1.1 200 OK\r\n", "x"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::CaptureLoggerScope log;
        nwtest::LoopbackServer srv;
        auto n = newClient(srv);
        n->LogTypeStr = "T";
        n->trimNtripShake = c.trim;
        Owner owner;
        owner.Attach(*n);
        n->Open();
        ASSERT_TRUE(srv.WaitAccepted(1, 5s));
        ASSERT_TRUE(srv.Send(0, c.first));
        // The first block has been read before the second is sent, so the two stay
        // apart.
        const auto first = std::span<const uint8_t>(
            reinterpret_cast<const uint8_t *>(c.first.data()), c.first.size());
        ASSERT_TRUE(log->WaitFor(
            "[From NtripCaster](" + n->String() + "):" + gnss::CasterReplyForLog(first), 5s));
        ASSERT_TRUE(srv.Send(0, c.second));
        ASSERT_TRUE(owner.Wait([&] { return owner.blocks.size() == c.delivered.size(); }));
        n->Close();
        EXPECT_EQ(owner.Blocks(), c.delivered);
        EXPECT_EQ(n->LastFirstRecv, c.first);
        EXPECT_FALSE(n->LastFirstRecvT.IsZero());
        EXPECT_EQ(n->state, 1);
        EXPECT_EQ(n->recvCnt, 2);
    }
}

TEST(NtripClient, FirstBlockIsRecordedAgainAfterReconnect) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer srv;
    auto c = newClient(srv);
    c->LogTypeStr = "TEST";
    Owner owner;
    owner.Attach(*c);
    c->Open();
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    ASSERT_TRUE(srv.Send(0, "ICY 200 OK\r\nfirst reply"));
    ASSERT_TRUE(owner.Wait([&] { return owner.blocks.size() == 1; }));
    EXPECT_EQ(c->LastFirstRecv, "ICY 200 OK\r\nfirst reply");
    srv.CloseConn(0);
    ASSERT_TRUE(srv.WaitAccepted(2, 5s));
    ASSERT_TRUE(srv.Send(1, "ICY 200 OK\r\nsecond reply"));
    ASSERT_TRUE(owner.Wait([&] { return owner.blocks.size() == 2; }));
    c->Close();
    EXPECT_EQ(c->LastFirstRecv, "ICY 200 OK\r\nsecond reply");
    EXPECT_EQ(c->recvCnt, 1);
    const std::string prefix =
        "[From NtripCaster](" + c->String().substr(0, c->String().find('@')) + "@";
    EXPECT_EQ(log->Count(prefix + srv.Addr() + "/MOUNT):ICY 200 OK\r\nfirst reply") +
                  log->Count(prefix + srv.Addr() + "/MOUNT):ICY 200 OK\r\nsecond reply"),
              2u);
}

TEST(NtripClient, OpenAfterCloseRebuildsTheRequest) {
    nwtest::LoopbackServer srv;
    auto c = newClient(srv);
    c->Open();
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    c->Close();
    EXPECT_TRUE(c->GetPostHeader().empty());
    c->SetRequestMountPoint("OTHER");
    c->Open();
    ASSERT_TRUE(srv.WaitContains(1, "GET /OTHER HTTP/1.0\r\n", 5s));
    c->Close();
}

}  // namespace

TEST(NtripClient, CasterReplyForLogShowsTheTextAndOnlyTheSizeOfBinaryData) {
    struct Case {
        int line;
        std::string block;
        std::string shown;
    };
    const Case cases[] = {
        {__LINE__, "ICY 200 OK\r\n", "ICY 200 OK\r\n"},
        {__LINE__, "ICY 200 OK\r\n\xD3\x01\x13\x3E\xD0", "ICY 200 OK\r\n<5 bytes of binary data>"},
        {__LINE__, "SOURCETABLE 200 OK\r\n\tx\r\n", "SOURCETABLE 200 OK\r\n\tx\r\n"},
        {__LINE__, "HTTP/1.0 401\x1B[2J", "HTTP/1.0 401<4 bytes of binary data>"},
        {__LINE__, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const auto b = std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(c.block.data()),
                                                c.block.size());
        EXPECT_EQ(gnss::CasterReplyForLog(b), c.shown);
    }
}

TEST(JudgeCasterReply, Table) {
    using V = gnss::CasterReply;
    struct Case {
        int line;
        std::string head;
        V::Verdict verdict;
        std::string reason;
    };
    const Case cases[] = {
        {__LINE__, "ICY 200 OK\r\n\xD3\x00", V::Accepted, ""},
        {__LINE__, "ICY 200 OK", V::Accepted, ""},
        {__LINE__, "HTTP/1.0 200 OK\r\n", V::Accepted, ""},
        {__LINE__, "HTTP/1.1 200\r\n", V::Accepted, ""},
        {__LINE__, "", V::Pending, ""},
        {__LINE__, "ICY 20", V::Pending, ""},
        {__LINE__, "HTTP/1.1 401 Unauth", V::Pending, ""},
        {__LINE__, "HTTP/1.0 401 Unauthorized\r\n", V::Refused,
         "caster refused the login (401 Unauthorized)"},
        {__LINE__, "HTTP/1.1 403 Forbidden\r\n\r\n", V::Refused,
         "caster refused the login (403 Forbidden)"},
        {__LINE__, "HTTP/1.1 404 Not Found\n", V::Refused,
         "mount point M1 not found (404 Not Found)"},
        {__LINE__, "SOURCETABLE 200 OK\r\nSTR;M2;...", V::Refused,
         "mount point M1 not found: the caster sent its source table"},
        {__LINE__, "HTTP/1.1 503 Busy\x1B[2J\r\n", V::Refused,
         "caster refused the request: \"HTTP/1.1 503 Busy\\x1B[2J\""},
        {__LINE__, "ICY 200OK\r\n", V::Refused, "caster refused the request: \"ICY 200OK\""},
        {__LINE__, "\xD3\x00\x13>", V::Refused, "the caster's answer is not NTRIP: \"\xD3\""},
        {__LINE__, std::string(300, 'a'), V::Refused,
         "the caster's answer is not NTRIP: \"" + std::string(80, 'a') + "...\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const gnss::CasterReply r = gnss::JudgeCasterReply(c.head, "M1");
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.reason, c.reason);
    }
}

TEST(FailureReports, OnceUntilTheReasonChangesOrAMinutePasses) {
    gnss::FailureReports r;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    r.Now = [&now] { return now; };
    EXPECT_EQ(r.Note("connection refused"), "connection refused");
    for (int i = 0; i < 59; ++i) {
        now += 1s;
        EXPECT_EQ(r.Note("connection refused"), "");
    }
    now += 1s;
    EXPECT_EQ(r.Note("connection refused"), "connection refused (60 times in the last 60 s)");
    now += 1s;
    EXPECT_EQ(r.Note("connection refused"), "");
    EXPECT_EQ(r.Note("host not found"), "host not found");
    EXPECT_EQ(r.Note("connection refused"), "connection refused");
    r.Clear();
    EXPECT_EQ(r.Note("connection refused"), "connection refused");
}

namespace {

size_t countWarnings(testsupport::CaptureLogger &log, const std::string &part) {
    size_t n = 0;
    for (const auto &l : log.Lines()) {
        n += l.level == utils::LevelWarning && l.text.find(part) != std::string::npos;
    }
    return n;
}

}  // namespace

TEST(NtripClient, RefusalsAreShownOnceAndRetriedLaterAndLater) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer srv;
    auto c = newClient(srv);
    Owner owner;
    owner.Attach(*c);
    c->Open();
    const std::string refusal = "HTTP/1.0 401 Unauthorized\r\n\r\n\xD3\x00\x00\x47\xEA\x4B";
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(srv.WaitContains(i, "\r\n\r\n", 10s)) << i;
        ASSERT_TRUE(srv.Send(i, refusal));
        // The client hangs up itself.
        ASSERT_TRUE(srv.WaitPeerClosed(i, 5s));
    }
    const auto t = srv.AcceptTimes();
    ASSERT_EQ(t.size(), 3u);
    // 2 s, then 4 s (the client polls its pause once a second). The upper bounds only tell one
    // step of the back-off from the next, so a loaded machine has all the slack there is.
    EXPECT_GE(t[1] - t[0], 1900ms);
    EXPECT_LT(t[1] - t[0], 3900ms);
    EXPECT_GE(t[2] - t[1], 3900ms);
    EXPECT_LT(t[2] - t[1], 7900ms);
    // Nothing of a refused connection is passed on as the stream.
    EXPECT_TRUE(owner.Blocks().empty());
    // The same reason three times: one line.
    EXPECT_EQ(countWarnings(*log, "caster refused the login (401 Unauthorized)"), 1u);
    EXPECT_EQ(countWarnings(*log, ", next try in 2 s"), 1u);

    // A login that succeeds brings back the normal pause.
    ASSERT_TRUE(srv.WaitContains(3, "\r\n\r\n", 15s));
    ASSERT_TRUE(srv.Send(3, "ICY 200 OK\r\nabc"));
    ASSERT_TRUE(owner.Wait([&] { return owner.blocks.size() == 1; }));
    EXPECT_EQ(owner.Blocks()[0], "ICY 200 OK\r\nabc");
    srv.CloseConn(3);
    ASSERT_TRUE(srv.WaitContains(4, "\r\n\r\n", 5s));
    ASSERT_TRUE(srv.Send(4, refusal));
    // Back to 2 s after this first refusal since the login.
    ASSERT_TRUE(srv.WaitAccepted(6, 5s));
    EXPECT_GE(srv.AcceptTimes()[5] - srv.AcceptTimes()[4], 1900ms);
    EXPECT_LT(srv.AcceptTimes()[5] - srv.AcceptTimes()[4], 3900ms);
    c->Close();
    EXPECT_EQ(countWarnings(*log, "caster refused the login (401 Unauthorized)"), 2u);
    for (const auto &l : log->Lines()) {
        EXPECT_EQ(l.text.find("pass"), std::string::npos) << l.text;
    }
}

TEST(NtripClient, ConnectFailuresAreShownOnceWithTheReason) {
    testsupport::CaptureLoggerScope log;
    auto c = gnss::NewNtripClient();
    c->SetRemoteAddress("127.0.0.1:" + std::to_string(nwtest::UnusedLoopbackPort()));
    c->SetRequestMountPoint("MOUNT");
    std::mutex mu;
    std::condition_variable cv;
    int fails = 0;
    // Set before Open: the connecting thread reads the handler from its first try on.
    c->TcpClient->OnErrEvent = [&](dnet::ASyncTcpClientEx *, const utils::Error &, int) {
        {
            std::lock_guard lk(mu);
            ++fails;
        }
        cv.notify_all();
    };
    c->Open();
    {
        std::unique_lock lk(mu);
        cv.wait_for(lk, 10s, [&] { return fails >= 3; });
    }
    c->Close();
    {
        std::lock_guard lk(mu);
        EXPECT_GE(fails, 3);
    }
    EXPECT_EQ(countWarnings(*log, "]connection refused, next try in 1 s"), 1u);
}

TEST(NtripClient, StalledCasterIsReportedThenDropped) {
    testsupport::CaptureLoggerScope log;
    nwtest::LoopbackServer srv;
    auto c = newClient(srv);
    c->StallWarnAfter = 300ms;
    c->StallReconnectAfter = 900ms;
    c->StallCheckEvery = 50ms;
    Owner owner;
    owner.Attach(*c);
    c->Open();
    ASSERT_TRUE(srv.WaitContains(0, "\r\n\r\n", 5s));
    ASSERT_TRUE(srv.Send(0, "ICY 200 OK\r\n"));
    // Silence: a warning, then a new connection.
    ASSERT_TRUE(srv.WaitAccepted(2, 10s));
    const auto t = srv.AcceptTimes();
    c->Close();
    EXPECT_GE(t[1] - t[0], 900ms);
    EXPECT_EQ(countWarnings(*log, "]no data from the caster for 0.3 s"), 1u);
    EXPECT_EQ(countWarnings(*log, "]no data from the caster for 0.9 s, reconnecting"), 1u);
}
