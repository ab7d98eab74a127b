// The grammar of every scheme: a valid command and the settings it gives, each error text byte
// for byte, and the odd corners (8-bit saturation, "是" as true, last "@" and first ":").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnet/async_tcp_client_ex.hpp"
#include "gnssio/describe.hpp"
#include "gnssio/lines.hpp"
#include "gnssio/registry.hpp"
#include "gnssio_test_support.hpp"
#include "support/capture_logger.hpp"
#include "utils/container/monitor.hpp"

namespace gnssio {
namespace {

using nlohmann::ordered_json;
using testing::ExpectSubset;

const char* const kGGA =
    "$GPGGA,083600,3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,2.0,0000*6C";

// Each command must create a line whose description contains the expected JSON. Fields left out of
// the expected JSON are not checked.
TEST(CommSchemes, ValidCommandsAndTheirSettings) {
    struct Case {
        std::string cmd;
        std::string want;  // JSON subset of DescribeComm
    };
    // For the ntrip schemes, the password ends at the last "@" and the user at the first ":", so
    // "user:p@ss:w@h" gives user "user". ntripsvr ignores extra path parts it cannot read as a
    // timeout. filew's flag counts as UTC for "1" and "x" but not for "0" or "2". filewEx takes
    // its flag and buffer size from the escaped JSON.
    const std::string gga = kGGA;
    // Client counts and kick seconds saturate to the signed 8-bit range (300 gives 127, -300 gives
    // -128). "+12" parses, and a non-number gives 0. "是" and "YES" count as true, while "True" and
    // "no" do not. tcpsvr2 stays queued even with a final "0". Text after a tcp address that is
    // not GGA is kept but marked unparsed.
    const Case cases[] = {
        {"tcp://127.0.0.1:2101",
         R"({"kind":"CommTcpClient","scheme":"tcp://","address":"127.0.0.1:2101",
             "gga_template":"","reconnect_interval":"5s","queue_send":false,
             "send_queue_size":1024,"timeout":"30s","recv_block_size":1024})"},
        {"tcp://caster.invalid:2101/" + gga,
         R"({"address":"caster.invalid:2101","gga_template":")" + gga +
             R"(","gga":{"parsed":true,"checksum_ok":true,"sentence":")" + gga + R"("}})"},
        {"tcp://h:1/not-a-gga", R"({"gga_template":"not-a-gga","gga":{"parsed":false}})"},
        {"tcpsvr://:5000",
         R"({"kind":"CommTcpSvr","scheme":"tcpsvr://","id":":5000","listen_address":":5000",
             "max_clients":0,"kick_seconds":0,"queued":false})"},
        {"tcpsvr://0.0.0.0:5000/10/30/是",
         R"({"listen_address":"0.0.0.0:5000","max_clients":10,"kick_seconds":30,"queued":true})"},
        {"tcpsvr://:5000/300/-300", R"({"max_clients":127,"kick_seconds":-128,"queued":false})"},
        {"tcpsvr://:5000/+12/x/True", R"({"max_clients":12,"kick_seconds":0,"queued":false})"},
        {"tcpsvr://:5000/1/2/YES", R"({"queued":true})"},
        {"tcpsvr://:5000/1/2/no", R"({"queued":false})"},
        {"tcpsvr2://:6000/5", R"({"kind":"CommTcpSvr","scheme":"tcpsvr2://","max_clients":5,
                                   "kick_seconds":0,"queued":true})"},
        {"tcpsvr2://:6000/5/6/0", R"({"kick_seconds":6,"queued":true})"},
        {"com:///dev/ttyUSB0:9600/8N1",
         R"({"kind":"CommSerial","device":"/dev/ttyUSB0","baud_rate":9600})"},
        {"com://COM3", R"({"device":"COM3","baud_rate":115200})"},
        {"ntripsvr://s3cr3t@caster.invalid:2101/MOUNT/15",
         R"({"kind":"CommNtripSvr","authorization":"***","address":"caster.invalid:2101",
             "mount_point":"MOUNT","recv_timeout_secs":15,"timeout":"30s"})"},
        {"ntripsvr://pw@h:1/M", R"({"recv_timeout_secs":0})"},
        {"ntripsvr://pw@h:1/M/x/y", R"({"mount_point":"M","recv_timeout_secs":0})"},
        {"ntrip2svr://user:p@ss:w@h:2101/M2",
         R"({"kind":"CommNtripSvrV2","user":"user","password":"***","address":"h:2101",
             "mount_point":"M2"})"},
        {"ntrip2svr://h:2101/M2", R"({"user":"","password":"","address":"h:2101"})"},
        {"ntripclt://u@x:p:w@h:2101/MP",
         R"({"kind":"CommNtripClient","scheme":"ntripclt://","user":"u@x","password":"***",
             "address":"h:2101","mount_point":"MP","position_kind":"none",
             "trim_ntrip_shake":0})"},
        {"ntripclt://h:2101/MP/" + gga,
         R"({"user":"","password":"","position_kind":"gga",
             "origin":{"lng":121.25,"lat":31.5,"height":10.0}})"},
        {"ntripcltex://u:p@h:2101/MP/114.5,-30.25",
         R"({"scheme":"ntripcltex://","trim_ntrip_shake":1,"position_kind":"lnglat",
             "origin":{"lng":114.5,"lat":-30.25,"height":28.743}})"},
        {"ntripclt://h:1/MP//%7B%22useragent%22%3A%22a%2Fb%22%7D",
         R"({"conf_text":"{\"useragent\":\"a/b\"}","conf":{"useragent":"a/b","gen-speed":100.0}})"},
        {"filew://1/rec/$yyyy$$mm$$dd$.rtcm3",
         R"({"kind":"CommRawFileWriter","scheme":"filew://","utc":true,
             "file_template":"rec/$yyyy$$mm$$dd$.rtcm3"})"},
        {"filew://0/a/b.bin", R"({"utc":false,"file_template":"a/b.bin"})"},
        {"filew://2/a.bin", R"({"utc":false})"},
        {"filew://x/a.bin", R"({"utc":true})"},
        {"fileREW://0/a.bin", R"({"kind":"CommRawFileReWriter","scheme":"fileREW://",
                                  "utc":false})"},
        {"filewEx://%7B%22isutc%22%3A1%2C%22bufsize%22%3A65536%7D/x/y.bin",
         R"({"kind":"CommRawFileWriter","scheme":"filewEx://","utc":true,"bufsize":65536,
             "file_template":"x/y.bin"})"},
        {"filewEx://{}/y.bin", R"({"utc":false,"bufsize":0})"},
        {"tasksender://500/hex:0d0A/tcp://h:1",
         R"({"kind":"CommTaskSender","interval_ms":500,"payload_hex":true,"payload":"0D0A",
             "inner":{"kind":"CommTcpClient","address":"h:1"}})"},
        {"tasksender://x/a%2Fb+c%0D%0A/tcp://h:1/" + gga,
         R"({"interval_ms":1000,"payload_hex":false,"payload":"612F6220630D0A",
             "inner":{"gga":{"parsed":true}}})"},
        {"tasksender://1/100%/com://x", R"({"payload":"31303025"})"},
        {"nmeagetter://tcp://h:1",
         R"({"kind":"CommNMEAGetter","pack_size":1024,"inner":{"kind":"CommTcpClient"}})"},
        {"nmeagetter://nmeagetter://com://x:4800",
         R"({"inner":{"kind":"CommNMEAGetter","inner":{"kind":"CommSerial","baud_rate":4800}}})"},
    };
    // Collects the log lines that creation writes; none are checked here.
    testsupport::CaptureLoggerScope log;
    // Among the tasksender cases, a non-numeric interval falls back to 1000 ms and a "hex:"
    // payload is stored uppercase. A text payload is unescaped and shown in hex. A lone "%"
    // without two hex digits stays a literal byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto r = CreateCommFromCmdLine(c.cmd);
        ASSERT_FALSE(r.err) << r.err.Message();
        ExpectSubset(DescribeComm(r.value), ordered_json::parse(c.want));
    }
}

