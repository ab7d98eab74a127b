// ntripwatch against loopback fixture casters that misbehave: a close in the middle of a frame,
// and 10 MB of random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "main/e2e_support.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The position sentence rides as the last path segment of the source string, after the mount
// point.
const std::string kGga =
    "$GPGGA,000001,3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,,0000*4C";
// Status line each fixture sends as its answer to the login, before any RTCM bytes.
const std::string kIcy = "ICY 200 OK\r\n";

// The caller owns the returned process and must wait for the accept and the request before sending
// anything.
std::unique_ptr<nwtest::Subprocess> startWatch(const nwtest::ScratchDir& dir,
                                               const nwtest::LoopbackServer& srv) {
    return std::make_unique<nwtest::Subprocess>(
        std::vector<std::string>{nwtest::NtripwatchPath(), "-rtcmsrc",
                                 "user:pass@" + srv.Addr() + "/MOUNT/" + kGga},
        nwtest::Subprocess::Options::In(dir.Path()));
}

TEST(E2eFaults, CloseMidFrameReconnectsAndReportsResume) {
    // Three epochs of the generator: the first goes out on the first connection with half of
    // the first frame of the second epoch; the rest goes out after the reconnect.
    const auto frames = nwtest::SplitFrames(nwtest::RunRtcmsynth({"-nopace", "-count", "3"}));
    // At least 18 frames keeps cut at 6 or more and leaves frames for the final loop; e.g. 18
    // frames give cut 6, so the first connection carries frames 0 to 5 and half of frame 6.
    ASSERT_GE(frames.size(), 18u);
    const size_t cut = frames.size() / 3;

    nwtest::ScratchDir dir;
    nwtest::LoopbackServer srv;
    auto watch = startWatch(dir, srv);
    ASSERT_TRUE(srv.WaitAccepted(1, 10s));
    // The blank line ends the request; answering earlier would race the client's login.
    ASSERT_TRUE(srv.WaitContains(0, "\r\n\r\n", 10s));

    std::string first = kIcy;
    for (size_t i = 0; i < cut; ++i) first += frames[i];
    first += frames[cut].substr(0, frames[cut].size() / 2);
    ASSERT_TRUE(srv.Send(0, first));
    // The report of the last whole frame shows the first batch was consumed before the close, so
    // the half frame is really pending.
    ASSERT_TRUE(watch->WaitContains("[test]raw:" + nwtest::Hex(frames[cut - 1]), 10s))
        << watch->Output().substr(0, 4000);
    // Taken before CloseConn so the reconnect delay checked below includes the close itself.
    const auto closedAt = Clock::now();
    srv.CloseConn(0);

    ASSERT_TRUE(srv.WaitAccepted(2, 5s));
    EXPECT_LT(srv.AcceptTimes()[1] - closedAt, 2s);
    ASSERT_TRUE(srv.WaitContains(1, "\r\n\r\n", 10s));
    std::string rest = kIcy;
    // The second connection starts again with the cut frame whole.
    for (size_t i = cut; i < frames.size(); ++i) rest += frames[i];
    ASSERT_TRUE(srv.Send(1, rest));
    // The cut frame is lost with the connection; the frames after it are reported again.
    const std::string last = "[test]raw:" + nwtest::Hex(frames.back());
    ASSERT_TRUE(watch->WaitContains(last, 10s)) << watch->Output().substr(0, 4000);
    const std::string out = watch->Output();
    // The assembler may take a few bytes after the cut for a false frame before it finds the
    // next preamble, but a whole epoch later every frame is reported.
    for (size_t i = 2 * cut; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(out.find("[test]raw:" + nwtest::Hex(frames[i])), std::string::npos);
    }
    EXPECT_TRUE(watch->Alive());
}

TEST(E2eFaults, TenMegabytesOfRandomBytesReportNothingAndStayBounded) {
    nwtest::ScratchDir dir;
    nwtest::LoopbackServer srv;
    auto watch = startWatch(dir, srv);
    ASSERT_TRUE(srv.WaitAccepted(1, 10s));
    ASSERT_TRUE(srv.WaitContains(0, "\r\n\r\n", 10s));

    // A fixed seed makes a failure repeat with the same bytes.
    std::mt19937_64 rng(20240315);
    // 1 MiB, a multiple of 8, so each 8-byte copy below stays inside the block.
    std::string block(1 << 20, '\0');
    ASSERT_TRUE(srv.Send(0, kIcy));
    for (int mb = 0; mb < 10; ++mb) {
        for (size_t i = 0; i < block.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(block.data() + i, &v, 8);
        }
        // Send blocks while the client holds back; it fails only if the client stops reading or
        // closes.
        ASSERT_TRUE(srv.Send(0, block)) << "client stopped reading after " << mb << " MB";
    }
    // The client has read everything once it notices the close and dials again.
    srv.CloseConn(0);
    // A second accept proves the client read through all 10 MiB of noise to the close.
    ASSERT_TRUE(srv.WaitAccepted(2, 30s)) << "no reconnect after the random stream";
    ASSERT_TRUE(watch->Alive());
    const long rss = watch->RssKb();
    EXPECT_GT(rss, 0);
    // RssKb is in KiB, so the limit is 200 MiB of resident memory.
    EXPECT_LT(rss, 200 * 1024) << "resident memory in KiB";

    const std::string out = watch->Output();
    EXPECT_EQ(out.find("[test]msgid:"), std::string::npos);
    EXPECT_EQ(out.find("[test]raw:"), std::string::npos);
    // No report of any kind: random bytes must not pass as frames.
    EXPECT_EQ(out.find("不支持的msmtype"), std::string::npos);
}

}  // namespace

