// The registry, the creation path, escaping of the configuration, masking of shown commands and
// the bound on nesting.
#include "gnssio/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gnssio/describe.hpp"
#include "gnssio/lines.hpp"
#include "support/capture_logger.hpp"

namespace gnssio {
namespace {

// The default factory lists its schemes in the order they were registered before main runs. Adding
// a scheme changes this list.
TEST(CommRegistry, SixteenSchemesRegisteredBeforeMainInOrder) {
    EXPECT_EQ(
        DefaultCreateFactory().Names(),
        (std::vector<std::string>{"tcp://", "tcpsvr://", "tcpsvr2://", "com://", "ntripsvr://",
                                  "ntrip2svr://", "ntripclt://", "ntripcltex://", "filew://",
                                  "filewEx://", "fileREW://", "tasksender://", "rsa-en-pub://",
                                  "rsa-de-pri://", "nmeagetter://", "multichannel://"}));
}

TEST(CommRegistry, RegisteringTwiceKeepsTheFirstFunction) {
    CreateFactory f;
    // The two creators differ only in the int they return, so the created value shows which one
    // was kept.
    auto first = [](std::span<const std::any>) -> utils::Result<std::any> { return {1, {}}; };
    auto second = [](std::span<const std::any>) -> utils::Result<std::any> { return {2, {}}; };
    EXPECT_FALSE(f.RegisterCreate("x://", first));
    ::testing::internal::CaptureStderr();
    // A duplicate name is refused with an error and a stderr line, and the stored function stays
    // the first one.
    const auto err = f.RegisterCreate("x://", second);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "x:// is registed\n");
    EXPECT_EQ(err.Message(), "x:// is registed!");
    auto r = f.CreateInstance("x://", {});
    EXPECT_EQ(std::any_cast<int>(r.value), 1);
    EXPECT_EQ(f.CreateInstance("y://", {}).err.Message(), "[y://] is not registed!");
    // The process-wide RegisterCreate refuses an already registered built-in scheme the same way.
    // Only the start of the message is checked.
    EXPECT_EQ(RegisterCreate("tcp://", second).Message().find("tcp:// is registed!"), 0u);
}

TEST(CommRegistry, AnInstanceThatIsNoLineFails) {
    // These test schemes go into the process-wide factory and stay registered for the rest of the
    // run.
    ASSERT_FALSE(RegisterCreate("test-int://", [](std::span<const std::any>) {
        return utils::Result<std::any>{42, {}};
    }));
    ASSERT_FALSE(RegisterCreate(
        "test-none://", [](std::span<const std::any>) { return utils::Result<std::any>{}; }));
    // A creator that returns an int instead of a line counts as a creation failure.
    EXPECT_EQ(CreateCommFromCmdLine("test-int://a").err.Message(), "创建(test-int://a)I_COMM失败");
    // Nothing and no error is a failure too, not an empty success.
    EXPECT_EQ(CreateCommFromCmdLine("test-none://a").err.Message(),
              "创建(test-none://a)I_COMM失败");
    // An empty command and one without "://" both fail with the illegal-command text.
    EXPECT_EQ(CreateCommFromCmdLine("").err.Message(), "非法的命令符");
    EXPECT_EQ(CreateCommFromCmdLine("a:/b").err.Message(), "非法的命令符");
}

TEST(CommRegistry, ConfigurationIsEscapedAsAQueryComponent) {
    // "~", "-", "." and "_" pass through, a blank becomes "+", and every other byte becomes
    // uppercase %XX. So the two-byte UTF-8 "é" gives two escapes.
    EXPECT_EQ(QueryEscape("a b/c~d-e.f_g+h%\"{}é"), "a+b%2Fc~d-e.f_g%2Bh%25%22%7B%7D%C3%A9");
    // Built with an explicit length so the NUL byte is part of the input.
    EXPECT_EQ(QueryEscape(std::string("\0\xff", 2)), "%00%FF");
    // The escaped text is what the scheme receives: "filewEx://" reads it back.
    auto r = CreateCommFromCmdLineAndConf("tasksender://100/x/filewEx://a", "b c/d~e");
    ASSERT_FALSE(r.err);
    auto inner = DescribeComm(r.value)["inner"];
    // The filewEx layer keeps the escaped conf text unchanged as its file template.
    EXPECT_EQ(inner["file_template"], "b+c%2Fd~e");
    auto c = CreateCommFromCmdLineAndConf("ntripclt://h:1/M/", R"({"useragent":"x y/z~"})");
    ASSERT_FALSE(c.err);
    // ntripclt reads its conf as JSON, so the user agent arrives with its blank, slash and tilde
    // restored.
    EXPECT_EQ(dynamic_cast<CommNtripClient*>(c.value.get())->GetSettings().Conf.UserAgent,
              "x y/z~");
    // An empty conf leaves the command as it is, so the baud rate comes from the command alone.
    auto same = CreateCommFromCmdLineAndConf("com://x:9600", "");
    EXPECT_EQ(DescribeComm(same.value)["baud_rate"], 9600);
}

TEST(CommRegistry, ShownCommandsHideSecrets) {
    struct Case {
        std::string in, out;
    };
    // Masking follows where credentials sit. ntripsvr masks what lies before the last "@".
    // ntrip2svr and ntripclt keep the user up to the first ":" and mask the rest. An "@" later in
    // the path is left alone, and an empty password stays empty. rsa-de-pri hides its private key
    // while rsa-en-pub shows its public one. Commands inside a multichannel JSON list are masked
    // too.
    const Case cases[] = {
        {"ntripsvr://pw@h:1/M", "ntripsvr://***@h:1/M"},
        {"ntrip2svr://u:p:w@x@h:1/M", "ntrip2svr://u:***@h:1/M"},
        {"ntrip2svr://u@h:1/M", "ntrip2svr://u@h:1/M"},
        {"ntripclt://u:p@h:1/M/pos/c@d:e", "ntripclt://u:***@h:1/M/pos/c@d:e"},
        {"ntripcltex://u:@h:1/M", "ntripcltex://u:@h:1/M"},
        {"rsa-de-pri://KEY/0/ntripsvr://pw@h:1/M", "rsa-de-pri://***/0/ntripsvr://***@h:1/M"},
        {"rsa-en-pub://KEY/0/tcp://h:1", "rsa-en-pub://KEY/0/tcp://h:1"},
        {R"({"list":[{"cmdline":"ntripclt://u:p@h:1/M"},{"cmdline":"ntripsvr://pw@h"}]})",
         R"({"list":[{"cmdline":"ntripclt://u:***@h:1/M"},{"cmdline":"ntripsvr://***@h"}]})"},
        {"tcp://h:1", "tcp://h:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ShowCmdLine(c.in), c.out);
    }
    // 6 bytes of scheme, 300 of "x" and 3 for the UTF-8 "中" make 309 bytes. The shown text keeps
    // the first 256 bytes and appends the total byte count.
    const std::string longCmd = "tcp://" + std::string(300, 'x') + "中";
    const std::string shown = ShowCmdLine(longCmd);
    EXPECT_EQ(shown, longCmd.substr(0, 256) + "...(共309字节)");
}

// Repeats the layer depth times in front of the inner command. The reserve keeps 10000 repetitions
// from reallocating.
std::string Nested(const std::string& layer, int depth, const std::string& inner) {
    std::string s;
    s.reserve(layer.size() * static_cast<size_t>(depth) + inner.size());
    for (int i = 0; i < depth; ++i) s += layer;
    return s + inner;
}

TEST(CommRegistry, NestingIsBounded) {
    testsupport::CaptureLoggerScope log;
    // Each layer wraps exactly one inner command, so the nesting depth equals the number of
    // repetitions.
    for (const std::string layer : {"tasksender://1/x/", "nmeagetter://", "rsa-en-pub://k/0/"}) {
        SCOPED_TRACE(layer);
        // 10 000 levels end with the nesting error, not with an exhausted stack.
        auto deep = CreateCommFromCmdLine(Nested(layer, 10000, "tcp://h:1"));
        EXPECT_EQ(deep.err.Message(), "命令嵌套超过16层");
        if (layer.rfind("rsa", 0) == 0) continue;  // the key "k" is no key
        // The deepest accepted: the outermost and 15 layers below it, then the last line.
        auto ok = CreateCommFromCmdLine(Nested(layer, kMaxCommNesting - 1, "tcp://h:1"));
        EXPECT_FALSE(ok.err) << ok.err.Message();
        // One layer more than the accepted depth passes the bound and gets the nesting error.
        auto over = CreateCommFromCmdLine(Nested(layer, kMaxCommNesting, "tcp://h:1"));
        EXPECT_EQ(over.err.Message(), "命令嵌套超过16层");
    }
    // Channels nesting channels (each level's text escaped again, so the text doubles per
    // level): the level past the bound fails to create its one channel and says why.
    std::string mc = "tcp://h:1";
    // Each pass wraps the previous text in a one-channel list, giving kMaxCommNesting + 2 levels
    // below the outer command.
    for (int i = 0; i < kMaxCommNesting + 2; ++i) {
        nlohmann::json j = {{"list", {{{"cmdline", "multichannel://" + mc}}}}};
        mc = j.dump();
    }
    // The outer command still succeeds. The over-deep channel is dropped with a warning, like any
    // invalid channel.
    auto r = CreateCommFromCmdLine("multichannel://" + mc);
    EXPECT_FALSE(r.err) << r.err.Message();
    bool depthWarned = false;
    for (const auto& w : log->Texts(utils::LogCall::Warnf)) {
        depthWarned |= w.find("命令嵌套超过16层") != std::string::npos;
    }
    EXPECT_TRUE(depthWarned);
}

TEST(CommRegistry, DeepJsonIsRefusedBeforeItIsBuilt) {
    // 100000 nested arrays must end in a configuration error rather than an exhausted stack.
    const std::string deep =
        "{\"list\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto r = CreateCommFromCmdLine("multichannel://" + deep);
    // Only the start of the message is checked.
    EXPECT_EQ(r.err.Message().rfind("非法的[multichannel]配置:{\"list\":[[[[", 0), 0u);
}

TEST(CommRegistry, TenThousandChannels) {
    testsupport::CaptureLoggerScope log;
    nlohmann::json list = nlohmann::json::array();
    // Ten thousand serial channels, each with its own device name.
    for (int i = 0; i < 10000; ++i) list.push_back({{"cmdline", "com://ttyS" + std::to_string(i)}});
    auto r = CreateCommFromCmdLine("multichannel://" + nlohmann::json{{"list", list}}.dump());
    ASSERT_FALSE(r.err);
    const auto& chs = dynamic_cast<CommMultiChannel*>(r.value.get())->GetSettings().Channels;
    ASSERT_EQ(chs.size(), 10000u);
    // A channel with no caption is named after its position, padded to two digits: index 7 gives
    // "07", while index 9999 stays "9999".
    EXPECT_EQ(chs[9999].Caption, "9999");
    EXPECT_EQ(chs[7].Caption, "07");
}

}  // namespace
}  // namespace gnssio
