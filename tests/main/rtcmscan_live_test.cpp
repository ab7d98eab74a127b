// rtcmscan on live sources against real processes on 127.0.0.1: str2str as the caster (fed a
// capture through a pipe), str2str as a relay client, -save to files and to a TCP server, stop by
// SIGINT, -sourcetable, and -save targets that fail while the scan goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "e2e_support.hpp"
#include "support/captures.hpp"
#include "support/standin_capture.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kIcy = "ICY 200 OK\r\n";

std::string RtcmscanPath() { return NW_BIN_DIR "/rtcmscan"; }

// A real capture when ../shared is there, else the project's own stand-in.
std::string CaptureBytes() {
    const fs::path p = nwtest::kCaptureDir / "RTKLIB_GMSD7_20121014.rtcm3";
    std::ifstream in(p, std::ios::binary);
    if (in) return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto& b = testsupport::Standin().bytes;
    return {b.begin(), b.end()};
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint64_t SizeOf(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// Waits until the file holds at least n bytes (the writers flush at least once a second).
bool WaitFileSize(const fs::path& p, uint64_t n, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (SizeOf(p) >= n) return true;
        // A file written by another process: nothing to wait on but its size.
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// str2str as an NTRIP caster on 127.0.0.1, fed through a pipe.
class Caster {
public:
    Caster(std::string str2str, uint16_t port) : str2str_(std::move(str2str)), port_(port) {
        Start();
    }
    ~Caster() { Stop(); }
    void Start() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        feed_ = p[1];
        proc_ = std::make_unique<nwtest::Subprocess>(
            std::vector<std::string>{str2str_, "-out",
                                     "ntripc://user:pass@:" + std::to_string(port_) + "/MOUNT"},
            nwtest::Subprocess::Options::Pipe(p[0], -1));
        ok_ = nwtest::WaitListening(port_, 10s);
    }
    void Stop() {
        if (feed_ >= 0) ::close(feed_);
        feed_ = -1;
        proc_.reset();
    }
    bool Ok() const { return ok_; }
    uint16_t Port() const { return port_; }
    // A copy of the feeding end, for a process that writes to the caster itself.
    int DupFeed() const { return ::fcntl(feed_, F_DUPFD_CLOEXEC, 0); }
    std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
    void Feed(std::string_view data) {
        size_t off = 0;
        while (off < data.size()) {
            const ssize_t n = ::write(feed_, data.data() + off, data.size() - off);
            if (n <= 0) throw std::runtime_error("feeding the caster failed");
            off += static_cast<size_t>(n);
        }
    }

private:
    std::string str2str_;
    uint16_t port_;
    int feed_ = -1;
    bool ok_ = false;
    std::unique_ptr<nwtest::Subprocess> proc_;
};

class RtcmscanLive : public ::testing::Test {
protected:
    void SetUp() override {
        str2str_ = nwtest::FindStr2str();
        if (str2str_.empty()) GTEST_SKIP() << "str2str (rtklib) is not installed";
        caster_ = std::make_unique<Caster>(str2str_, nwtest::UnusedLoopbackPort());
        ASSERT_TRUE(caster_->Ok()) << "str2str did not listen";
        capture_ = CaptureBytes();
    }
    std::unique_ptr<nwtest::Subprocess> Scan(std::vector<std::string> args) {
        args.insert(args.begin(), RtcmscanPath());
        return std::make_unique<nwtest::Subprocess>(args,
                                                    nwtest::Subprocess::Options::In(dir_.Path()));
    }
    // The line passes the caster's status line on with the stream; the "ex" line strips it.
    std::string Source() const { return "ntripclt://user:pass@" + caster_->Addr() + "/MOUNT"; }
    std::string TrimmedSource() const {
        return "ntripcltex://user:pass@" + caster_->Addr() + "/MOUNT";
    }
    // str2str drops a client that does not take a burst at once, so the capture goes in pieces,
    // each after the one before has reached the file.
    void FeedPaced(std::string_view data, const fs::path& file, uint64_t base) {
        constexpr size_t kPiece = 16 * 1024;
        for (size_t off = 0; off < data.size(); off += kPiece) {
            const auto piece = data.substr(off, kPiece);
            caster_->Feed(piece);
            ASSERT_TRUE(WaitFileSize(file, base + off + piece.size()))
                << "only " << SizeOf(file) << " bytes of " << base + off + piece.size();
        }
    }

    nwtest::ScratchDir dir_;
    std::string str2str_;
    std::unique_ptr<Caster> caster_;
    std::string capture_;
};

// Equal bytes; on a difference only the sizes and the first differing offset are shown.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure()
           << got.size() << " bytes, want " << want.size() << "; first difference at offset " << i;
}

size_t Count(const std::string& s, const std::string& needle) {
    size_t n = 0;
    for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
}

// The "bytes N" of the summary.
uint64_t SummaryBytes(const std::string& out) {
    std::smatch m;
    static const std::regex re("\nbytes ([0-9]+),");
    if (!std::regex_search(out, m, re)) return 0;
    return std::stoull(m[1]);
}

TEST_F(RtcmscanLive, RecordsEveryByteAndLosesNothingOnSigint) {
    const fs::path rec = fs::path(dir_.Path()) / "rec" / "live.rtcm3";
    auto scan = Scan({"-summary", "-save", "filew://1/" + rec.string(), Source()});
    ASSERT_TRUE(scan->WaitContains("connected to", 20s)) << scan->Output();
    ASSERT_TRUE(WaitFileSize(rec, kIcy.size())) << scan->Output();
    const size_t head = capture_.size() - capture_.size() / 8;
    FeedPaced(std::string_view(capture_).substr(0, head), rec, kIcy.size());
    // The rest goes in at once and the stop follows at once: whatever rtcmscan counted as
    // received must be in the file, whole and in order.
    caster_->Feed(std::string_view(capture_).substr(head));
    scan->Signal(SIGINT);
    ASSERT_EQ(scan->WaitExit(30s), 0) << scan->Output();
    const std::string out = scan->Output();
    const uint64_t got = SummaryBytes(out);
    ASSERT_GE(got, kIcy.size() + head) << out;
    const std::string sent = kIcy + capture_;
    EXPECT_TRUE(SameBytes(ReadFile(rec), sent.substr(0, got)));
    EXPECT_NE(out.find("== ntripclt://user:***@" + caster_->Addr() + "/MOUNT\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("stopped by SIGINT"), std::string::npos) << out;
    EXPECT_EQ(out.find("pass"), std::string::npos) << "a password was shown:\n" << out;
}

TEST_F(RtcmscanLive, RelaysToTcpClientsWhileOneOfThemStalls) {
    const uint16_t port = nwtest::UnusedLoopbackPort();
    const fs::path rec = fs::path(dir_.Path()) / "rec.rtcm3";
    const fs::path relay = fs::path(dir_.Path()) / "relay.bin";
    auto scan = Scan({"-summary", "-save", "tcpsvr://127.0.0.1:" + std::to_string(port), "-save",
                      "filew://1/" + rec.string(), TrimmedSource()});
    ASSERT_TRUE(scan->WaitContains("connected to", 20s)) << scan->Output();
    ASSERT_TRUE(nwtest::WaitListening(port, 10s));
    // The stalled client: a tiny receive buffer that is never read. (WaitListening's own probe
    // connections come and go before it.)
    const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    nwtest::Subprocess client({str2str_, "-in", "tcpcli://127.0.0.1:" + std::to_string(port),
                               "-out", "file://" + relay.string()},
                              nwtest::Subprocess::Options::In(dir_.Path()));
    ASSERT_TRUE(scan->WaitOutput(
        [](const std::string& o) {
            return std::regex_search(o, std::regex("\\(2 clients\\)|2 clients"));
        },
        20s))
        << scan->Output();
    FeedPaced(capture_, rec, 0);
    // A second copy pushes the first through str2str's own output buffer.
    FeedPaced(capture_, rec, capture_.size());
    ASSERT_TRUE(WaitFileSize(relay, capture_.size())) << SizeOf(relay);
    EXPECT_TRUE(SameBytes(ReadFile(relay).substr(0, capture_.size()), capture_));
    // The relay client goes away; the scan and the recording go on.
    client.Kill();
    ::close(stalled);
    caster_->Feed(std::string_view(capture_).substr(0, 1000));
    ASSERT_TRUE(WaitFileSize(rec, 2 * capture_.size() + 1000));
    scan->Signal(SIGTERM);
    ASSERT_EQ(scan->WaitExit(30s), 0) << scan->Output();
    EXPECT_TRUE(SameBytes(ReadFile(rec), capture_ + capture_ + capture_.substr(0, 1000)));
}

TEST_F(RtcmscanLive, SaveFaultsNeverStopTheScan) {
    const fs::path sub = fs::path(dir_.Path()) / "sub";
    const fs::path rec = sub / "rec.rtcm3";
    auto scan = Scan({"-summary", "-save", "filew://1/" + rec.string(), Source()});
    ASSERT_TRUE(scan->WaitContains("connected to", 20s)) << scan->Output();
    ASSERT_TRUE(WaitFileSize(rec, kIcy.size()));
    const std::string part1 = capture_.substr(0, 4000), part2 = capture_.substr(4000, 4000);
    FeedPaced(part1, rec, kIcy.size());
    // The folder goes away while recording: the writer makes it again and goes on.
    fs::remove_all(sub);
    FeedPaced(part2, rec, 0);
    EXPECT_TRUE(SameBytes(ReadFile(rec), part2));
    // The caster restarts: the source connects again and the recording goes on.
    caster_->Stop();
    caster_->Start();
    ASSERT_TRUE(caster_->Ok());
    ASSERT_TRUE(
        scan->WaitOutput([](const std::string& o) { return Count(o, "connected to") >= 2; }, 30s))
        << scan->Output();
    const std::string part3 = capture_.substr(8000, 4000);
    FeedPaced(part3, rec, part2.size() + kIcy.size());
    EXPECT_TRUE(SameBytes(ReadFile(rec), part2 + kIcy + part3));
    scan->Signal(SIGINT);
    ASSERT_EQ(scan->WaitExit(30s), 0) << scan->Output();
    const std::string out = scan->Output();
    EXPECT_EQ(Count(out, "was removed or replaced"), 1u) << out;
    EXPECT_EQ(SummaryBytes(out), 2 * kIcy.size() + part1.size() + part2.size() + part3.size())
        << out;
}

// The caster's mount points as a table and as JSON: str2str's own, and a large fixture table.
TEST_F(RtcmscanLive, SourceTables) {
    {
        auto st = Scan({"-sourcetable", caster_->Addr()});
        ASSERT_EQ(st->WaitExit(30s), 0) << st->Output();
        EXPECT_NE(st->Output().find("\nMOUNT\n"), std::string::npos) << st->Output();
        EXPECT_NE(st->Output().find("1 mount points\n"), std::string::npos) << st->Output();
    }
    constexpr int kEntries = 5000;
    std::string table = "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    table += "CAS;caster.example;2101;Example;X;0;DEU;50.0;8.0;0.0.0.0;0;http://x\r\n";
    for (int i = 0; i < kEntries; ++i) {
        table += "STR;M" + std::to_string(i) + ";Town " + std::to_string(i % 97) +
                 ";RTCM 3.3;1004(1),1005(10),1077(1);2;GPS+GLO+GAL+BDS;NET;DEU;" +
                 std::to_string(48 + i % 7) + ".12;" + std::to_string(i % 180) +
                 ".50;1;1;sNTRIP;none;B;N;" + std::to_string(9600 + i) + ";\r\n";
    }
    table += "ENDSOURCETABLE\r\n";
    nwtest::LoopbackServer fixture;
    fixture.SetOnAccept([&table](int, int fd) {
        size_t off = 0;
        while (off < table.size()) {
            const ssize_t n = ::send(fd, table.data() + off, table.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    auto text = Scan({"-sourcetable", fixture.Addr()});
    ASSERT_EQ(text->WaitExit(30s), 0) << text->Output().substr(0, 2000);
    const std::string out = text->Output();
    EXPECT_NE(out.find("5000 mount points\n"), std::string::npos);
    // Every row has its columns at the same places as the header.
    std::istringstream lines(out);
    std::string header, line;
    std::getline(lines, header);
    const size_t bitrateCol = header.find("BITRATE");
    const size_t countryCol = header.find("COUNTRY");
    ASSERT_NE(bitrateCol, std::string::npos);
    int rows = 0;
    while (std::getline(lines, line) && line.rfind("M", 0) == 0) {
        ++rows;
        EXPECT_EQ(line.substr(countryCol, 4), "DEU ") << line;
        EXPECT_EQ(line.substr(bitrateCol), std::to_string(9600 + rows - 1)) << line;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(rows, kEntries);
    auto json = Scan({"-sourcetable", fixture.Addr(), "-json"});
    ASSERT_EQ(json->WaitExit(30s), 0);
    const auto j = nlohmann::json::parse(json->Output());
    ASSERT_EQ(j.size(), static_cast<size_t>(kEntries));
    EXPECT_EQ(j[4999]["mount"], "M4999");
    EXPECT_EQ(j[4999]["systems"], "GPS+GLO+GAL+BDS");
    EXPECT_EQ(j[4999]["bitrate"], "14599");
    // Nothing listens: said in words, status 1.
    auto none = Scan({"-sourcetable", "127.0.0.1:" + std::to_string(nwtest::UnusedLoopbackPort())});
    EXPECT_EQ(none->WaitExit(30s), 1);
    EXPECT_NE(none->Output().find("connection refused"), std::string::npos) << none->Output();
}

// Live statistics: blocks by arrival time with latency, and the latency plot of the report.
// rtcmsynth stamps its epochs with the current time, so the latency is small and known.
TEST_F(RtcmscanLive, LiveStatisticsHaveArrivalTimesAndLatency) {
    nwtest::Subprocess synth({nwtest::RtcmsynthPath()},
                             nwtest::Subprocess::Options::Pipe(-1, caster_->DupFeed()));
    const std::string html = dir_.Path() + "/health.html";
    auto scan = Scan({"-stats", "1", "-json", "-html", html, "-for", "4s",
                      "http://user:pass@" + caster_->Addr() + "/MOUNT"});
    ASSERT_EQ(scan->WaitExit(30s), 0) << scan->Output();
    const std::string out = scan->Output();
    EXPECT_NE(out.find("connected to"), std::string::npos) << out;
    int blocks = 0, with_latency = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '{') continue;
        const auto j = nlohmann::json::parse(line);
        if (!j.contains("messages")) continue;
        ++blocks;
        for (const auto& m : j["messages"]) {
            if (!m.contains("latency_ms")) continue;
            ++with_latency;
            // Stamped "now" and sent over loopback: well under a second late, never early by
            // more than the clocks' rounding.
            EXPECT_GT(m["latency_ms"]["median"].get<double>(), -50.0) << line;
            EXPECT_LT(m["latency_ms"]["median"].get<double>(), 1500.0) << line;
        }
    }
    // Blocks of one second of arrival time over four seconds (the last one is partial).
    EXPECT_GE(blocks, 3) << out;
    EXPECT_GT(with_latency, 0) << out;
    const std::string report = ReadFile(html);
    EXPECT_NE(report.find("Mean latency of each MSM message"), std::string::npos);
    EXPECT_EQ(report.find("Latency needs arrival times"), std::string::npos);
    EXPECT_EQ(report.find("pass@"), std::string::npos) << "a password in the report";
}

}  // namespace
