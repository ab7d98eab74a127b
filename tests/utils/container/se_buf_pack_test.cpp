/*
 * Tests SEBufPack, which gathers one frame that opens with a start marker and closes with an end
 * marker into a buffer of fixed capacity. InputBuf returns 1 when the end marker completes a frame
 * and 0 when the input ran out first. It returns -1 when a byte breaks the start marker and -2
 * when the buffer fills with no end. GetDecodeL tells how many bytes of the last input were
 * consumed, and GetSize how many the frame holds. ForceAppend copies extra bytes, such as checksum
 * digits, after a frame. The driving loop calls Reset after every status other than 0.
 */
#include "utils/container/se_buf_pack.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/fmt/error.hpp"

namespace utils {
namespace {

// Views the string's characters as bytes without copying them.
std::span<const uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Copies out the first GetSize bytes of the raw buffer.
std::string Frame(const SEBufPack& p) {
    const auto raw = p.GetRawBuf().first(static_cast<size_t>(p.GetSize()));
    return std::string(raw.begin(), raw.end());
}

TEST(SEBufPack, StatusOfEachFeed) {
    struct Case {
        const char* line;
        int max_size;
        std::string start, end;
        std::vector<std::string> pieces;  // fed one after another without Reset
        std::vector<int> status;          // of each piece
        int size, decode_l;               // after the last piece
    };
    // The decode length counts only the last piece, as with 5 for GA,1*. After -1 or -2 the bytes
    // read so far stay held. The end marker is sought only after the start marker is complete, so
    // ** reads as start then end.
    const Case cases[] = {
        {"a nine-byte sentence in one call", 1024, "$", "*", {"$GPGGA,1*"}, {1}, 9, 9},
        {"the same sentence in two pieces", 1024, "$", "*", {"$GPG", "GA,1*"}, {0, 1}, 9, 5},
        {"a first byte other than the start marker", 1024, "$", "*", {"G$GPGGA*"}, {-1}, 1, 1},
        {"second start byte differs", 1024, "$G", "*", {"$X*"}, {-1}, 2, 2},
        {"CR CR LF does not complete CR LF", 1024, "$", "\r\n", {"$a\r\r\n"}, {0}, 5, 5},
        {"CR LF after CR CR LF completes it",
         1024,
         "$",
         "\r\n",
         {"$a\r\r\n", "\r\n"},
         {0, 1},
         7,
         2},
        {"the fourth byte of a 4-byte buffer without end", 4, "$", "*", {"$abcdef"}, {-2}, 4, 4},
        {"full while still inside the start marker", 2, "$$$", "*", {"$$$"}, {-2}, 2, 2},
        {"end completed by the byte that fills the buffer", 4, "$", "*", {"$ab*"}, {1}, 4, 4},
        {"end marker only searched after the start", 1024, "*", "*", {"**"}, {1}, 2, 2},
        {"bytes after the end marker stay unread", 1024, "$", "*", {"$a*12"}, {1}, 3, 3},
        {"nothing given", 1024, "$", "*", {""}, {0}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh packer per case, since pieces within a case are fed without Reset.
        SEBufPack p(c.max_size);
        p.SetSEBuf(c.start, c.end);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(p.InputBuf(Bytes(c.pieces[i])), c.status[i]) << "piece " << i;
        }
        EXPECT_EQ(p.GetSize(), c.size);
        EXPECT_EQ(p.GetDecodeL(), c.decode_l);
    }
}

TEST(SEBufPack, LengthLimitsTheFeed) {
    SEBufPack p(1024);
    p.SetSEBuf("$", "*");
    // The length 3 limits the feed to $ab, so the frame is still open.
    EXPECT_EQ(p.InputBuf(Bytes("$ab*cd"), 3), 0);
    EXPECT_EQ(p.GetDecodeL(), 3);
    EXPECT_EQ(p.InputBuf(Bytes("*"), 99), 1);  // a length past the end feeds what is there
    EXPECT_EQ(Frame(p), "$ab*");
}

TEST(SEBufPack, ForceAppendStopsAtTheBufferAndTheInput) {
    SEBufPack p(6);
    p.SetSEBuf("$", "*");
    ASSERT_EQ(p.InputBuf(Bytes("$a*")), 1);
    // ForceAppend copies at most its count, stopped by the input's end or the buffer's end, and
    // returns how many it copied. With capacity 6, $a* plus 7 plus 89 fills it, so nothing more
    // goes in, and neither does anything for a count of -1.
    EXPECT_EQ(p.ForceAppend(Bytes("7"), 2), 1);  // input runs out
    EXPECT_EQ(p.ForceAppend(Bytes("89"), 2), 2);
    EXPECT_EQ(p.ForceAppend(Bytes("0"), 2), 0);  // buffer full
    EXPECT_EQ(p.ForceAppend(Bytes("0"), -1), 0);
    EXPECT_EQ(Frame(p), "$a*789");
}

TEST(SEBufPack, ResetStartsANewFrameAndKeepsTheTag) {
    SEBufPack p(1024);
    p.SetSEBuf("$", "*");
    // TagCounter is a public field that Reset leaves alone.
    p.TagCounter = 7;
    ASSERT_EQ(p.InputBuf(Bytes("$ab")), 0);
    p.Reset();
    EXPECT_EQ(p.GetSize(), 0);
    EXPECT_EQ(p.InputBuf(Bytes("$x*")), 1);
    EXPECT_EQ(Frame(p), "$x*");
    EXPECT_EQ(p.TagCounter, 7);
}

TEST(SEBufPack, FeedingWithoutMarkersIsAProgrammingError) {
    SEBufPack p(16);
    try {
        p.InputBuf(Bytes("$a*"));
        FAIL() << "no Panic";
    } catch (const Panic& e) {
        EXPECT_STREQ(e.what(), "没有设定matchstart或者mathEnd");
    }
    // An empty end marker counts as unset, just like never calling SetSEBuf.
    p.SetSEBuf("$", "");
    EXPECT_THROW(p.InputBuf(Bytes("$a*")), Panic);
}

// The caller's loop: sentences with their checksum digits out of a stream with noise between
// them and a sentence cut over two reads.
TEST(SEBufPack, DrivingLoopCutsSentencesOutOfAStream) {
    // The x bytes and the CR LF each give -1 for one byte. The first sentence gives 1, and
    // ForceAppend takes 4A. $GPR gives 0 at the end of the first read, and its frame is finished
    // by the next read. The overlong sentence reaches 16 bytes without an end, gets -2 and is
    // dropped.
    const std::string reads[] = {"xx$GPGGA,1*4A\r\n$GPR", "MC,2*1B\r\n$TOO-LONG-", "abcdefgh"};
    SEBufPack p(16);
    p.SetSEBuf("$", "*");
    std::vector<std::string> got;
    for (const auto& r : reads) {
        auto buf = Bytes(r);
        size_t off = 0;
        while (off < buf.size()) {
            const int st = p.InputBuf(buf.subspan(off));
            // The offset moves by the consumed bytes before the status is checked, so bytes
            // already held in an open frame are not fed again.
            off += static_cast<size_t>(p.GetDecodeL());
            // 0 means this read is used up with a frame still open; skipping Reset keeps that
            // frame for the next read.
            if (st == 0) break;
            if (st == 1) {
                // The two checksum digits follow the end marker and are copied into the frame
                // before it is taken.
                off += static_cast<size_t>(p.ForceAppend(buf.subspan(off), 2));
                got.push_back(Frame(p));
            }
            p.Reset();
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"$GPGGA,1*4A", "$GPRMC,2*1B"}));
}

}  // namespace
}  // namespace utils
