/*
 * Tests how log.xml text becomes writers. strToNumSuffix parses size values. ParseXmlLoggerConfig
 * turns XML into a list of filters with their raw texts. SafeLoggerLoadXmlConfiguration reads the
 * file, parses it and adds one writer per usable filter. File-level failures come back as the
 * returned error. Problems with a single filter are printed to standard error while loading
 * continues. LevelFromConfigName maps level names to the numbers the writers store.
 */
#include "proj/log_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/log_files.hpp"
#include "utils/log/async/safe_logger.hpp"
#include "utils/log/async/type_file_writer.hpp"
#include "utils/log/console_writer.hpp"

namespace proj {
namespace {

namespace fs = std::filesystem;
using testsupport::WriteFile;

// One trailing k, m or g (either case) multiplies by base, base² or base³, and the rest must be a
// plain signed integer. "2G" with base 1024 gives 2·1024³ = 2147483648. The error quotes the
// digits without the suffix ("1.5" for "1.5M"), but quotes the whole text when the last letter is
// not a suffix ("10T").
TEST(StrToNumSuffixTest, Values) {
    struct Case {
        std::string text;
        int64_t want;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"10M", 10LL * 1024 * 1024, ""},
        {"512k", 512 * 1024, ""},
        {"2G", 2LL * 1024 * 1024 * 1024, ""},
        {"3g", 3LL * 1024 * 1024 * 1024, ""},
        {"7", 7, ""},
        {"-3K", -3 * 1024, ""},
        {"+4m", 4 * 1024 * 1024, ""},
        {"K", 0, "strconv.Atoi: parsing \"K\": invalid syntax"},
        {"1.5M", 0, "strconv.Atoi: parsing \"1.5\": invalid syntax"},
        {"", 0, "strconv.Atoi: parsing \"\": invalid syntax"},
        {" 5", 0, "strconv.Atoi: parsing \" 5\": invalid syntax"},
        {"10T", 0, "strconv.Atoi: parsing \"10T\": invalid syntax"},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(), ""},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min(), ""},
        {"9223372036854775808", std::numeric_limits<int64_t>::max(),
         "strconv.Atoi: parsing \"9223372036854775808\": value out of range"},
        // A product beyond the range saturates instead of wrapping round.
        {"9223372036854775807K", std::numeric_limits<int64_t>::max(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The result carries both a value and an error. Out-of-range text still yields the int64
        // maximum alongside its error.
        const auto r = strToNumSuffix(c.text, 1024);
        EXPECT_EQ(r.value, c.want);
        EXPECT_EQ(r.err.Message(), c.err);
    }
    // The base is the caller's choice, so "3k" is 3 × 1000 here.
    EXPECT_EQ(strToNumSuffix("3k", 1000).value, 3000);
}

// The root element's name is ignored and only filter children are read. Texts are kept as written,
// with surrounding spaces and newlines, once entities and CDATA are decoded. When a child element
// repeats, the last one wins. Unknown elements are skipped. Each property is kept in document
// order, duplicates included.
TEST(ParseXmlLoggerConfigTest, ReadsFiltersInDocumentOrder) {
    const auto cfg = ParseXmlLoggerConfig(R"(<?xml version="1.0"?>
<anyroot>
  <filter enabled="False">
    <tag>stdout</tag>
    <type>console</type>
    <level>INFO </level>
    <property name="format"> [%D] %M&amp;x
</property>
  </filter>
  <other/>
  <filter>
    <type>file</type><type>console</type>
    <levelmatch>EQ</levelmatch>
    <property name="filename"><![CDATA[log/a.log]]></property>
    <property name="maxsize">	10k</property>
    <unknown>x</unknown>
  </filter>
</anyroot>)");
    ASSERT_FALSE(cfg.err) << cfg.err.Message();
    ASSERT_EQ(cfg.value.Filter.size(), 2u);
    const auto& a = cfg.value.Filter[0];
    EXPECT_EQ(a.Enabled, "False");
    EXPECT_EQ(a.Tag, "stdout");
    EXPECT_EQ(a.Type, "console");
    EXPECT_EQ(a.Level, "INFO ");
    ASSERT_EQ(a.Property.size(), 1u);
    EXPECT_EQ(a.Property[0].Name, "format");
    EXPECT_EQ(a.Property[0].Value, " [%D] %M&x\n");
    const auto& b = cfg.value.Filter[1];
    EXPECT_EQ(b.Enabled, "");
    EXPECT_EQ(b.Type, "console");  // the last of several counts
    EXPECT_EQ(b.LevelOp, "EQ");
    EXPECT_EQ(b.Level, "");
    ASSERT_EQ(b.Property.size(), 2u);
    EXPECT_EQ(b.Property[0].Value, "log/a.log");
    EXPECT_EQ(b.Property[1].Value, "\t10k");

    // An unclosed element, an empty string and non-XML text all give an error rather than a
    // partial config.
    EXPECT_TRUE(ParseXmlLoggerConfig("<a><filter></a>").err);
    EXPECT_TRUE(ParseXmlLoggerConfig("").err);
    EXPECT_TRUE(ParseXmlLoggerConfig("not xml").err);
}

class LoaderTest : public testsupport::ScratchDirTest {
protected:
    LoaderTest() : ScratchDirTest("log_config_") {}
};

// Unreadable, unopenable or unparsable files come back as one message ending in "\n". Nothing is
// printed, and the logger gains no writers.
TEST_F(LoaderTest, FileErrorsAreReturnedNotPrinted) {
    auto lg = utils::NewSafeLogger(1024);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SafeLoggerLoadXmlConfiguration(*lg, "missing.xml").Message(),
              "LoadConfiguration: Error: Could not open \"missing.xml\" for reading: open "
              "missing.xml: No such file or directory\n");
    fs::create_directories("adir.xml");
    EXPECT_EQ(SafeLoggerLoadXmlConfiguration(*lg, "adir.xml").Message(),
              "LoadConfiguration: Error: Could not read \"adir.xml\": read adir.xml: Is a "
              "directory\n");
    WriteFile("bad.xml", "<logging><filter></logging>");
    const std::string parse = SafeLoggerLoadXmlConfiguration(*lg, "bad.xml").Message();
    EXPECT_EQ(parse.rfind("LoadConfiguration: Error: Could not parse XML configuration in "
                          "\"bad.xml\": ",
                          0),
              0u)
        << parse;
    EXPECT_EQ(parse.back(), '\n');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lg->Writers().empty());
    lg->Close();
}