// Every error text is compared whole. Credentials in the command are masked in the error, and no
// line is returned.
TEST(CommSchemes, RejectionsInTheUsersWords) {
    struct Case {
        std::string cmd;
        std::string err;
    };
    // A tcp address without a port fails. ntripsvr needs both a password and a mount. An unknown
    // inner scheme surfaces its own error through tasksender. Hex payloads need an even count of
    // valid hex digits. RSA keys are unescaped and then base64-decoded, each failure naming its
    // step, with private keys masked. multichannel needs a JSON object whose "list" is an array.
    const Case cases[] = {
        {"tcp:/h:1", "非法的命令符"},
        {"nosuch://x", "[nosuch://] is not registed!"},
        {"tcp://h", "创建TcpClient失败: 命令参数(tcp://h)非法"},
        {"tcp://ab", "创建TcpClient失败: 命令参数(tcp://ab)非法"},
        {"ntripsvr://h:1/M", "创建(ntripsvr://h:1/M)I_COMM失败"},
        {"ntripsvr://pw@h:1", "创建(ntripsvr://***@h:1)I_COMM失败"},
        {"ntrip2svr://u:pw@h:1/M/x", "创建(ntrip2svr://u:***@h:1/M/x)I_COMM失败"},
        {"ntrip2svr://h:1", "创建(ntrip2svr://h:1)I_COMM失败"},
        {"ntripclt://h:1", "创建(ntripclt://h:1)I_COMM失败"},
        {"ntripcltex://u:pw@h:1", "非法的命令行参数(ntripcltex://u:***@h:1)"},
        {"filew://", "创建(filew://)I_COMM失败"},
        {"filew://1", "创建(filew://1)I_COMM失败"},
        {"fileREW://1", "创建(fileREW://1)I_COMM失败"},
        {"filewEx://{}", "创建(filewEx://{})I_COMM失败"},
        {"tasksender://1000/x", "创建(tasksender://1000/x)I_COMM失败"},
        {"tasksender://1000/x/nosuch://y", "[nosuch://] is not registed!"},
        {"tasksender://1000/hex:0g/tcp://h:1", "tasksender:hex载荷非法:0g"},
        {"tasksender://1000/hex:abc/tcp://h:1", "tasksender:hex载荷非法:abc"},
        {"nmeagetter://", "创建(nmeagetter://)I_COMM失败"},
        {"nmeagetter://tcp://ab", "创建TcpClient失败: 命令参数(tcp://ab)非法"},
        {"rsa-en-pub://", "缺少配置参数"},
        {"rsa-en-pub://key/1", "缺少配置参数(rsa-en-pub://key/1)"},
        {"rsa-de-pri://key/1", "缺少配置参数(rsa-de-pri://***/1)"},
        {"rsa-en-pub://key/1/nosuch://", "缺少INNERCOMM(nosuch://)"},
        {"rsa-en-pub://a b/1/tcp://h:1", "rsa(a b) key异常:illegal base64 data at input byte 1"},
        {"rsa-de-pri://a b/1/tcp://h:1", "rsa(***) key异常:illegal base64 data at input byte 1"},
        {"rsa-en-pub://%zz/1/tcp://h:1", "rsa(%zz) key异常:invalid URL escape \"%zz\""},
        {"rsa-en-pub://QUJD/1/tcp://h:1", "rsa(QUJD) key异常:not an RSA public key: unsupported"},
        {"multichannel://", "非法的[multichannel]配置:"},
        {"multichannel://[1]", "非法的[multichannel]配置:[1]"},
        {"multichannel://{\"list\":", "非法的[multichannel]配置:{\"list\":"},
        {"multichannel://{\"caption\":\"x\"}",
         "multichannel:配置非法, 缺少channel(list):{\"caption\":\"x\"}"},
        {"multichannel://{\"list\":{}}", "multichannel:配置非法, 缺少channel(list):{\"list\":{}}"},
    };
    testsupport::CaptureLoggerScope log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto r = CreateCommFromCmdLine(c.cmd);
        EXPECT_EQ(r.err.Message(), c.err);
        // A failed creation never hands back a partly built line.
        EXPECT_EQ(r.value, nullptr);
    }
}

