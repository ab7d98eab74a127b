// The "ntripclt://" configuration and the "gen-path" track, from a file and from a loopback HTTP
// server the test starts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gnssio/lines.hpp"
#include "gnssio/registry.hpp"
#include "support/capture_logger.hpp"

namespace gnssio {
namespace {

// Answers every request on 127.0.0.1 with one fixed HTTP response, then closes.
class HttpFixture {
public:
    explicit HttpFixture(std::string response) : response_(std::move(response)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sockaddr_in is value-initialised, so sin_port stays 0 and bind lets the kernel choose a
        // free loopback port; getsockname below reads that choice back into port_.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
            throw std::runtime_error("bind/listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread starts last, after fd_ and port_ are set, because serve() reads fd_ and a
        // test may call Url() right after construction.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: stop_ is set first, shutdown makes the blocked accept() fail so serve()
    // returns, and the descriptor is closed only after join, so the thread never touches a closed
    // or reused fd.
    ~HttpFixture() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Counts connections whose request head was read, or whose peer stopped sending first; the
    // test thread reads it while serve() increments it, hence the atomic.
    int Requests() const { return requests_; }

private:
    // Handles one connection at a time. It reads until the blank line that ends the request head,
    // or until the peer closes or errors, then counts the request. It writes the whole fixed
    // response and closes, which ends the body for a client reading until close.
    void serve() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            ++requests_;
            size_t off = 0;
            while (off < response_.size()) {
                // MSG_NOSIGNAL keeps a client that closed early from raising SIGPIPE in the test
                // process; a failed send just drops the rest of the response.
                const ssize_t n =
                    ::send(c, response_.data() + off, response_.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            ::close(c);
        }
    }

    std::string response_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Builds a 200 reply whose Content-Length is the body's byte count, e.g. 5 for "hello", plus
// Connection: close, so the client expects the socket to close after the body.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/gnssio-test-XXXXXX";
        // mkdtemp replaces the six X characters with a unique suffix and creates the directory;
        // the destructor removes it with everything inside.
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name, const std::string& content) const {
        const std::string p = path_ + "/" + name;
        // The temporary ofstream is destroyed at the end of this statement, so the file is flushed
        // and closed before its path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Every test uses the same command line (user u, password p, mount MP) and varies only the JSON
// configuration; the cast yields null if the factory made some other line type.
std::shared_ptr<CommNtripClient> Client(const std::string& conf) {
    auto r = CreateCommFromCmdLineAndConf("ntripclt://u:p@127.0.0.1:2101/MP/", conf);
    EXPECT_FALSE(r.err) << r.err.Message();
    return std::dynamic_pointer_cast<CommNtripClient>(r.value);
}

// Coordinates are split by a space, a comma and a tab, and points by newlines and a semicolon, so
// one track exercises each separator; every leg is 0.001 degree long.
constexpr char kFourPoints[] = "114.000 0.000\n114.001,0.000\n114.001 0.001;114.000\t0.001\n";

TEST(NtripClientConf, KeysDefaultsAndLogLines) {
    testsupport::CaptureLoggerScope log;
    auto c = Client(R"({"useragent":"demo/1.0","rand":1,"rand-sec":60,"online-m":5,)"
                    R"("offline-m":10,"timesection":"08:00-12:00,13:30-17:30",)"
                    R"("gen-path":"/tmp/x.txt","gen-speed":250})");
    const auto& conf = c->GetSettings().Conf;
    EXPECT_TRUE(conf.Given);
    EXPECT_EQ(conf.UserAgent, "demo/1.0");
    EXPECT_EQ(conf.Rand, 1);
    EXPECT_EQ(conf.RandSec, 60);
    EXPECT_EQ(conf.OnlineMinutes, 5);
    EXPECT_EQ(conf.OfflineMinutes, 10);
    EXPECT_EQ(conf.GenPath, "/tmp/x.txt");
    EXPECT_EQ(conf.GenSpeed, 250);
    EXPECT_TRUE(conf.HasTimeSections);
    EXPECT_TRUE(conf.OwnConnectPermission);
    ASSERT_EQ(conf.TimeSections.Count(), 2u);
    // With rand 1 and rand-sec 60, the first start is checked only to lie within the 60 seconds
    // after 08:00, not at an exact time.
    const auto start = conf.TimeSections.StartList()[0];
    EXPECT_GE(start, std::chrono::hours(8));
    EXPECT_LT(start, std::chrono::hours(8) + std::chrono::seconds(60));
    const auto infos = log->Texts(utils::LogCall::Infof);
    // Exactly two info lines: the online/offline minutes tagged with the line's name, then the
    // sections line, whose "[now:" start is checked alone because it carries the current time.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], "[" + c->String() + "]:online-m:5, offline-m:10");
    EXPECT_EQ(infos[1].rfind("[now:", 0), 0u);
    EXPECT_NE(infos[1].find("]设定多工作时间段:" + conf.TimeSections.String()), std::string::npos);
    // A fully valid configuration must produce no warning at all.
    EXPECT_TRUE(log->Texts(utils::LogCall::Warnf).empty());
}

TEST(NtripClientConf, DefaultsAndWindow) {
    testsupport::CaptureLoggerScope log;
    // Start "8h30m" is 8 × 60 + 30 = 510 minutes, and end "17h" is 17 hours.
    auto c = Client(R"({"start":"8h30m","end":"17h","timesection":"09:00-10:00"})");
    const auto& conf = c->GetSettings().Conf;
    EXPECT_EQ(conf.Rand, 0);
    EXPECT_EQ(conf.RandSec, 0);  // only read when rand > 0
    EXPECT_EQ(conf.Start, std::chrono::minutes(510));
    EXPECT_EQ(conf.End, std::chrono::hours(17));
    EXPECT_FALSE(conf.HasTimeSections);  // sections only without a start
    EXPECT_TRUE(conf.OwnConnectPermission);
    // With no gen-speed given, the default of 100 applies, the same value the bad-speed warnings
    // fall back to.
    EXPECT_EQ(conf.GenSpeed, 100);
    EXPECT_TRUE(log->Lines().empty());

    // With neither a window nor time sections, the line does not take connect permission for
    // itself.
    auto none = Client(R"({"useragent":"x"})");
    EXPECT_FALSE(none->GetSettings().Conf.OwnConnectPermission);
    // rand 2 without rand-sec gets 600 seconds; the array key also accepts an entry with no end,
    // "10:00", which still counts as a section.
    auto rand = Client(R"({"rand":2,"timesections":["08:00-09:00","10:00"]})");
    EXPECT_EQ(rand->GetSettings().Conf.RandSec, 600);
    EXPECT_EQ(rand->GetSettings().Conf.TimeSections.Count(), 2u);
}

TEST(NtripClientConf, BadConfigurationsAreWarnedAbout) {
    struct Case {
        std::string conf;
        std::string warning;  // a part of the one warning expected
    };
    const Case cases[] = {
        {"not json", "配置是非法的JSON:not json"},
        {"[1,2]", "配置是非法的JSON:[1,2]"},
        {R"({"rand":"x"})", "配置项rand的值\"x\"非法, 使用0"},
        {R"({"rand":1,"rand-sec":0})", "配置项rand-sec的值0非法, 使用600"},
        {R"({"start":"8 o'clock"})", "配置项start的值\"8 o'clock\"非法, 使用0s"},
        {R"({"gen-speed":0})", "配置项gen-speed的值0非法, 使用100"},
        {R"({"gen-speed":-5})", "配置项gen-speed的值-5非法, 使用100"},
        {R"({"timesection":"8:00-12:00"})", "时间段的界限(8:00)不是时间, 视为不限"},
    };
    // Each bad configuration gets its own capture scope, so its single warning is attributed to it
    // alone; the line is still created.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        testsupport::CaptureLoggerScope log;
        Client(c.conf);
        const auto warns = log->Texts(utils::LogCall::Warnf);
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_NE(warns[0].find(c.warning), std::string::npos) << warns[0];
    }
    // One character is too short to be a configuration: ignored without a word.
    testsupport::CaptureLoggerScope log;
    // Given stays false, so the configuration is treated as absent.
    EXPECT_FALSE(Client("x")->GetSettings().Conf.Given);
    EXPECT_TRUE(log->Lines().empty());
    // An escape that cannot be undone drops the configuration, with a warning.
    auto r = CreateCommFromCmdLine("ntripclt://h:1/M//%zz");
    ASSERT_FALSE(r.err);
    ASSERT_EQ(log->Texts(utils::LogCall::Warnf).size(), 1u);
    EXPECT_NE(log->Texts(utils::LogCall::Warnf)[0].find("invalid URL escape \"%zz\""),
              std::string::npos);
}

TEST(NtripClientConf, CreationDoesNotReadTheTrack) {
    HttpFixture http(Ok(kFourPoints));
    testsupport::CaptureLoggerScope log;
    auto c = Client(R"({"gen-path":")" + http.Url("/p.txt") + R"("})");
    // Creating the line must not fetch the track; the first request comes only when LoadGenPath
    // runs.
    EXPECT_EQ(http.Requests(), 0);
    auto t = c->LoadGenPath();
    ASSERT_FALSE(t.err) << t.err.Message();
    EXPECT_EQ(http.Requests(), 1);
    EXPECT_EQ(t.value->Count(), 4u);
}

TEST(NtripClientConf, TrackFromAFileWithItsTimesAndTotal) {
    TempDir dir;
    const std::string path = dir.File("track.txt", kFourPoints);
    testsupport::CaptureLoggerScope log;
    auto c = Client(R"({"gen-path":")" + path + R"(","gen-speed":50})");
    auto t = c->LoadGenPath();
    ASSERT_FALSE(t.err) << t.err.Message();
    // 111.3195 m per leg at 50 m/min: 133.58 s, truncated per leg.
    EXPECT_EQ(t.value->FixedT(), (std::vector<uint64_t>{0, 133, 266, 399}));
    // The total is the last fixed time, 3 × 133 = 399 s, written as 6m39s.
    EXPECT_EQ(log->Texts(utils::LogCall::Infof).back(), "gen-path 路径解析成功, 全程需要:6m39s");
}

TEST(NtripClientConf, TrackOverHttp) {
    HttpFixture http(Ok(kFourPoints));
    testsupport::CaptureLoggerScope log;
    auto t = Client(R"({"gen-path":")" + http.Url("/p.txt") + R"("})")->LoadGenPath();
    ASSERT_FALSE(t.err) << t.err.Message();
    // At the default 100 m per minute, each 111.3195 m leg takes 66.79 s, truncated to 66; three
    // legs give 198 s, logged as 3m18s.
    EXPECT_EQ(t.value->MaxT(), 198u);
    EXPECT_EQ(log->Texts(utils::LogCall::Infof).back(), "gen-path 路径解析成功, 全程需要:3m18s");
}

TEST(NtripClientConf, TrackFailuresInWords) {
    TempDir dir;
    const std::string empty = dir.File("empty.txt", "");
    const std::string words = dir.File("words.txt", "no points here\nat all\n");
    HttpFixture noPoints(Ok("<html>not a list</html>"));
    HttpFixture notFound(
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // 2 << 20 is 2097152 bytes, twice the 1048576-byte body limit named in the expected warning.
    HttpFixture tooBig(Ok(std::string(2 << 20, '1')));
    // A port nobody listens on: bind one, note it, close it.
    std::string refused;
    {
        HttpFixture gone(Ok(""));
        refused = gone.Url("/p.txt");
    }
    struct Case {
        std::string path;
        std::string warning;  // the whole warning, or its start when prefix is set
        bool prefix;
    };
    const std::string missing = dir.Path() + "/missing.txt";
    // Each failure kind logs exactly one warning. The refused-connection case is matched by its
    // start only, because system error text follows it. A 404 status is reported before any body
    // parsing.
    const Case cases[] = {
        {missing, "gen-path文件(" + missing + ")读取异常: No such file or directory", false},
        {dir.Path(), "gen-path文件(" + dir.Path() + ")读取异常: Is a directory", false},
        {empty, "gen-path 未知的路径:" + empty + ", 读取失败", false},
        {words, "gen-path 未知的路径:" + words + ", 解析路径失败, 无法解析点", false},
        {refused, "gen-path Http读取(" + refused + ")读取异常:", true},
        {notFound.Url("/x"),
         "gen-path Http读取(" + notFound.Url("/x") + ")读取异常:HTTP status 404", false},
        {tooBig.Url("/x"),
         "gen-path Http(" + tooBig.Url("/x") + "), 解析Body异常:body larger than 1048576 bytes",
         false},
        {noPoints.Url("/x"),
         "gen-path 未知的路径:" + noPoints.Url("/x") + ", 解析路径失败, 无法解析点", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The client is made before the capture scope opens, so only warnings from LoadGenPath are
        // counted.
        auto client = Client(R"({"gen-path":")" + c.path + R"("})");
        testsupport::CaptureLoggerScope log;
        auto t = client->LoadGenPath();
        EXPECT_TRUE(t.err);
        EXPECT_EQ(t.value, nullptr);
        const auto warns = log->Texts(utils::LogCall::Warnf);
        ASSERT_EQ(warns.size(), 1u);
        if (c.prefix) {
            EXPECT_EQ(warns[0].rfind(c.warning, 0), 0u) << warns[0];
            EXPECT_GT(warns[0].size(), c.warning.size());
        } else {
            EXPECT_EQ(warns[0], c.warning);
        }
        // The returned error carries the same text as the logged warning.
        EXPECT_EQ(t.err.Message(), warns[0]);
    }
}

TEST(NtripClientConf, TrackWithSomeBadLinesKeepsThePoints) {
    TempDir dir;
    // Three lines, the middle one not a point.
    const std::string path = dir.File("t.txt", "1 2\nbad line\n3 4\n");
    testsupport::CaptureLoggerScope log;
    auto t = Client(R"({"gen-path":")" + path + R"("})")->LoadGenPath();
    ASSERT_FALSE(t.err);
    // The bad line is skipped and the two good points are kept; one warning gives the count and
    // the first skipped line.
    EXPECT_EQ(t.value->Count(), 2u);
    EXPECT_EQ(
        log->Texts(utils::LogCall::Warnf),
        std::vector<std::string>{"gen-path(" + path + ")有1行不是点, 已跳过, 第一行:bad line"});
}

}  // namespace
}  // namespace gnssio