// Only enabled="false" drops a filter silently; "False" still yields a writer (c1). Each problem
// filter prints its own line, in document order. The loader still returns no error. Three filters
// survive: the second, the fifth and the last.
TEST_F(LoaderTest, FiltersBecomeWritersWithMessagesForTheBadOnes) {
    WriteFile("log.xml", R"(<logging>
  <filter enabled="false"><type>console</type><level>INFO</level></filter>
  <filter enabled="False"><type>console</type><level>WARNING</level>
    <levelmatch>LT</levelmatch><property name="format">%M</property>
    <property name="colour">red</property></filter>
  <filter><type>file</type><level>INFO </level><property name="maxsize">1k</property></filter>
  <filter><type>syslog</type><level>INFO</level></filter>
  <filter><type>file</type><level>CRITICAL</level><levelmatch>EQ</levelmatch>
    <property name="filename"> out/a.log
</property><property name="maxsize">10k</property><property name="cachesize">2k</property>
    <property name="maxsize">3k</property><property name="format">[%L] %M</property>
    <property name="rotate">x</property></filter>
  <filter><type>console</type><level></level><levelmatch>GE</levelmatch></filter>
</logging>)");
    auto lg = utils::NewSafeLogger(1024);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SafeLoggerLoadXmlConfiguration(*lg, "log.xml"), utils::Error());
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "LoadConfiguration: Warning: Unknown property \"colour\" for console filter in log.xml\n"
        "LoadConfiguration: Error: Required child <level> for filter has unknown value in "
        "log.xml: INFO \n"
        "LoadConfiguration: Error: Required property \"filename\" for file filter missing in "
        "log.xml\n"
        "LoadConfiguration: Error: Could not load XML configuration in log.xml: unknown filter "
        "type \"syslog\"\n"
        "LoadConfiguration: Warning: Unknown property \"rotate\" for file filter in log.xml\n"
        "LoadConfiguration: Error: Required child <level> for filter has unknown value in "
        "log.xml: \n");

    // Writers keep the order of their filters. Level 5 is WARNING and LevelOp 3 comes from LT.
    const auto writers = lg->Writers();
    ASSERT_EQ(writers.size(), 3u);
    auto c1 = std::dynamic_pointer_cast<utils::LoggerConsoleWriter>(writers[0]);
    ASSERT_TRUE(c1);
    EXPECT_EQ(c1->Format(), "%M\r\n");
    EXPECT_EQ(c1->Level(), 5);
    EXPECT_EQ(c1->LevelOp(), 3);
    auto f = std::dynamic_pointer_cast<utils::LoggerTypeFileWriter>(writers[1]);
    ASSERT_TRUE(f);
    const auto s = f->GetSettings();
    // The filename text " out/a.log\n" is trimmed and then split at the extension.
    EXPECT_EQ(s.filenamefmt, "out/a");
    EXPECT_EQ(s.fileext, ".log");
    EXPECT_EQ(s.format, "[%L] %M\r\n");
    EXPECT_EQ(s.max_file_size, 3 * 1024);  // a later property overrides an earlier one
    EXPECT_EQ(s.cache_size, 2 * 1024);
    EXPECT_EQ(s.logLvl, 6);
    EXPECT_EQ(s.logLvlOp, 1);
    auto c2 = std::dynamic_pointer_cast<utils::LoggerConsoleWriter>(writers[2]);
    ASSERT_TRUE(c2);
    // A console filter with no format gets this default. An empty level still gives a writer, at
    // INFO, after the error line printed above.
    EXPECT_EQ(c2->Format(), "[%d %t] [%L] %M (%s)\r\n");
    EXPECT_EQ(c2->Level(), 4);  // unknown level text: INFO
    EXPECT_EQ(c2->LevelOp(), 2);
    lg->Close();
}

// Matching is exact and case-sensitive, so "info" and "" give -1. ERROR and CRITICAL share level
// 6.
TEST(LevelFromConfigNameTest, Names) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"FINEST", 0},  {"FINE", 1},  {"DEBUG", 2},    {"TRACE", 3}, {"INFO", 4},
        {"WARNING", 5}, {"ERROR", 6}, {"CRITICAL", 6}, {"info", -1}, {"", -1},
    };
    for (const auto& [name, lv] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LevelFromConfigName(name), lv);
    }
}

}  // namespace
}  // namespace proj