// Creation through the registry directly, as another caller may do it.
TEST(CommSchemes, CreationFunctionsCheckTheirValues) {
    // Three argument lists: none, an empty string, and a value that is not a string.
    const std::vector<std::any> none;
    const std::vector<std::any> empty = {std::string()};
    const std::vector<std::any> number = {42};
    // These four schemes share the generic argument checks and their texts.
    for (const char* scheme : {"tcpsvr://", "com://", "ntripclt://", "multichannel://"}) {
        SCOPED_TRACE(scheme);
        EXPECT_EQ(CreateInstance(scheme, none).err.Message(), "至少要传入一个参数");
        EXPECT_EQ(CreateInstance(scheme, empty).err.Message(), "命令参数非法");
        EXPECT_EQ(CreateInstance(scheme, number).err.Message(), "命令参数非法");
    }
    EXPECT_EQ(CreateInstance("tcp://", none).err.Message(), "至少要传入一个参数");
    EXPECT_EQ(CreateInstance("tcp://", empty).err.Message(), "创建TcpClient失败: 命令参数为空");
    EXPECT_EQ(
        CreateInstance("tcp://", std::vector<std::any>{std::string("com://x:1")}).err.Message(),
        "创建TcpClient失败: 命令参数(com://x:1)非法");
    // The RSA layers without a command: a bare layer, no error; its Start says what is wrong.
    for (const char* scheme : {"rsa-en-pub://", "rsa-de-pri://"}) {
        SCOPED_TRACE(scheme);
        // Neither no arguments nor a non-string argument makes the RSA creators fail. Each gives a
        // layer with no inner line and no key.
        for (const auto* values : {&none, &number}) {
            auto r = CreateInstance(scheme, *values);
            ASSERT_FALSE(r.err);
            auto line = std::any_cast<std::shared_ptr<I_Comm>>(r.value);
            auto* layer = dynamic_cast<CommRSALayer*>(line.get());
            ASSERT_NE(layer, nullptr);
            EXPECT_EQ(layer->Inner(), nullptr);
            EXPECT_EQ(layer->GetSettings().Key, nullptr);
            // Start reports the problem as an error, which tests true.
            EXPECT_TRUE(line->Start());
        }
        // An empty string is still refused at creation.
        EXPECT_EQ(CreateInstance(scheme, empty).err.Message(), "命令参数非法");
    }
}

