// The raw file writers against real files in a temporary folder, with a hand-moved clock naming
// the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gnssio/internal.hpp"
#include "gnssio/lines.hpp"
#include "line_test_support.hpp"
#include "support/capture_logger.hpp"
#include "support/zone_guard.hpp"

namespace gnssio {
namespace {

using testing::BinaryPattern;
using testing::Bytes;
using testing::MakeLine;
using testing::ReadFileBytes;
using testing::TempDir;
namespace fs = std::filesystem;

std::string AsText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Equal contents without printing kilobytes of binary on a mismatch.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    // Scans to the first byte where the two differ. When one is a prefix of the other, i stops at
    // the shorter length: 3 bytes against 5 matching ones reports the first difference at byte 3.
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure()
           << got.size() << " bytes, want " << want.size() << "; first difference at byte " << i;
}

// The fixed instant is 5 March 2026, 07:08:09 UTC. That is day 64 of the year (31 + 28 + 5), which
// gives the "%j" result "064". Percent tokens and the dollar/hash tokens both expand. "%%" gives
// one "%", while an unknown "%q" and a trailing lone "%" stay as written.
TEST(FileNameTemplate, ExpandsBothTokenStyles) {
    const auto t = utils::Time::Date(2026, 3, 5, 7, 8, 9, 0, true);
    const struct {
        const char* tmpl;
        const char* want;
    } cases[] = {
        {"rec/%Y%m%d-%H.rtcm3", "rec/20260305-07.rtcm3"},
        {"%y-%j %M:%S", "26-064 08:09"},
        {"a%%b%q%", "a%b%q%"},
        {"$yyyy$$mm$$dd$/#hh#.bin", "20260305/07.bin"},
        {"plain.bin", "plain.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(detail::ExpandFileNameTemplate(c.tmpl, t), c.want);
    }
}

// Each test gets its own temporary folder and a manual clock that only moves when the test
// advances it.
struct WriterFixture : ::testing::Test {
    TempDir dir;
    // 10:59:58 UTC; the hour changes two seconds later.
    static utils::Time start() { return utils::Time::Date(2026, 12, 15, 10, 59, 58, 0, true); }
    // Holds the local form of start(). Writers from make() read this clock unless they are handed
    // another.
    utils::ManualClock clock{start().Local()};

    // Returns null when the command does not create this writer type. The clock is only set on a
    // writer that exists.
    std::shared_ptr<CommRawFileWriter> make(const std::string& cmd,
                                            utils::ManualClock* c = nullptr) {
        auto w = MakeLine<CommRawFileWriter>(cmd);
        if (w) w->SetClock(c != nullptr ? c : &clock);
        return w;
    }
};

// Every byte value passes unchanged, and the file switches when the name does: "filew://"
// appends to a file that exists, "fileREW://" truncates it first.
TEST_F(WriterFixture, SwitchesFileOnNameChangeAppendingOrRewriting) {
    const struct {
        const char* scheme;
        bool rewrites;
    } cases[] = {
        {"filew://1/", false}, {"fileREW://1/", true}, {"filewEx://{\"isutc\":1}/", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        // Each scheme gets its own subfolder, so the cases never share files.
        const std::string sub = "k" + std::to_string(n++);
        const std::string h10 = dir / (sub + "/20261215-10.bin");
        const std::string h11 = dir / (sub + "/20261215-11.bin");
        fs::create_directories(dir / sub);
        // The hour-11 file already holds "old". Appending keeps it, while rewriting drops it.
        std::ofstream(h11, std::ios::binary) << "old";

        // Each case gets a fresh clock, so the advance below does not carry into the next scheme.
        utils::ManualClock own(start().Local());
        auto w = make(c.scheme + dir / (sub + "/%Y%m%d-%H.bin"), &own);
        ASSERT_NE(w, nullptr);
        ASSERT_FALSE(w->Start()) << w->LastErr().Message();
        const auto first = BinaryPattern(5000, 1);
        const auto second = BinaryPattern(7000, 2);
        EXPECT_EQ(w->Send(first), 5000);
        EXPECT_EQ(w->CurrentPath(), h10);
        // 10:59:58 plus 2 s is 11:00:00, so the expanded name moves from hour 10 to hour 11 at the
        // next Send.
        own.Advance(std::chrono::seconds(2));
        EXPECT_EQ(w->Send(second), 7000);
        EXPECT_EQ(w->CurrentPath(), h11);
        w->Stop();

        EXPECT_TRUE(SameBytes(ReadFileBytes(h10), AsText(first)));
        // Only the file that existed before Start tells append from rewrite; the hour-10 file is
        // new in every case.
        EXPECT_TRUE(SameBytes(ReadFileBytes(h11), (c.rewrites ? "" : "old") + AsText(second)));
    }
}

TEST_F(WriterFixture, LocalTimesFollowTheZoneFlag) {
    // "CST-8" is a POSIX zone eight hours ahead of UTC. With the zone flag 0, the start instant
    // 10:59:58 UTC names the file 18.bin.
    testsupport::ZoneGuard zone("CST-8");
    auto w = make("filew://0/" + dir / "%H.bin");
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(w->Start());
    EXPECT_EQ(w->CurrentPath(), dir / "18.bin");
    w->Stop();
}

TEST_F(WriterFixture, BufferedBytesReachTheFileOnFlushAndStop) {
    // The 1000000-byte buffer is far larger than anything sent here, so nothing reaches the file
    // until Flush or Stop.
    auto w = make(R"(filewEx://{"isutc":1,"bufsize":1000000}/)" + dir / "a/b/c/x.bin");
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(w->Start()) << w->LastErr().Message();  // the missing folders are made
    w->Send(Bytes("abc"));
    EXPECT_EQ(ReadFileBytes(dir / "a/b/c/x.bin"), "");  // still buffered
    w->Flush();
    EXPECT_EQ(ReadFileBytes(dir / "a/b/c/x.bin"), "abc");
    w->Send(Bytes("def"));
    w->Stop();
    EXPECT_EQ(ReadFileBytes(dir / "a/b/c/x.bin"), "abcdef");
    EXPECT_EQ(w->Send(Bytes("late")), -1);  // stopped: refused, not pretended
    // The refusal leaves its reason in LastErr.
    EXPECT_NE(w->LastErr().Message().find("not started"), std::string::npos);
}

TEST_F(WriterFixture, PathsThatAreNotRegularFilesAreRefused) {
    if (!testing::kFifosAndSymlinks) {
        GTEST_SKIP() << "needs a FIFO and a symbolic link, which Windows does not give a test";
    }
    fs::create_directories(dir / "adir");
    ASSERT_TRUE(testing::MakeFifo(dir / "fifo"));
    std::ofstream(dir / "target") << "keep";
    fs::create_symlink(dir / "target", dir / "link");
    // A folder, a FIFO and a symbolic link each fail Start with the same "is not a regular file"
    // text. Send then returns -1.
    for (const char* name : {"adir", "fifo", "link"}) {
        SCOPED_TRACE(name);
        auto w = make("filew://1/" + dir / name);
        ASSERT_NE(w, nullptr);
        const auto err = w->Start();
        EXPECT_NE(err.Message().find(dir / name + " is not a regular file"), std::string::npos)
            << err.Message();
        EXPECT_EQ(w->Send(Bytes("x")), -1);
    }
    // The link was not followed: its target keeps its contents.
    EXPECT_EQ(ReadFileBytes(dir / "target"), "keep");
}

// A folder removed while recording: said once, made again, and the later bytes are in the new
// file.
TEST_F(WriterFixture, RemovedFolderIsReportedOnceAndRecreated) {
    if (testing::kOpenFilesPinTheirFolder) {
        GTEST_SKIP() << "the folder of an open file cannot be removed here";
    }
    testsupport::CaptureLoggerScope log;
    auto w = make("filew://1/" + dir / "rec/x.bin");
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(w->Start());
    w->Send(Bytes("one"));
    w->Flush();
    // Deleting the folder after "one" was flushed loses that file. Only bytes sent afterwards land
    // in the recreated file.
    fs::remove_all(dir / "rec");
    w->Send(Bytes("two"));
    w->Flush();
    w->Send(Bytes("three"));
    w->Flush();
    w->Stop();
    EXPECT_EQ(ReadFileBytes(dir / "rec/x.bin"), "twothree");
    // The warning is counted across two later flushes and must appear exactly once.
    int said = 0;
    for (const auto& t : log->Texts(utils::LogCall::Warnf)) {
        if (t.find("was removed or replaced") != std::string::npos) ++said;
    }
    EXPECT_EQ(said, 1);
}

// A folder that cannot be made: the bytes wait, the failure is said once, and writing resumes
// with nothing lost once the way is clear.
TEST_F(WriterFixture, FailureIsSaidOnceAndRetriedWithNothingLost) {
    if (testing::kOpenFilesPinTheirFolder) {
        GTEST_SKIP() << "the folder of an open file cannot be removed here";
    }
    testsupport::CaptureLoggerScope log;
    auto w = make("filew://1/" + dir / "blocked/x.bin");
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(w->Start());
    fs::remove_all(dir / "blocked");
    // A regular file with the folder's name makes creating the folder fail on every flush.
    std::ofstream(dir / "blocked") << "a file where the folder was";
    for (const char* part : {"1", "2", "3"}) {
        w->Send(Bytes(part));
        w->Flush();
        // Moves the clock the writer reads (the fixture's) between attempts. The error is still
        // expected only once.
        clock.Advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(log->Texts(utils::LogCall::Errf).size(), 1u);
    EXPECT_NE(w->LastErr().Message().find("cannot create the folder"), std::string::npos)
        << w->LastErr().Message();
    // Removing the blocking file clears the way. The next flush writes the three waiting parts and
    // then "4", in order.
    fs::remove(dir / "blocked");
    w->Send(Bytes("4"));
    w->Flush();
    EXPECT_EQ(ReadFileBytes(dir / "blocked/x.bin"), "1234");
    const auto infos = log->Texts(utils::LogCall::Infof);
    ASSERT_FALSE(infos.empty());
    // The last info line reports the recovery.
    EXPECT_NE(infos.back().find("writing to " + dir / "blocked/x.bin" + " again, nothing lost"),
              std::string::npos)
        << infos.back();
    w->Stop();
}

}  // namespace
}  // namespace gnssio
