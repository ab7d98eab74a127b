// ntripwatch's output under load and at its end, and rtcmscan's end: no report lost on its way to
// standard output and the -logfile file, a clean stop on SIGINT/SIGTERM, -logfile names that
// must not be touched, and a log file that cannot be written.
//
// The frames carry a sequence number in an unsupported message number, so each gives exactly
// one report line ("[test]不支持的msmtype:4001, sync:N, raw:<frame in hex>") and the lines can be
// checked for order, loss and tearing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rtcm/encode/frame_encoder.hpp"
#include "main/e2e_support.hpp"
#include "support/log_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kGga =
    "$GPGGA,000001,3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,,0000*4C";
const std::string kIcy = "ICY 200 OK\r\n";
constexpr uint16_t kSeqMsgId = 4001;
constexpr uint16_t kMarkMsgId = 4002;

std::string Frame(uint16_t msgid, uint32_t seq) {
    const uint8_t payload[6] = {
        static_cast<uint8_t>(msgid >> 4), static_cast<uint8_t>((msgid & 0xF) << 4),
        static_cast<uint8_t>(seq >> 24),  static_cast<uint8_t>(seq >> 16),
        static_cast<uint8_t>(seq >> 8),   static_cast<uint8_t>(seq)};
    const auto f = gnss::encode::EncodeFrame(payload);
    return std::string(f.begin(), f.end());
}

std::string SeqFrames(uint32_t from, uint32_t n) {
    std::string out;
    for (uint32_t i = from; i < from + n; ++i) out += Frame(kSeqMsgId, i);
    return out;
}

// What identifies the report of frame seq in the output.
std::string ReportOf(uint32_t seq) { return "raw:" + nwtest::Hex(Frame(kSeqMsgId, seq)) + " ("; }

// The sequence reports in text, in order of appearance. A report line that is not whole (the
// console and file format "[date time zone] [INFO] <report> (source)\r\n") fails the test.
std::vector<uint32_t> SeqReports(const std::string& text, const char* where) {
    static const std::string kTag = "[test]不支持的msmtype:4001, sync:";
    std::vector<uint32_t> seqs;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const bool complete = end != std::string::npos;
        if (!complete) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t at = line.find(kTag);
        if (at == std::string::npos) continue;
        const size_t raw = line.find(", raw:", at);
        const size_t hex_at = raw == std::string::npos ? line.size() : raw + 6;
        const size_t hex_end = line.find(' ', hex_at);
        const bool whole = complete && line.rfind("[", 0) == 0 && raw == at + kTag.size() + 1 &&
                           line.compare(at - 7, 7, "[INFO] ") == 0 && hex_end == hex_at + 2 * 12 &&
                           line.size() > hex_end + 2 && line.compare(hex_end, 2, " (") == 0 &&
                           line.back() == '\r' && line[line.size() - 2] == ')';
        EXPECT_TRUE(whole) << where << ": torn report line: " << line;
        if (!whole) return seqs;
        seqs.push_back(static_cast<uint32_t>(std::stoul(line.substr(hex_at + 10, 8), nullptr, 16)));
    }
    return seqs;
}

// Every sequence number from 0 to n-1, once each and in order.
void ExpectAllInOrder(const std::vector<uint32_t>& seqs, uint32_t n, const char* where) {
    ASSERT_EQ(seqs.size(), n) << where;
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(seqs[i], i) << where;
}