TEST(CommSchemes, ComWithABadBaudLogsAndUses115200) {
    struct Case {
        std::string cmd;
        std::string log;
    };
    const Case cases[] = {
        {"com://COM1:fast", "str to int erro:strconv.ParseInt: parsing \"fast\": invalid syntax"},
        {"com://COM1:", "str to int erro:strconv.ParseInt: parsing \"\": invalid syntax"},
        {"com://COM1:99999999999/x",
         "str to int erro:strconv.ParseInt: parsing \"99999999999\": value out of range"},
    };
    // A baud that does not parse, is empty or overflows is logged once in the strconv style and
    // replaced by 115200. The device before the ":" is kept and creation succeeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        // Each case gets a fresh capture, so it sees only its own log line.
        testsupport::CaptureLoggerScope log;
        auto r = CreateCommFromCmdLine(c.cmd);
        ASSERT_FALSE(r.err);
        auto* serial = dynamic_cast<CommSerial*>(r.value.get());
        ASSERT_NE(serial, nullptr);
        EXPECT_EQ(serial->GetSettings().Device, "COM1");
        EXPECT_EQ(serial->GetSettings().BaudRate, 115200);
        EXPECT_EQ(log->Texts(utils::LogCall::Errf), std::vector<std::string>{c.log});
    }
}

