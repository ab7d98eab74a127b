#include "gis/nmea.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "utils/fmt/fmt.hpp"
#include "utils/text/time.hpp"

namespace {

// A GGA sentence with a correct checksum, body given; the checksum computed here independently.
std::string withChecksum(const std::string& body, bool lower = false) {
    unsigned c = 0;
    for (unsigned char ch : body) c ^= ch;
    return "$" + body + "*" + utils::Sprintf(lower ? "%02x" : "%02X", c);
}

const std::string kBody =
    "GPGGA,083600.00,3130.12345678,N,12115.87654321,E,4,12,0.8,12.345,M,-5.1,M,1.0,0012";

TEST(NmeaCrc, XorOfBytes) {
    EXPECT_EQ(gis::CRC(std::string_view()), 0);
    EXPECT_EQ(gis::CRC(std::string_view("A")), 'A');
    EXPECT_EQ(gis::CRC(std::string_view("AB")), 'A' ^ 'B');
}

TEST(NmeaParse, Table) {
    struct Case {
        int line;
        std::string text;
        int ret;
        bool ok;
    };
    const std::string good = withChecksum(kBody);
    std::string badSum = good;
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    const std::string fourteen =
        withChecksum("GPGGA,083600,3130.0,N,12115.0,E,1,08,1.0,10.0,M,0.0,M,2.0");
    const Case cases[] = {
        {__LINE__, good, 0, true},
        {__LINE__, withChecksum(kBody, true), 0, true},
        {__LINE__, "  \t" + good + "\r\n", 0, true},
        {__LINE__, badSum, 0, false},
        {__LINE__, fourteen, -1, false},
        {__LINE__, withChecksum(kBody + ",extra,fields"), 0, true},
        {__LINE__, "", -1, false},
        {__LINE__, "$*00", -1, false},
        {__LINE__, "$,,,,*0", -1, false},
        {__LINE__, kBody, -1, false},
        {__LINE__, "$" + kBody + "*4", -1, false},
        {__LINE__, "$" + kBody + "*4G5", -1, false},
        // Only "*" at the third-last place frames a sentence; the digits are not checked.
        {__LINE__, "$" + kBody + "*ZZ", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        gis::NMEA n;
        n.IsOK = true;
        EXPECT_EQ(n.ParseText(c.text), c.ret);
        EXPECT_EQ(n.IsOK, c.ok);
    }
}

TEST(NmeaParse, FieldsStoredUntrimmed) {
    gis::NMEA n;
    ASSERT_EQ(n.ParseText(withChecksum("GPGGA, 1 ,b,c,d,e,f,g,h,i,j,k,l,m,n")), 0);
    EXPECT_EQ(n.Type, "GPGGA");
    EXPECT_EQ(n.UTCStr, " 1 ");
    EXPECT_EQ(n.B, "b");
    EXPECT_EQ(n.DirB, "c");
    EXPECT_EQ(n.L, "d");
    EXPECT_EQ(n.DirL, "e");
    EXPECT_EQ(n.Quality, "f");
    EXPECT_EQ(n.NumberOfSVs, "g");
    EXPECT_EQ(n.HDOP, "h");
    EXPECT_EQ(n.Height, "i");
    EXPECT_EQ(n.HeightU, "j");
    EXPECT_EQ(n.HeightGeoid, "k");
    EXPECT_EQ(n.HeightGeoidU, "l");
    EXPECT_EQ(n.DGPSAge, "m");
    EXPECT_EQ(n.SiteNo, "n");
    EXPECT_TRUE(n.IsOK);
}

TEST(NmeaParse, ShortSentenceKeepsFieldsButReplacesTextAndCode) {
    gis::NMEA n;
    ASSERT_EQ(n.ParseText(withChecksum(kBody)), 0);
    const std::string shortS = withChecksum("GPGGA,1,2");
    EXPECT_EQ(n.ParseText(shortS), -1);
    EXPECT_EQ(n.NMEAStr, shortS);
    EXPECT_EQ(n.CRCCode, shortS.substr(shortS.size() - 2));
    EXPECT_EQ(n.UTCStr, "083600.00");
    EXPECT_FALSE(n.IsOK);

    // No frame at all: nothing but IsOK changes.
    EXPECT_EQ(n.ParseText("no sentence"), -1);
    EXPECT_EQ(n.NMEAStr, shortS);
}

TEST(NmeaEncode, Table) {
    struct Case {
        int line;
        std::string type;
        std::string want;
    };
    // "$" + 14 commas + checksum 00 for a zero record; "," XOR of 14 commas is 0.
    const Case cases[] = {
        {__LINE__, "", "$,,,,,,,,,,,,,,*00"},
        // 'G' ^ 14 commas (even count) = 'G' = 0x47; "\x07" gives a checksum below 16.
        {__LINE__, "G", "$G,,,,,,,,,,,,,,*47"},
        {__LINE__, "\x07", "$\x07,,,,,,,,,,,,,,*07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        gis::NMEA n;
        n.Type = c.type;
        EXPECT_EQ(n.Encode(), c.want);
    }
}

TEST(NmeaEncode, RoundTripsAParsedSentence) {
    const std::string s = withChecksum(kBody);
    gis::NMEA n;
    ASSERT_EQ(n.ParseText(" " + s + "\r\n"), 0);
    EXPECT_EQ(n.Encode(), s);
    // Encode leaves the parse results alone.
    n.UTCStr = "000000";
    n.Encode();
    EXPECT_EQ(n.NMEAStr, s);
    EXPECT_TRUE(n.IsOK);
}

TEST(NmeaDeg2DDMM, Table) {
    struct Case {
        int line;
        double x;
        std::string want;
    };
    const Case cases[] = {
        {__LINE__, 31.5, "3130.00000000"}, {__LINE__, 121.25, "12115.00000000"},
        {__LINE__, 0.5, "30.00000000"},    {__LINE__, 0, "0.00000000"},
        {__LINE__, 10.1, "1006.00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(gis::Deg2DDMM(c.x), c.want);
    }
}

TEST(NmeaLatLng, SettersAndGetters) {
    struct Case {
        int line;
        double deg;
        std::string field, dir;
    };
    const Case lat[] = {
        {__LINE__, -31.5, "3130.00000000", "S"},
        {__LINE__, 31.5, "3130.00000000", "N"},
        {__LINE__, 0, "0.00000000", "N"},
        {__LINE__, 45.123456789, "4507.40740734", "N"},
    };
    for (const auto& c : lat) {
        SCOPED_TRACE(c.line);
        gis::NMEA n;
        n.SetLat(c.deg);
        EXPECT_EQ(n.B, c.field);
        EXPECT_EQ(n.DirB, c.dir);
        EXPECT_NEAR(n.GetLat(), c.deg, 1e-9);
    }
    const Case lng[] = {
        {__LINE__, -121.25, "12115.00000000", "W"},
        {__LINE__, 121.25, "12115.00000000", "E"},
    };
    for (const auto& c : lng) {
        SCOPED_TRACE(c.line);
        gis::NMEA n;
        n.SetLng(c.deg);
        EXPECT_EQ(n.L, c.field);
        EXPECT_EQ(n.DirL, c.dir);
        EXPECT_DOUBLE_EQ(n.GetLng(), c.deg);
    }
}

TEST(NmeaLatLng, GetterReadsFieldText) {
    struct Case {
        int line;
        std::string field, dir;
        double want;
    };
    const Case cases[] = {
        {__LINE__, "3130.0", "N", 31.5},
        {__LINE__, "3130.0", "s", -31.5},
        {__LINE__, "3130.0", "S ", 31.5},  // not exactly one character: no sign change
        {__LINE__, "3130.0", "", 31.5},
        {__LINE__, "", "S", 0},
        {__LINE__, "abc", "N", 0},
        {__LINE__, "31 30", "N", 0},
        {__LINE__, "3130.1234567899", "N", 31.502057613},  // 9 places, rounded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        gis::NMEA n;
        n.B = c.field;
        n.DirB = c.dir;
        EXPECT_DOUBLE_EQ(n.GetLat(), c.want);
    }
    gis::NMEA n;
    n.L = "12115.0";
    n.DirL = "w";
    EXPECT_DOUBLE_EQ(n.GetLng(), -121.25);
}

TEST(NmeaTime, UpdateUTCTimeIsCurrentUtcSixDigits) {
    gis::NMEA n;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto before = utils::Time::NowUTC().Broken();
        n.UpdateUTCTime();
        const auto after = utils::Time::NowUTC().Broken();
        if (before.second != after.second) continue;  // crossed a second boundary: try again
        EXPECT_EQ(n.UTCStr,
                  utils::Sprintf("%02d%02d%02d", before.hour, before.minute, before.second));
        return;
    }
    FAIL() << "clock kept crossing second boundaries";
}

}  // namespace