// A file's last bytes (a file written by another process is polled: nothing announces a write).
std::string TailOf(const fs::path& p, size_t n) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > static_cast<std::streamoff>(n) ? size - n : 0;
    in.seekg(from);
    std::string out(static_cast<size_t>(size - from), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

bool WaitFileTail(const fs::path& p, const std::string& needle, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (TailOf(p, 64 * 1024).find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool TailHas(const std::string& out, const std::string& needle) {
    const size_t from = out.size() > 64 * 1024 ? out.size() - 64 * 1024 : 0;
    return out.find(needle, from) != std::string::npos;
}

int OpenWrite(const fs::path& p) {
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// ntripwatch on a loopback caster, its standard output captured and its standard error in a file.
class WatchRun {
public:
    WatchRun(const nwtest::ScratchDir& dir, const std::string& addr,
             const std::vector<std::string>& extra)
        : errPath_(fs::path(dir.Path()) / "stderr.txt") {
        std::vector<std::string> argv = {nwtest::NtripwatchPath(), "-rtcmsrc",
                                         "user:pass@" + addr + "/MOUNT/" + kGga};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto o = nwtest::Subprocess::Options::In(dir.Path());
        o.stderrFd = OpenWrite(errPath_);
        proc_ = std::make_unique<nwtest::Subprocess>(argv, o);
    }
    nwtest::Subprocess& Proc() { return *proc_; }
    std::string Stderr() const { return testsupport::ReadFile(errPath_); }

private:
    fs::path errPath_;
    std::unique_ptr<nwtest::Subprocess> proc_;
};

// The bytes of a caster that answers the login and then sends everything at once.
class BurstCaster {
public:
    // Waits for the login, then sends on a thread of its own: the send blocks for as long as
    // the client's back-pressure holds it, and fails once the client has gone.
    bool Start(const std::string& stream) {
        if (!srv_.WaitAccepted(1, 10s) || !srv_.WaitContains(0, "\r\n\r\n", 10s)) return false;
        sender_ = std::thread([this, stream] { sent_ = srv_.Send(0, kIcy + stream); });
        return true;
    }
    ~BurstCaster() {
        if (sender_.joinable()) {
            srv_.CloseConn(0);
            sender_.join();
        }
    }
    nwtest::LoopbackServer& Server() { return srv_; }
    bool Sent() {
        if (sender_.joinable()) sender_.join();
        return sent_;
    }

private:
    nwtest::LoopbackServer srv_;
    std::thread sender_;
    bool sent_ = false;
};

// 200 000 frames sent at once: every report reaches standard output and the log file, in order
// and whole, although the records come far faster than the file takes them (TCP slows the
// caster instead).
TEST(E2eLogging, EveryReportOfABurstReachesStdoutAndTheLogFile) {
    constexpr uint32_t kFrames = 200000;
    nwtest::ScratchDir dir;
    BurstCaster caster;
    WatchRun watch(dir, caster.Server().Addr(), {"-logfile", "out.log"});
    ASSERT_TRUE(caster.Start(SeqFrames(0, kFrames)));
    const std::string last = ReportOf(kFrames - 1);
    ASSERT_TRUE(
        watch.Proc().WaitOutput([&](const std::string& o) { return TailHas(o, last); }, 300s))
        << watch.Stderr();
    ASSERT_TRUE(WaitFileTail(fs::path(dir.Path()) / "out.log", last, 120s));
    EXPECT_TRUE(caster.Sent());

    const auto out = SeqReports(watch.Proc().Output(), "stdout");
    ExpectAllInOrder(out, kFrames, "stdout");
    const auto file = SeqReports(testsupport::ReadFile(fs::path(dir.Path()) / "out.log"), "file");
    ExpectAllInOrder(file, kFrames, "file");
    EXPECT_TRUE(watch.Proc().Alive());
}

// The same through a real caster: str2str forwards what it reads from its standard input to the
// client. str2str drops data for a client that is slower than its input, so the frames go in
// bursts of 2000 (a caster's backlog), each sent once the one before is reported; the bursts
// themselves arrive far faster than a log file takes them.
TEST(E2eLogging, EveryReportOfBurstsThroughStr2strReachesStdoutAndTheLogFile) {
    const std::string str2str = nwtest::FindStr2str();
    if (str2str.empty()) GTEST_SKIP() << "str2str (rtklib) is not installed";
    constexpr uint32_t kBurst = 2000;
    constexpr uint32_t kBursts = 50;
    nwtest::ScratchDir dir;
    const uint16_t port = nwtest::UnusedLoopbackPort();
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    nwtest::Subprocess caster(
        {str2str, "-out", "ntripc://user:pass@:" + std::to_string(port) + "/MOUNT"},
        nwtest::Subprocess::Options::Pipe(p[0], -1));
    const int feed = p[1];
    ASSERT_TRUE(nwtest::WaitListening(port, 10s)) << "str2str did not listen";
    WatchRun watch(dir, "127.0.0.1:" + std::to_string(port), {"-logfile", "out.log"});
    auto write_all = [feed](const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::write(feed, s.data() + done, s.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    };
    // str2str forwards only to clients that are logged in: a marker frame until one comes back.
    const std::string mark = "[test]不支持的msmtype:4002";
    bool in = false;
    for (int i = 0; i < 60 && !in; ++i) {
        ASSERT_TRUE(write_all(Frame(kMarkMsgId, static_cast<uint32_t>(i))));
        in = watch.Proc().WaitOutput([&](const std::string& o) { return TailHas(o, mark); }, 500ms);
    }
    ASSERT_TRUE(in) << watch.Proc().Output().substr(0, 4000);
    for (uint32_t b = 0; b < kBursts; ++b) {
        ASSERT_TRUE(write_all(SeqFrames(b * kBurst, kBurst)));
        const std::string last = ReportOf((b + 1) * kBurst - 1);
        ASSERT_TRUE(
            watch.Proc().WaitOutput([&](const std::string& o) { return TailHas(o, last); }, 60s))
            << "burst " << b;
    }
    ::close(feed);
    const std::string last = ReportOf(kBursts * kBurst - 1);
    ASSERT_TRUE(WaitFileTail(fs::path(dir.Path()) / "out.log", last, 60s));
    ExpectAllInOrder(SeqReports(watch.Proc().Output(), "stdout"), kBursts * kBurst, "stdout");
    ExpectAllInOrder(SeqReports(testsupport::ReadFile(fs::path(dir.Path()) / "out.log"), "file"),
                     kBursts * kBurst, "file");
}

// SIGTERM or SIGINT in the middle of a stream: the connection is closed, every report written
// to standard output is in the log file too, none is cut, and the exit status is 0.
TEST(E2eLogging, StopSignalFlushesEverythingAndExitsZero) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        constexpr uint32_t kFrames = 200000;
        nwtest::ScratchDir dir;
        BurstCaster caster;
        WatchRun watch(dir, caster.Server().Addr(), {"-logfile", "out.log"});
        ASSERT_TRUE(caster.Start(SeqFrames(0, kFrames)));
        // Mid-stream: a good part of the reports is out.
        ASSERT_TRUE(watch.Proc().WaitOutput(
            [](const std::string& o) { return o.size() > 3 * 1000 * 1000; }, 300s));
        watch.Proc().Signal(sig);
        EXPECT_EQ(watch.Proc().WaitExit(60s), 0) << watch.Stderr();
        ASSERT_TRUE(caster.Server().WaitPeerClosed(0, 10s));

        const auto out = SeqReports(watch.Proc().Output(), "stdout");
        const auto file =
            SeqReports(testsupport::ReadFile(fs::path(dir.Path()) / "out.log"), "file");
        ASSERT_GT(out.size(), 10000u);
        for (uint32_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i);
        EXPECT_EQ(file, out);
    }
}

// A second signal ends the program at once, even while the first one's shutdown is stuck (here
// on a standard output that nobody reads).
TEST(E2eLogging, SecondSignalEndsTheProgramAtOnce) {
    nwtest::ScratchDir dir;
    BurstCaster caster;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    nwtest::Subprocess watch({nwtest::NtripwatchPath(), "-rtcmsrc",
                              "user:pass@" + caster.Server().Addr() + "/MOUNT/" + kGga},
                             nwtest::Subprocess::Options::Pipe(-1, out[1]));
    ASSERT_TRUE(caster.Start(SeqFrames(0, 200000)));
    // Standard output is full once the pipe holds its capacity.
    const bool full = [&] {
        const auto end = std::chrono::steady_clock::now() + 60s;
        int n = 0;
        while (::ioctl(out[0], FIONREAD, &n) == 0 && n < 60000) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }();
    ASSERT_TRUE(full);
    watch.Signal(SIGTERM);
    // The shutdown waits for the console writer, which waits for the pipe.
    EXPECT_EQ(watch.WaitExit(500ms), -1);
    const auto second = std::chrono::steady_clock::now();
    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.WaitExit(10s), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - second, 5s);
    ::close(out[0]);
}

// rtcmscan reading an open pipe that has gone quiet: SIGINT ends it with every line of what it
// read on standard output, whole, and status 0.
TEST(E2eLogging, RtcmscanStopsOnSigintWithItsOutputWhole) {
    constexpr uint32_t kFrames = 5000;
    nwtest::ScratchDir dir;
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const fs::path outPath = fs::path(dir.Path()) / "out.txt";
    const fs::path errPath = fs::path(dir.Path()) / "err.txt";
    auto o = nwtest::Subprocess::Options::Pipe(in[0], OpenWrite(outPath));
    o.stderrFd = OpenWrite(errPath);
    nwtest::Subprocess scan({NW_BIN_DIR "/rtcmscan", "-"}, o);
    const std::string stream = SeqFrames(0, kFrames);
    ASSERT_EQ(::write(in[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    // Everything has been read once the pipe is empty.
    const bool drained = [&] {
        const auto end = std::chrono::steady_clock::now() + 60s;
        int n = 1;
        while (::ioctl(in[1], FIONREAD, &n) == 0 && n > 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }();
    ASSERT_TRUE(drained);
    scan.Signal(SIGINT);
    EXPECT_EQ(scan.WaitExit(30s), 0);
    ::close(in[1]);
    const std::string text = testsupport::ReadFile(outPath);
    std::istringstream lines(text);
    std::string line;
    uint32_t next = 0;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line.substr(0, 38), "[stdin]不支持的msmtype:4001, sync:");
        ASSERT_EQ(line.substr(39), ", raw:" + nwtest::Hex(Frame(kSeqMsgId, next)));
        ++next;
    }
    EXPECT_EQ(next, kFrames);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(testsupport::ReadFile(errPath), "rtcmscan: stdin: stopped by SIGINT after " +
                                                  std::to_string(stream.size()) + " bytes\n");
}

// -logfile naming a directory or a symbolic link: refused at start-up with one line and status 2,
// and left as it was. A FIFO is written as it is.
TEST(E2eLogging, LogFileThatIsNotARegularFileIsRefusedOrWrittenAsItIs) {
    nwtest::ScratchDir dir;
    const fs::path d(dir.Path());
    fs::create_directory(d / "dir.log");
    testsupport::WriteFile(d / "target.log", "keep\n");
    fs::create_symlink("target.log", d / "link.log");
    struct Case {
        std::string name, err;
    };
    const std::vector<Case> cases = {
        {"dir.log", "ntripwatch: -logfile: dir.log is a directory, not a log file\n"},
        {"link.log",
         "ntripwatch: -logfile: link.log is a symbolic link, not a log file (give the name of the "
         "file it points to)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nwtest::Subprocess watch({nwtest::NtripwatchPath(), "-rtcmsrc",
                                  "user:pass@127.0.0.1:1/MOUNT/" + kGga, "-logfile", c.name},
                                 nwtest::Subprocess::Options::In(dir.Path()));
        EXPECT_EQ(watch.WaitExit(30s), 2);
        EXPECT_EQ(watch.Output(), c.err);
    }
    EXPECT_TRUE(fs::is_directory(d / "dir.log"));
    EXPECT_TRUE(fs::is_empty(d / "dir.log"));
    EXPECT_TRUE(fs::is_symlink(d / "link.log"));
    EXPECT_EQ(testsupport::ReadFile(d / "target.log"), "keep\n");
    for (const char* moved : {"dir.log.1", "link.log.1"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(d / moved))) << moved;
    }

    // A FIFO: the reports flow into it; it is neither moved nor replaced.
    ASSERT_EQ(::mkfifo((d / "fifo.log").c_str(), 0600), 0);
    const int rfd = ::open((d / "fifo.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(rfd, 0);
    BurstCaster caster;
    WatchRun watch(dir, caster.Server().Addr(), {"-logfile", "fifo.log"});
    ASSERT_TRUE(caster.Start(SeqFrames(0, 100)));
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (got.find(ReportOf(99)) == std::string::npos && std::chrono::steady_clock::now() < end) {
        char buf[65536];
        const ssize_t n = ::read(rfd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    ::close(rfd);
    ExpectAllInOrder(SeqReports(got, "fifo"), 100, "fifo");
    EXPECT_TRUE(fs::is_fifo(d / "fifo.log"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "fifo.log.1")));
}

// A log file that cannot be opened: one line on standard error for thousands of records, and the
// count of records not written when the program stops; standard output has every report.
TEST(E2eLogging, UnwritableLogFileGivesOneLineNotOnePerRecord) {
    constexpr uint32_t kFrames = 5000;
    nwtest::ScratchDir dir;
    testsupport::WriteFile(fs::path(dir.Path()) / "blocker", "a file where a directory should be");
    BurstCaster caster;
    WatchRun watch(dir, caster.Server().Addr(), {"-logfile", "blocker/sub/app.log"});
    ASSERT_TRUE(caster.Start(SeqFrames(0, kFrames)));
    const std::string last = ReportOf(kFrames - 1);
    ASSERT_TRUE(
        watch.Proc().WaitOutput([&](const std::string& o) { return TailHas(o, last); }, 120s));
    watch.Proc().Signal(SIGTERM);
    EXPECT_EQ(watch.Proc().WaitExit(60s), 0);
    ExpectAllInOrder(SeqReports(watch.Proc().Output(), "stdout"), kFrames, "stdout");
    const std::string err = watch.Stderr();
    std::istringstream lines(err);
    std::string line;
    std::vector<std::string> writer_lines;
    while (std::getline(lines, line)) {
        if (line.rfind("FileLogWriter(", 0) == 0) writer_lines.push_back(line);
    }
    // Per file (the reports' and the client's "TEST" lines): the first failure, and the count at
    // the stop; the records in between, all within the minute, are only counted.
    ASSERT_GE(writer_lines.size(), 2u) << err;
    EXPECT_LE(writer_lines.size(), 4u) << err;
    uint64_t most = 0;
    for (const auto& l : writer_lines) {
        const size_t at = l.find(" records not written since");
        if (at == std::string::npos) continue;
        const size_t num = l.rfind("; ", at);
        most = std::max<uint64_t>(most, std::stoull(l.substr(num + 2, at - num - 2)));
    }
    EXPECT_GE(most, kFrames) << err;
}

}  // namespace
