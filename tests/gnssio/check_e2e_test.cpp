// rtcmscan -check as a process: the printed JSON parsed back and compared, the rejections on
// standard error with status 1, nothing started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gnssio_test_support.hpp"

extern char** environ;

namespace gnssio {
namespace {

namespace fs = std::filesystem;

struct ScanRun {
    int status = -1;
    std::string out, err;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs rtcmscan with exactly these arguments (no shell), standard output and error to files.
ScanRun Scan(const std::vector<std::string>& args) {
    const fs::path dir =
        fs::temp_directory_path() / ("rtcmscan_check_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_s = {NW_BIN_DIR "/rtcmscan"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ScanRun r;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    fs::remove_all(dir);
    return r;
}

TEST(RtcmscanCheck, PrintsTheLineAsJson) {
    struct Case {
        std::vector<std::string> args;
        std::string want;  // JSON subset of the printed object
    };
    const Case cases[] = {
        {{"-check", "tcpsvr://:5000/300/-300/是"},
         R"({"kind":"CommTcpSvr","scheme":"tcpsvr://","listen_address":":5000",
             "max_clients":127,"kick_seconds":-128,"queued":true})"},
        {{"-check", "com:///dev/does-not-exist:abc"},
         R"({"kind":"CommSerial","device":"/dev/does-not-exist","baud_rate":115200})"},
        {{"-check", "tcp://host.invalid:2101"},
         R"({"kind":"CommTcpClient","address":"host.invalid:2101"})"},
        {{"-check", "ntripclt://user:secret@caster.invalid:2101/MP/", "-conf",
          R"({"useragent":"my agent","timesection":"08:00-12:00"})"},
         R"({"kind":"CommNtripClient","user":"user","password":"***","mount_point":"MP",
             "conf":{"useragent":"my agent","timesections":"08:00-12:00",
                     "timesections_parsed":"8h0m0s-12h0m0s","own_connect_permission":true}})"},
        {{"-check", "filew://0//nonexistent-dir/rec.bin"},
         R"({"kind":"CommRawFileWriter","utc":false,"file_template":"/nonexistent-dir/rec.bin"})"},
        {{"-check", "tasksender://2000/hex:0D0A/nmeagetter://tcp://127.0.0.1:9"},
         R"({"kind":"CommTaskSender","interval_ms":2000,"payload":"0D0A",
             "inner":{"kind":"CommNMEAGetter","inner":{"kind":"CommTcpClient",
                                                       "address":"127.0.0.1:9"}}})"},
        {{"-check",
          R"(multichannel://{"caption":"c","list":[{"cmdline":"com://a:4800"},{"cmdline":"bad"}]})"},
         R"({"kind":"CommMultiChannel","caption":"c",
             "channels":[{"sn":0,"caption":"00","cmdline":"com://a:4800",
                          "line":{"kind":"CommSerial","baud_rate":4800}}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ScanRun r = Scan(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // one object, one line
        const auto got = nlohmann::ordered_json::parse(r.out);
        EXPECT_EQ(got.begin().key(), "kind");
        testing::ExpectSubset(got, nlohmann::ordered_json::parse(c.want));
        EXPECT_EQ(r.out.find("secret"), std::string::npos);
        EXPECT_EQ(r.err.find("secret"), std::string::npos);
    }
}

TEST(RtcmscanCheck, RejectionsGoToStandardErrorWithStatus1) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-check", "nosuch://x"}, "[nosuch://] is not registed!\n"},
        {{"-check", "no scheme"}, "非法的命令符\n"},
        {{"-check", "tcp://h"}, "创建TcpClient失败: 命令参数(tcp://h)非法\n"},
        {{"-check", "ntripsvr://secret@h:1"}, "创建(ntripsvr://***@h:1)I_COMM失败\n"},
        {{"-check", "multichannel://{}"}, "multichannel:配置非法, 缺少channel(list):{}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ScanRun r = Scan(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(RtcmscanCheck, UsageMistakes) {
    EXPECT_EQ(Scan({"-conf", "{}"}).status, 2);
    const ScanRun withFile = Scan({"-check", "com://x", "file.rtcm3"});
    EXPECT_EQ(withFile.status, 2);
    EXPECT_EQ(withFile.out, "");
}

}  // namespace
}  // namespace gnssio