namespace {

TEST(E2eFaults, SourceThatCannotWorkIsRefusedAtStart) {
    nwtest::ScratchDir dir;
    struct Case {
        int line;
        std::string src, err;
    };
    // Each case records its source line so SCOPED_TRACE points at the failing entry.
    const Case cases[] = {
        {__LINE__, "u:S3cr3t@127.0.0.1/MOUNT", "no port in the caster address \"127.0.0.1\""},
        {__LINE__, "u:S3cr3t@127.0.0.1:x/MOUNT", "port \"x\" is not a number"},
        {__LINE__, "u:S3cr3t@127.0.0.1:70000/MOUNT", "port 70000 is not in 1-65535"},
        {__LINE__, "u:S3cr3t@127.0.0.1:2101/", "no mount point"},
        {__LINE__, "u:S3cr3t/xyz@127.0.0.1:2101/MOUNT",
         "the user name or password contains \"/\", which a source string cannot carry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        nwtest::Subprocess watch({nwtest::NtripwatchPath(), "-rtcmsrc", c.src},
                                 nwtest::Subprocess::Options::In(dir.Path()));
        // Status 2 is the refusal at start-up.
        EXPECT_EQ(watch.WaitExit(10s), 2);
        const std::string out = watch.Output();
        EXPECT_NE(out.find("for flag -rtcmsrc: " + c.err + "\n"), std::string::npos) << out;
        // The source is echoed in the error with the password masked.
        EXPECT_NE(out.find("u:***@"), std::string::npos) << out;
        EXPECT_EQ(out.find("S3cr3t"), std::string::npos) << out;
    }
}

TEST(E2eFaults, PasswordNeverShowsOnTheSourceLine) {
    nwtest::ScratchDir dir;
    nwtest::LoopbackServer srv;
    // Passwords holding '@', ':', '%', whitespace, non-ASCII text, or something that looks like an
    // address, so masking must not split on them.
    for (const std::string pass : {"p@ss:w%rd", "a b\tc", "pässwört€", "x@127.0.0.1:1"}) {
        SCOPED_TRACE(pass);
        const std::string rest = srv.Addr() + "/MOUNT/" + kGga;
        nwtest::Subprocess watch({nwtest::NtripwatchPath(), "-rtcmsrc", "u:" + pass + "@" + rest},
                                 nwtest::Subprocess::Options::In(dir.Path()));
        ASSERT_TRUE(watch.WaitContains("rtcmsrc:", 10s));
        ASSERT_TRUE(watch.WaitContains("\n", 10s));
        const std::string out = watch.Output();
        // 8 is the length of "rtcmsrc:", 7 of "u:***@", then the rest and the newline: the whole
        // line must match.
        EXPECT_EQ(out.substr(out.find("rtcmsrc:")).substr(0, 8 + 7 + rest.size() + 1),
                  "rtcmsrc:u:***@" + rest + "\n");
        EXPECT_EQ(out.find(pass), std::string::npos) << out;
    }
}

}  // namespace

namespace {

TEST(E2eFaults, RefusedConnectionIsShownOnceInWords) {
    nwtest::ScratchDir dir;
    // A loopback port with no listener refuses each connect at once.
    const std::string addr = "127.0.0.1:" + std::to_string(nwtest::UnusedLoopbackPort());
    nwtest::Subprocess watch({nwtest::NtripwatchPath(), "-rtcmsrc", "u:p@" + addr + "/MOUNT"},
                             nwtest::Subprocess::Options::In(dir.Path()));
    ASSERT_TRUE(watch.WaitContains("connection refused", 10s)) << watch.Output();
    // Three more attempts come and go without another line.
    EXPECT_FALSE(watch.WaitOutput(
        [](const std::string& out) {
            // find and rfind differ only when the phrase appears at least twice.
            return out.find("connection refused") != out.rfind("connection refused");
        },
        3500ms));
    const std::string out = watch.Output();
    // The warning names the connection number, the masked source and the 1 s delay before the next
    // try.
    EXPECT_NE(out.find("[WARN] [[1]u:***@" + addr + "/MOUNT]connection refused, next try in 1 s"),
              std::string::npos)
        << out;
}

}  // namespace
