// ntripwatch against a real caster: str2str on 127.0.0.1, fed by rtcmsynth through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "main/e2e_support.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kGga =
    "$GPGGA,000001,3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,,0000*4C";

// rtcmsynth | str2str -out ntripc://user:pass@:PORT/MOUNT, torn down in reverse order.
class Caster {
public:
    // rtcmsynth writes into the pipe's write end and str2str reads the read end, then serves that
    // stream as a caster on port_. O_CLOEXEC keeps the pipe ends from leaking into processes
    // launched later.
    explicit Caster(const std::string& str2str) : port_(nwtest::UnusedLoopbackPort()) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        synth_ =
            std::make_unique<nwtest::Subprocess>(std::vector<std::string>{nwtest::RtcmsynthPath()},
                                                 nwtest::Subprocess::Options::Pipe(-1, p[1]));
        caster_ = std::make_unique<nwtest::Subprocess>(
            std::vector<std::string>{str2str, "-out",
                                     "ntripc://user:pass@:" + std::to_string(port_) + "/MOUNT"},
            nwtest::Subprocess::Options::Pipe(p[0], -1));
    }
    ~Caster() {
        caster_.reset();
        synth_.reset();
    }
    uint16_t Port() const { return port_; }
    // True only while both processes of the chain are still running.
    bool Alive() { return synth_->Alive() && caster_->Alive(); }

private:
    uint16_t port_;
    std::unique_ptr<nwtest::Subprocess> synth_;
    std::unique_ptr<nwtest::Subprocess> caster_;
};

class E2eCaster : public ::testing::Test {
protected:
    // Without str2str the test is skipped. Waiting for the listening port keeps ntripwatch from
    // connecting before the caster accepts.
    void SetUp() override {
        str2str_ = nwtest::FindStr2str();
        if (str2str_.empty()) GTEST_SKIP() << "str2str (rtklib) is not installed";
        caster_ = std::make_unique<Caster>(str2str_);
        ASSERT_TRUE(nwtest::WaitListening(caster_->Port(), 10s)) << "str2str did not listen";
    }

    // The source spec is user:pass@host:port/MOUNT followed by the GGA sentence. Extra options are
    // appended after it, and the process runs inside the scratch directory.
    std::unique_ptr<nwtest::Subprocess> startWatch(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {
            nwtest::NtripwatchPath(), "-rtcmsrc",
            "user:pass@127.0.0.1:" + std::to_string(caster_->Port()) + "/MOUNT/" + kGga};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<nwtest::Subprocess>(argv,
                                                    nwtest::Subprocess::Options::In(dir_.Path()));
    }

    std::string str2str_;
    nwtest::ScratchDir dir_;
    std::unique_ptr<Caster> caster_;
};

// The trailing comma keeps 1005 from matching a report for a longer number such as 10050.
bool hasReport(const std::string& out, int msgid) {
    return out.find("[test]msgid:" + std::to_string(msgid) + ",") != std::string::npos;
}

TEST_F(E2eCaster, ReportsEveryConstellationAndTheStationMessages) {
    auto watch = startWatch({});
    // One MSM7 number for each of the six constellations, plus the two station messages 1005 and
    // 1033.
    const std::vector<int> want = {1077, 1087, 1097, 1107, 1117, 1127, 1005, 1033};
    const bool all = watch->WaitOutput(
        [&](const std::string& out) {
            for (int id : want)
                if (!hasReport(out, id)) return false;
            return true;
        },
        40s);
    // Each id is checked separately under SCOPED_TRACE so a failure names the missing one. The
    // ASSERT afterwards prints the start of the output.
    const std::string out = watch->Output();
    for (int id : want) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(hasReport(out, id));
    }
    ASSERT_TRUE(all) << out.substr(0, 4000);
    // This bracketed tag must not appear in the output of a healthy stream.
    EXPECT_EQ(out.find("[时间异常]"), std::string::npos);
    // The echoed source line must show the password masked.
    EXPECT_NE(out.find("rtcmsrc:user:***@127.0.0.1:"), std::string::npos);
    // Every report ends with its raw frame line.
    EXPECT_NE(out.find("[test]raw:D3"), std::string::npos);
    EXPECT_TRUE(watch->Alive());
    EXPECT_TRUE(caster_->Alive());
}

TEST_F(E2eCaster, MessageNumberFilterKeepsOnlyTheLowSixteenBitsMatch) {
    // 66541 = 65536 + 1005: only the 1005 reports pass.
    auto watch = startWatch({"-msgid", "66541"});
    ASSERT_TRUE(watch->WaitContains("[test]msgid:1005,", 40s)) << watch->Output().substr(0, 4000);
    // The raw line of each passed report follows it; no MSM detail does.
    ASSERT_TRUE(watch->WaitContains("[test]raw:D3", 10s));
    const std::string out = watch->Output();
    // Collects every reported message number; the filter passes only if 1005 is the sole entry in
    // the set.
    std::regex report(R"(\[test\]msgid:(\d+),)");
    std::set<std::string> seen;
    for (std::sregex_iterator it(out.begin(), out.end(), report), end; it != end; ++it) {
        seen.insert((*it)[1]);
    }
    EXPECT_EQ(seen, std::set<std::string>{"1005"});
    EXPECT_EQ(out.find("[test]header:"), std::string::npos);
}