TEST(CommSchemes, TcpServerSaturatesAndRegistersItsMonitors) {
    // The same 8-bit saturation as above. The server also registers two monitors in the default
    // center under ids built from its object id.
    auto r = CreateCommFromCmdLine("tcpsvr://:5000/300/-300");
    ASSERT_FALSE(r.err);
    auto* svr = dynamic_cast<CommTcpSvr*>(r.value.get());
    ASSERT_NE(svr, nullptr);
    EXPECT_EQ(svr->GetSettings().MaxClients, 127);
    EXPECT_EQ(svr->GetSettings().KickSeconds, -128);
    const std::string io = std::to_string(svr->GetSettings().ObjectId) + "_task_io";
    EXPECT_EQ(svr->IoMonitorId(), io);
    auto& center = utils::DefaultMonitorCenter();
    ASSERT_NE(center.Get(io), nullptr);
    ASSERT_NE(center.Get(svr->SizeMonitorId()), nullptr);
    // The id is copied before the reset, because afterwards svr points into the destroyed line.
    const std::string size_id = svr->SizeMonitorId();
    // Releasing r.value destroys the server, and both monitors leave the center with it.
    r.value.reset();
    EXPECT_EQ(center.Get(io), nullptr);
    EXPECT_EQ(center.Get(size_id), nullptr);
}

TEST(CommSchemes, TcpOwningLinesTakeTheSharedConnectionNumber) {
    std::vector<uint32_t> ids;
    // Each of the five TCP-based schemes draws one number from the shared connection counter when
    // it is created.
    for (const char* cmd : {"tcp://h:1", "tcpsvr://:1", "ntripsvr://p@h:1/M", "ntrip2svr://h:1/M",
                            "ntripclt://h:1/M"}) {
        auto r = CreateCommFromCmdLine(cmd);
        ASSERT_FALSE(r.err) << cmd;
        ids.push_back(DescribeComm(r.value)["object_id"].get<uint32_t>());
    }
    const uint32_t next = dnet::NextConnObjectId();
    // The five ids are consecutive and end right below the value NextConnObjectId returns: a
    // result of 105 means ids 100 to 104.
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], next - ids.size() + i) << i;
}

TEST(CommSchemes, TaskSenderLogsTheUnescapedPayload) {
    testsupport::CaptureLoggerScope log;
    // The text payload is logged once, unescaped. The hex payload adds no info line, so the list
    // has a single entry.
    ASSERT_FALSE(CreateCommFromCmdLine("tasksender://100/GET+%2F%0D%0A/tcp://h:1").err);
    ASSERT_FALSE(CreateCommFromCmdLine("tasksender://100/hex:41/tcp://h:1").err);
    EXPECT_EQ(log->Texts(utils::LogCall::Infof),
              std::vector<std::string>{"tasksender:[GET /\r\n]"});
}

