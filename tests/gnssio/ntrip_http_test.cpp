// The NTRIP wire pieces without a network: reply heads, chunked bodies in pieces of every size,
// the authorization hidden in logs, and source-table entries.
#include "gnssio/ntrip_http.hpp"

#include <gtest/gtest.h>

#include "gnssio/source_table.hpp"

namespace {

using gnssio::ChunkDecoder;
using gnssio::NtripReplyHead;
using State = NtripReplyHead::State;

// Each reply head maps to Ok with the head length and the chunked flag, to NeedMore while the head
// is incomplete, or to Refused with a message naming the mount "M". A 200 with a source-table
// content type is a refusal. 20000 bytes with no line end are refused rather than waited on.
// Control bytes show as "?".
TEST(NtripReplyHead, TellsStreamsFromRefusals) {
    struct Case {
        std::string data;
        State state;
        size_t head_len;
        bool chunked;
        const char* words;
    };
    // Head lengths: "ICY 200 OK\r\n" is 10 + 2 = 12. The chunked case is 17 + 30 + 2 = 49,
    // counting the status line, the header line with its extra spaces and the blank line. Bare LF
    // endings count one byte each, giving 15 + 1 + 1 = 17.
    const Case cases[] = {
        {"ICY 200 OK\r\n\xD3", State::Ok, 12, false, ""},
        {"ICY 200 OK", State::NeedMore, 0, false, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n", State::NeedMore, 0, false, ""},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding:  chunked \r\n\r\n5\r\n", State::Ok, 49, true, ""},
        {"HTTP/1.0 200 OK\n\nabc", State::Ok, 17, false, ""},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", State::Refused, 0, false,
         "the caster refused the login (HTTP/1.1 401 Unauthorized): check user and password"},
        {"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\nSTR;", State::Refused, 0, false,
         "does not serve the mount point \"M\""},
        {"SOURCETABLE 200 OK\r\n", State::Refused, 0, false, "it answered with its source table"},
        {"HTTP/1.1 503 Busy\r\n\r\n", State::Refused, 0, false, "answered \"HTTP/1.1 503 Busy\""},
        {"\x01\x02garbage\r\n", State::Refused, 0, false, "\"??garbage\" is not an NTRIP"},
        {std::string(20000, 'x'), State::Refused, 0, false, "no status line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 40));
        const auto h = gnssio::ParseNtripReplyHead(c.data, "M");
        EXPECT_EQ(h.state, c.state);
        // head_len and chunked are checked only for Ok.
        if (c.state == State::Ok) {
            EXPECT_EQ(h.head_len, c.head_len);
            EXPECT_EQ(h.chunked, c.chunked);
        }
        if (*c.words != 0) {
            EXPECT_NE(h.err.Message().find(c.words), std::string::npos) << h.err.Message();
        }
    }
}

// Feeds the body in every piece size from 1 byte to the whole, so a boundary falls at every
// offset. The output must always be the same and stop at the end of the trailer, leaving "NEXT"
// out.
TEST(ChunkDecoder, AnyCutGivesTheSameBody) {
    const std::string body =
        "4;name=v\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
        "0\r\nTrailer: x\r\n\r\nNEXT";
    // Chunk sizes 4, 5 and E (14) give the 23 expected bytes, and the ";name=v" extension is
    // dropped.
    for (size_t piece = 1; piece <= body.size(); ++piece) {
        SCOPED_TRACE(piece);
        ChunkDecoder d;
        std::vector<uint8_t> out;
        for (size_t off = 0; off < body.size(); off += piece) {
            const std::string p = body.substr(off, piece);
            ASSERT_FALSE(d.Feed({reinterpret_cast<const uint8_t*>(p.data()), p.size()}, &out));
        }
        EXPECT_TRUE(d.Done());
        EXPECT_EQ(std::string(out.begin(), out.end()), "Wikipedia in\r\n\r\nchunks.");
    }
}

TEST(ChunkDecoder, BrokenFramingIsAnError) {
    // A non-hex size, data not followed by CR LF, a CR not followed by LF, a sixteen-digit size
    // and an empty size line are each rejected in a single Feed.
    for (const std::string bad : {"x\r\n", "3\r\nabcX", "3\rX", "1234567890123456\r\n", "\r\n"}) {
        SCOPED_TRACE(bad);
        ChunkDecoder d;
        std::vector<uint8_t> out;
        const auto err = d.Feed({reinterpret_cast<const uint8_t*>(bad.data()), bad.size()}, &out);
        ASSERT_TRUE(err);
        EXPECT_NE(err.Message().find("chunked body is broken"), std::string::npos);
    }
}

TEST(NtripRequest, AuthorizationIsHiddenInLogs) {
    gnssio::NtripRequestParams p;
    p.version = 2;
    p.host = "caster:2101";
    p.mount = "M";
    p.user = "u";
    p.pass = "secret";
    p.user_agent = "t/1";
    const std::string req = gnssio::BuildNtripRequest(p);
    // The version 2 request carries Basic credentials; HideAuthorization replaces only their value
    // with "***" and leaves every other line as built.
    EXPECT_NE(req.find("Authorization: Basic dTpzZWNyZXQ=\r\n"), std::string::npos);
    const std::string shown = gnssio::HideAuthorization(req);
    EXPECT_EQ(shown,
              "GET /M HTTP/1.1\r\nHost: caster:2101\r\nNtrip-Version: Ntrip/2.0\r\n"
              "User-Agent: NTRIP t/1\r\nConnection: close\r\nAuthorization: Basic ***\r\n\r\n");
}

// Only STR lines become entries, so CAS and NET are skipped. A short STR line leaves its later
// fields empty, and a control byte in a field is stored as a "\x01" escape.
TEST(SourceTable, EntriesShortOrOddStillRead) {
    const auto e = gnssio::ParseSourceTable(
        "CAS;x;2101\r\nSTR;A;Town;RTCM 3;1004(1);2;GPS;NET;DEU;50.1;8.7;1;0;gen;none;B;N;9600;x\r\n"
        "STR;B\r\nNET;y\r\nSTR;C;Bad\x01Text\nENDSOURCETABLE\r\n");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].mount, "A");
    EXPECT_EQ(e[0].systems, "GPS");
    EXPECT_EQ(e[0].latitude, "50.1");
    EXPECT_EQ(e[0].authentication, "B");
    EXPECT_EQ(e[0].bitrate, "9600");
    EXPECT_EQ(e[1].mount, "B");
    EXPECT_EQ(e[1].bitrate, "");
    EXPECT_EQ(e[2].identifier, "Bad\\x01Text");
    const std::string text = gnssio::SourceTableText(e);
    // The text table pads the mount column to seven characters, so IDENTIFIER starts at column 7
    // and "A" is followed by six spaces.
    EXPECT_EQ(text.substr(0, text.find('\n')).find("IDENTIFIER"), 7u);
    EXPECT_NE(text.find("\nA      Town"), std::string::npos) << text;
    EXPECT_NE(text.find("3 mount points\n"), std::string::npos);
    // The JSON output escapes the backslash of the stored escape once more.
    EXPECT_NE(gnssio::SourceTableJson(e).find("\"identifier\":\"Bad\\\\x01Text\""),
              std::string::npos);
}

}  // namespace