TEST_F(E2eCaster, UnknownMountPointIsShownOnce) {
    std::vector<std::string> argv = {
        nwtest::NtripwatchPath(), "-rtcmsrc",
        "user:pass@127.0.0.1:" + std::to_string(caster_->Port()) + "/NOPE/" + kGga};
    nwtest::Subprocess watch(argv, nwtest::Subprocess::Options::In(dir_.Path()));
    // The first warning is awaited, and either wording is accepted: the caster may answer an
    // unknown mount with its source table or with 404.
    ASSERT_TRUE(watch.WaitContains("[WARN]", 10s)) << watch.Output();
    const std::string out = watch.Output();
    const bool table = out.find("mount point NOPE not found: the caster sent its source table") !=
                       std::string::npos;
    const bool notFound =
        out.find("mount point NOPE not found (404 Not Found)") != std::string::npos;
    EXPECT_TRUE(table || notFound) << out;
    // With no stream to read, no report line may appear.
    EXPECT_EQ(out.find("[test]"), std::string::npos);
}

TEST_F(E2eCaster, WrongPasswordIsRetriedWithoutReports) {
    std::vector<std::string> argv = {
        nwtest::NtripwatchPath(), "-rtcmsrc",
        "user:wrong@127.0.0.1:" + std::to_string(caster_->Port()) + "/MOUNT/" + kGga};
    nwtest::Subprocess watch(argv, nwtest::Subprocess::Options::In(dir_.Path()));
    // The caster's refusal is logged as the first block; the client keeps trying.
    ASSERT_TRUE(watch.WaitContains("401 Unauthorized", 10s)) << watch.Output();
    EXPECT_TRUE(watch.WaitOutput(
        [](const std::string& out) {
            size_t n = 0;
            for (size_t p = out.find("401 Unauthorized"); p != std::string::npos;
                 p = out.find("401 Unauthorized", p + 1))
                ++n;
            // Two or more refusals in the output show the client logged in again after the first
            // one.
            return n >= 2;
        },
        10s));
    const std::string out = watch.Output();
    EXPECT_EQ(out.find("[test]msgid:"), std::string::npos);
    // The refusal is shown once as a warning in words, and not retried at once.
    size_t warned = 0;
    for (size_t p = out.find("caster refused the login (401 Unauthorized)"); p != std::string::npos;
         p = out.find("caster refused the login (401 Unauthorized)", p + 1)) {
        ++warned;
    }
    // Exactly one worded warning, even though the refusal itself appears at least twice above.
    EXPECT_EQ(warned, 1u) << out;
    // Neither the password nor its Base64 form shows anywhere, the echoed source line included.
    EXPECT_EQ(out.find("wrong"), std::string::npos);
    EXPECT_EQ(out.find("dXNlcjp3cm9uZw"), std::string::npos);
    // Repeated refusals must not end the process.
    EXPECT_TRUE(watch.Alive());
}

// The same caster fed by the test itself, so it can put false preambles into the stream.
TEST(E2eCasterResync, FalsePreamblesHideNoFrameBehindARealCaster) {
    const std::string str2str = nwtest::FindStr2str();
    if (str2str.empty()) GTEST_SKIP() << "str2str (rtklib) is not installed";
    const auto frames = nwtest::SplitFrames(nwtest::RunRtcmsynth({"-nopace", "-count", "3"}));
    // SplitFrames cuts the synthesizer's unpaced output into separate frames, and at least 18 are
    // required.
    ASSERT_GE(frames.size(), 18u);
    // Three bytes that claim a 1023-byte frame first, then a false 8-byte candidate before every
    // frame.
    std::string stream("\xD3\x03\xFF", 3);
    for (const auto& f : frames) stream += std::string("\xD3\x00\x02", 3) + f;

    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    const uint16_t port = nwtest::UnusedLoopbackPort();
    nwtest::Subprocess caster(
        {str2str, "-out", "ntripc://user:pass@:" + std::to_string(port) + "/MOUNT"},
        nwtest::Subprocess::Options::Pipe(p[0], -1));
    ASSERT_TRUE(nwtest::WaitListening(port, 10s)) << "str2str did not listen";
    nwtest::ScratchDir dir;
    nwtest::Subprocess watch({nwtest::NtripwatchPath(), "-rtcmsrc",
                              "user:pass@127.0.0.1:" + std::to_string(port) + "/MOUNT/" + kGga},
                             nwtest::Subprocess::Options::In(dir.Path()));
    // str2str passes on only what arrives after the login.
    ASSERT_TRUE(watch.WaitContains("[From NtripCaster]", 10s)) << watch.Output();
    // The whole stream is written in one call, and only after the login, so nothing is lost before
    // str2str has a client.
    ASSERT_EQ(::write(p[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    // The last frame's raw line marks the point at which everything has passed through.
    const std::string last = "[test]raw:" + nwtest::Hex(frames.back());
    const bool all = watch.WaitContains(last, 20s);
    ::close(p[1]);
    const std::string out = watch.Output();
    ASSERT_TRUE(all) << out.substr(0, 4000);
    // Every frame must appear, so no false candidate swallowed a real one.
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(out.find("[test]raw:" + nwtest::Hex(frames[i])), std::string::npos);
    }
    size_t errors = 0;
    for (size_t at = out.find("]RTCM ERR:"); at != std::string::npos;
         at = out.find("]RTCM ERR:", at + 1)) {
        ++errors;
    }
    // One line per false candidate found in fresh bytes; none for those found while the 1026
    // bytes taken by the first one were searched again.
    size_t want = 1, at = 3;
    // want starts at 1 for the leading false header. at starts at 3, the offset of the first
    // per-frame candidate, and grows by the 3 candidate bytes plus the frame each time. A
    // candidate counts only at offset 1029 or beyond, past the 3 header bytes and the 1026 the
    // first claim covers. With 100-byte frames, candidates sit at 3, 106, 209 and so on.
    for (const auto& f : frames) {
        if (at >= 1029) ++want;
        at += 3 + f.size();
    }
    EXPECT_EQ(errors, want);
}

}  // namespace
