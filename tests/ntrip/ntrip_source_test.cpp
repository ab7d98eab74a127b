#include "ntrip/ntrip_source.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "gis/nmea.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/time.hpp"

namespace {

struct Fields {
    std::string User, Pass, Addr, MountPoint, NMEA, Conf;
};

TEST(ParseNtripClientConnectString, Table) {
    struct Case {
        int line;
        std::string in;
        Fields want;
    };
    const Case cases[] = {
        {__LINE__,
         "user:pass@127.0.0.1:2101/MOUNT/$GPGGA,1*00/a%2Fb+c",
         {"user", "pass", "127.0.0.1:2101", "MOUNT", "$GPGGA,1*00", "a/b c"}},
        {__LINE__,
         "ntripclt://user:pass@127.0.0.1:2101/MOUNT/$GPGGA,1*00/a%2Fb+c",
         {"user", "pass", "127.0.0.1:2101", "MOUNT", "$GPGGA,1*00", "a/b c"}},
        {__LINE__, "127.0.0.1:2101/MOUNT", {"", "", "127.0.0.1:2101", "MOUNT", "", ""}},
        {__LINE__, "u@host/M", {"u", "", "host", "M", "", ""}},
        {__LINE__, "a@b:c:d@host:1/M", {"a@b", "c:d", "host:1", "M", "", ""}},
        {__LINE__, "us@er:p@ss@host:1/M", {"us@er", "p@ss", "host:1", "M", "", ""}},
        {__LINE__, "u:pa:ss@host:1/M", {"u", "pa:ss", "host:1", "M", "", ""}},
        {__LINE__, ":@host:1/M", {"", "", "host:1", "M", "", ""}},
        {__LINE__, "host:1/M/gga/x/y/z%2F", {"", "", "host:1", "M", "gga", "x/y/z/"}},
        {__LINE__, "host:1/M/gga/100%", {"", "", "host:1", "M", "gga", ""}},
        {__LINE__, "host:1/M/gga/%zz", {"", "", "host:1", "M", "gga", ""}},
        {__LINE__, "host:1/M//", {"", "", "host:1", "M", "", ""}},
        {__LINE__, "host:1/", {"", "", "host:1", "", "", ""}},
        {__LINE__, "host:1", {"", "", "", "", "", ""}},
        {__LINE__, "", {"", "", "", "", "", ""}},
        {__LINE__, "ntripclt://", {"", "", "", "", "", ""}},
        // Only a text longer than 10 characters loses the prefix.
        {__LINE__, "ntripclt:/", {"", "", "ntripclt:", "", "", ""}},
        {__LINE__, "ntripclt://h/M", {"", "", "h", "M", "", ""}},
        {__LINE__, "NTRIPCLT://h/M", {"", "", "NTRIPCLT:", "", "h", "M"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto r = gnss::ParseNtripClientConnectString(c.in);
        EXPECT_EQ(r.User, c.want.User);
        EXPECT_EQ(r.Pass, c.want.Pass);
        EXPECT_EQ(r.Addr, c.want.Addr);
        EXPECT_EQ(r.MountPoint, c.want.MountPoint);
        EXPECT_EQ(r.NMEA, c.want.NMEA);
        EXPECT_EQ(r.Conf, c.want.Conf);
    }
}

std::string withChecksum(const std::string& body) {
    unsigned c = 0;
    for (unsigned char ch : body) c ^= ch;
    return utils::Sprintf("$%s*%02X", body, c);
}

bool checksumOk(const std::string& s) {
    gis::NMEA n;
    return n.ParseText(s) == 0 && n.IsOK;
}

// Runs f at a moment when the UTC second does not change around it; returns that second's
// hhmmss text.
template <class F>
std::string atStableSecond(F&& f) {
    for (;;) {
        const auto a = utils::Time::NowUTC().Broken();
        f();
        const auto b = utils::Time::NowUTC().Broken();
        if (a.second == b.second) return utils::Sprintf("%02d%02d%02d", a.hour, a.minute, a.second);
    }
}

TEST(MakeNowNMEA, TemplatePositionWithCurrentTimeAndAge) {
    gnss::NtripClientConnectString s;
    s.NMEA =
        withChecksum("GPGGA,000001,3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,,0000");
    std::string got;
    const std::string now = atStableSecond([&] { got = s.MakeNowNMEA(); });
    EXPECT_EQ(got,
              withChecksum("GPGGA," + now +
                           ",3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,2.0,0000"));
    EXPECT_TRUE(checksumOk(got));
    // The template itself is never changed.
    EXPECT_EQ(s.NMEA.substr(0, 14), "$GPGGA,000001,");
}

TEST(MakeNowNMEA, TemplateChecksumIsIgnored) {
    gnss::NtripClientConnectString s;
    s.NMEA = "$GPGGA,1,2,3,4,5,6,7,8,9,10,11,12,13,14*ZZ";
    std::string got;
    const std::string now = atStableSecond([&] { got = s.MakeNowNMEA(); });
    EXPECT_EQ(got, withChecksum("GPGGA," + now + ",2,3,4,5,6,7,8,9,10,11,12,2.0,14"));
}

TEST(MakeNowNMEA, MissingOrMalformedTemplate) {
    for (const std::string tmpl : {"", "GPGGA", "$GPGGA,1,2*00"}) {
        SCOPED_TRACE(tmpl);
        gnss::NtripClientConnectString s;
        s.NMEA = tmpl;
        std::string got;
        const std::string now = atStableSecond([&] { got = s.MakeNowNMEA(); });
        EXPECT_EQ(got, withChecksum("," + now + ",,,,,,,,,,,,2.0,"));
        EXPECT_TRUE(checksumOk(got));
    }
}

TEST(MakeNowNMEA, TwoCallsDifferOnlyInTimeAndChecksum) {
    gnss::NtripClientConnectString s;
    s.NMEA = withChecksum("GPGGA,000001,3130.0,N,12115.0,E,1,08,1.0,10.0,M,0.0,M,,0000");
    const std::string a = s.MakeNowNMEA();
    const std::string b = s.MakeNowNMEA();
    const std::regex timeAndSum(R"(^\$GPGGA,\d{6}(,.*)\*[0-9A-F]{2}$)");
    std::smatch ma, mb;
    ASSERT_TRUE(std::regex_match(a, ma, timeAndSum)) << a;
    ASSERT_TRUE(std::regex_match(b, mb, timeAndSum)) << b;
    EXPECT_EQ(ma[1].str(), mb[1].str());
}

}  // namespace

TEST(MaskNtripSourcePassword, HidesOnlyThePassword) {
    struct Case {
        int line;
        std::string in, out;
    };
    const Case cases[] = {
        {__LINE__, "u:secret@host:2101/M/$GPGGA,1", "u:***@host:2101/M/$GPGGA,1"},
        {__LINE__, "ntripclt://u:p:q@host:2101/M", "ntripclt://u:***@host:2101/M"},
        {__LINE__, "u@x:p@ss@host:2101/M", "u@x:***@host:2101/M"},
        {__LINE__, "u:secret@host:2101", "u:***@host:2101"},
        {__LINE__, "u@host:2101/M", "u@host:2101/M"},
        {__LINE__, "u:@host:2101/M", "u:@host:2101/M"},
        {__LINE__, "host:2101/M/a:b@c", "host:2101/M/a:b@c"},
        {__LINE__, "", ""},
        // Passwords the parser cannot take apart are hidden all the same.
        {__LINE__, "u:S3cr3t/xyz@127.0.0.1:2101/M", "u:***@127.0.0.1:2101/M"},
        {__LINE__, "ntripclt://u:a/b/c@host:2101/M/$GPGGA,1",
         "ntripclt://u:***@host:2101/M/$GPGGA,1"},
        {__LINE__, "u:p@ss/w@rd@host:2101/M", "u:***@host:2101/M"},
        {__LINE__, "u:a@b:1/c@host:2101/M/G", "u:***@host:2101/M/G"},
        {__LINE__, "me@mail.com:pw@host:2101/M", "me@mail.com:***@host:2101/M"},
        {__LINE__, "u:%41%2F@host:2101/M", "u:***@host:2101/M"},
        {__LINE__, "u:my secret pass@host:2101/M", "u:***@host:2101/M"},
        {__LINE__, "u:pässwört€@host:2101/M", "u:***@host:2101/M"},
        {__LINE__, "u::@:@host:2101/M", "u:***@host:2101/M"},
        {__LINE__, "u:secret@host/M", "u:***@host/M"},
        {__LINE__, "u:secret@host:2101/M/G/conf@x:1", "u:***@host:2101/M/G/conf@x:1"},
        {__LINE__, "user@host:2101/M/G/conf@x:1", "user@host:2101/M/G/conf@x:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(gnss::MaskNtripSourcePassword(c.in), c.out);
    }
}

TEST(CheckNtripSource, RefusesWhatCannotWork) {
    struct Case {
        int line;
        std::string in, err;  // err empty: the source can work
    };
    const Case cases[] = {
        {__LINE__, "u:p@host:2101/M", ""},
        {__LINE__, "ntripclt://host:1/M/$GPGGA,1/conf", ""},
        {__LINE__, "host:65535/M", ""},
        {__LINE__, "u:p@host/M", "no port in the caster address \"host\""},
        {__LINE__, "u:p@host:/M", "no port in the caster address \"host:\""},
        {__LINE__, "host:ntrip/M", "port \"ntrip\" is not a number"},
        {__LINE__, "host:-1/M", "port \"-1\" is not a number"},
        {__LINE__, "host:70000/M", "port 70000 is not in 1-65535"},
        {__LINE__, "host:0/M", "port 0 is not in 1-65535"},
        {__LINE__, "host:99999999999999999999/M", "port 99999999999999999999 is not in 1-65535"},
        {__LINE__, "u:p@host:2101",
         "not a source string: "
         "[ntripclt://][user[:password]@]host:port/mountpoint[/GGA]"},
        {__LINE__, "u:p@host:2101/", "no mount point"},
        {__LINE__, "u:S3cr3t/xyz@127.0.0.1:2101/M",
         "the user name or password contains \"/\", which a source string cannot carry"},
        {__LINE__, "u:1234/5@127.0.0.1:2101/M",
         "the user name or password contains \"/\", which a source string cannot carry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const utils::Error e = gnss::CheckNtripSource(c.in);
        EXPECT_EQ(e.Message(), c.err);
        EXPECT_EQ(e.Message().find("S3cr3t"), std::string::npos);
    }
}