TEST(CommSchemes, NtripClientTurnsLngLatIntoTheBuiltInSentence) {
    testsupport::CaptureLoggerScope log;
    // Longitude 114.5 becomes 114 degrees 30 minutes ("11430.00000000"). Latitude 30.25 becomes 30
    // degrees 15 minutes ("3015.00000000").
    auto r = CreateCommFromCmdLine("ntripclt://u:secret@h:2101/MP/114.5,30.25");
    ASSERT_FALSE(r.err);
    auto* c = dynamic_cast<CommNtripClient*>(r.value.get());
    ASSERT_NE(c, nullptr);
    const auto& s = c->GetSettings();
    EXPECT_EQ(s.GGA.Type, "GNGGA");
    EXPECT_EQ(s.GGA.L, "11430.00000000");
    EXPECT_EQ(s.GGA.B, "3015.00000000");
    EXPECT_EQ(s.GGA.Height, "28.743");
    EXPECT_EQ(s.GGA.UTCStr.size(), 6u);
    // String() prefixes the object id in brackets and masks the password.
    EXPECT_EQ(c->String(), "[" + std::to_string(s.ObjectId) + "]u:***@h:2101/MP");
    const auto lines = log->Texts(utils::LogCall::Infof);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[[" + std::to_string(s.ObjectId) +
                            "]u:***@h:2101/MP]经纬度转换GGA:" + s.GGA.Encode());
    // No captured line of any level may contain the password.
    for (const auto& l : log->Lines()) EXPECT_EQ(l.text.find("secret"), std::string::npos);
}

TEST(CommSchemes, NtripClientWarnsAboutAPositionItCannotRead) {
    // Non-numbers, a longitude of 200, a GGA that does not parse and three numbers each give
    // exactly one warning, while creation still succeeds.
    for (const char* pos : {"x,y", "200,10", "$GPGGA,1*00", "1,2,3"}) {
        SCOPED_TRACE(pos);
        testsupport::CaptureLoggerScope log;
        auto r = CreateCommFromCmdLine(std::string("ntripclt://h:1/M/") + pos);
        ASSERT_FALSE(r.err);
        const auto warns = log->Texts(utils::LogCall::Warnf);
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_NE(warns[0].find("既不是GGA语句也不是经纬度"), std::string::npos);
    }
}

TEST(CommSchemes, MultiChannelKeepsTheValidChannels) {
    testsupport::CaptureLoggerScope log;
    // Of the four entries, the ntripsvr one lacks a mount and 3 is not an object. Both are dropped
    // with a warning and the other two are kept.
    auto r = CreateCommFromCmdLine(
        R"(multichannel://{"caption":"two","list":[{"cmdline":"tcp://h:1","caption":"first",)"
        R"("sn":7,"filterfirstrecv":0},{"cmdline":"ntripsvr://pw@h:1"},)"
        R"({"cmdline":"ntripclt://h:1/M/","cmdconf":"{\"useragent\":\"u a\"}"},3]})");
    ASSERT_FALSE(r.err) << r.err.Message();
    auto* m = dynamic_cast<CommMultiChannel*>(r.value.get());
    ASSERT_NE(m, nullptr);
    const auto& chs = m->GetSettings().Channels;
    ASSERT_EQ(chs.size(), 2u);
    EXPECT_EQ(m->GetSettings().Caption, "two");
    // Values given in the entry win over the defaults.
    EXPECT_EQ(chs[0].Sn, 7);
    EXPECT_EQ(chs[0].Caption, "first");
    EXPECT_EQ(chs[0].FilterFirstRecv, 0);
    // The kept ntripclt entry sat at list index 2, which becomes its Sn. Its caption is that
    // number padded to two digits, and its first-receive filter defaults to 1.
    EXPECT_EQ(chs[1].Sn, 2);
    EXPECT_EQ(chs[1].Caption, "02");
    EXPECT_EQ(chs[1].FilterFirstRecv, 1);
    auto* clt = dynamic_cast<CommNtripClient*>(chs[1].Line.get());
    ASSERT_NE(clt, nullptr);
    // The entry's cmdconf text reaches the channel's line as its conf.
    EXPECT_EQ(clt->GetSettings().Conf.UserAgent, "u a");
    EXPECT_EQ(log->Texts(utils::LogCall::Infof),
              (std::vector<std::string>{"添加Channel[7][first]", "添加Channel[2][02]"}));
    EXPECT_EQ(log->Texts(utils::LogCall::Warnf),
              (std::vector<std::string>{"channel配置[{\"cmdline\":\"ntripsvr://***@h:1\"}]非法:"
                                        "创建(ntripsvr://***@h:1)I_COMM失败",
                                        "channel配置[3]非法:channel不是JSON对象"}));
}

TEST(CommSchemes, RsaLayersReadTheirKeys) {
    // A fresh key pair made for this test.
    const auto keys = testing::MakeRsaKeyPair();
    testsupport::CaptureLoggerScope log;
    struct Case {
        std::string cmd;
        std::string err;  // "" = created
    };
    // Base64 keys can hold "+" and "/", so both are escaped before going into a command.
    const std::string pub = QueryEscape(keys.pub_b64);
    const std::string priv = QueryEscape(keys.priv_b64);
    // Public key for the encrypting layer, private for the decrypting one. A public key given to
    // the decrypting layer is refused.
    const Case cases[] = {
        {"rsa-en-pub://" + pub + "/3/tcp://h:1", ""},
        {"rsa-de-pri://" + priv + "/x/tcp://h:1", ""},
        {"rsa-de-pri://" + pub + "/0/tcp://h:1",
         "rsa(***) key异常:not an RSA private key: unsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd.substr(0, 20));
        auto r = CreateCommFromCmdLine(c.cmd);
        EXPECT_EQ(r.err.Message(), c.err);
        if (!c.err.empty()) continue;
        auto* layer = dynamic_cast<CommRSALayer*>(r.value.get());
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->GetSettings().KeyBits, keys.bits);
        EXPECT_NE(layer->GetSettings().Key, nullptr);
        EXPECT_NE(dynamic_cast<CommTcpClient*>(layer->Inner().get()), nullptr);
    }
    auto pubLayer = CreateCommFromCmdLine(cases[0].cmd);
    // The flag path part "3" gives 3 and "x" gives 0. The private key is shown only as "***".
    EXPECT_EQ(DescribeComm(pubLayer.value)["flag"], 3);
    auto priLayer = CreateCommFromCmdLine(cases[1].cmd);
    EXPECT_EQ(DescribeComm(priLayer.value)["flag"], 0);
    EXPECT_EQ(DescribeComm(priLayer.value)["key"], "***");

    // "/" escaped but "+" left as it is: unescaping turns every "+" into a blank.
    auto slashOnly = [](std::string s) {
        // The replacement leaves no "/" at p, so searching again from p finds the next one.
        for (size_t p = s.find('/'); p != std::string::npos; p = s.find('/', p)) {
            s.replace(p, 1, "%2F");
        }
        return s;
    };
    const std::string rawPub = slashOnly(keys.pub_b64);
    auto bad = CreateCommFromCmdLine("rsa-en-pub://" + rawPub + "/0/tcp://h:1");
    // The public key is shown in the error. The failing byte index is where the first "+" sits in
    // the key, because that "+" was unescaped into a blank.
    EXPECT_EQ(bad.err.Message(), "rsa(" + ShowCmdLine(rawPub) +
                                     ") key异常:illegal base64 data at input byte " +
                                     std::to_string(keys.pub_b64.find('+')));
    const std::string rawPriv = slashOnly(keys.priv_b64);
    auto badPriv = CreateCommFromCmdLine("rsa-de-pri://" + rawPriv + "/0/tcp://h:1");
    EXPECT_EQ(badPriv.err.Message().rfind("rsa(***) key异常:", 0), 0u) << badPriv.err.Message();
    // No part of the private key text may leak into the error.
    EXPECT_EQ(badPriv.err.Message().find(keys.priv_b64.substr(0, 40)), std::string::npos);
}

TEST(CommSchemes, LinesThatCannotWorkYetSaySo) {
    // A kind that does not override the working answers for itself.
    struct Bare final : CommLine {
        Bare() : CommLine("bare://") {}
        const char* Kind() const override { return "CommBare"; }
    };
    testsupport::CaptureLoggerScope log;
    auto line = std::make_shared<Bare>();
    const auto err = line->Start();
    EXPECT_EQ(err.Message(), "CommBare(bare://)不能启动: 这种线路的收发尚未实现");
    const uint8_t data[] = {1, 2, 3};
    // Sent twice, yet the warning below must appear only once.
    EXPECT_LT(line->Send(data), 0);
    EXPECT_LT(line->Send(data), 0);
    EXPECT_EQ(line->LastErr().Message(), "CommBare(bare://)不能发送: 这种线路的收发尚未实现");
    // Said once, not per send.
    EXPECT_EQ(log->Texts(utils::LogCall::Warnf),
              std::vector<std::string>{"CommBare(bare://)不能发送: 这种线路的收发尚未实现"});
    line->Stop();
}

TEST(CommSchemes, ListenersAreAddedAndRemoved) {
    struct L : I_CommListener {
        void OnConnect(I_Comm*) override {}
        void OnDisconnect(I_Comm*) override {}
        // The listener's handlers are empty; only the count matters.
        void OnReceive(I_Comm*, std::span<const uint8_t>) override {}
    };
    auto r = CreateCommFromCmdLine("com://x");
    auto* line = dynamic_cast<CommLine*>(r.value.get());
    auto a = std::make_shared<L>(), b = std::make_shared<L>();
    line->AddListener(a);
    line->AddListener(b);
    // A null listener is ignored.
    line->AddListener(nullptr);
    EXPECT_EQ(line->ListenerCount(), 2u);
    line->RemoveListener(a);
    // Removing a listener already removed changes nothing.
    line->RemoveListener(a);
    EXPECT_EQ(line->ListenerCount(), 1u);
}

}  // namespace
}  // namespace gnssio
