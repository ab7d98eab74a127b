/*
 * Tests per-thread task ids, platform queries, and GlobalRand drawing from several threads at
 * once.
 */
#include "utils/text/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "utils/platform/platform.hpp"

namespace utils {
namespace {

TEST(Process, TaskIdsDifferPerThread) {
    Result<uint64_t> main_id = GetCurrentTaskID();
    ASSERT_TRUE(main_id.ok());
    EXPECT_EQ(main_id.value, static_cast<uint64_t>(getpid()));  // the main thread's id is the pid
    EXPECT_EQ(GetCurrentTaskID().value, main_id.value);
    Result<uint64_t> other;
    // A second thread must get an id that differs from the main thread's and is nonzero.
    std::thread([&] { other = GetCurrentTaskID(); }).join();
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value, main_id.value);
    EXPECT_NE(other.value, 0u);
}

TEST(Process, PlatformFacts) {
    EXPECT_EQ(platform::ProcessId(), getpid());
    std::string exe;
    ASSERT_EQ(platform::ExecutablePath(&exe), 0);
    // The expected name is the test binary's own file name, so renaming that target breaks this
    // check.
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "test_utils_text_process");
    EXPECT_FALSE(platform::LocalZoneAbbreviation().empty());
    // ErrnoText gives the system message for an errno value; 2 is ENOENT.
    EXPECT_EQ(platform::ErrnoText(2), "No such file or directory");
}

TEST(GlobalRand, DrawsInRangeFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<std::set<int>> seen(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            // 2000 draws over 10 values make missing any value very unlikely, so each thread's set
            // should hold exactly 0 through 9.
            for (int k = 0; k < 2000; ++k) seen[i].insert(GlobalRand::Intn(10));
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& s : seen) {
        EXPECT_EQ(s.size(), 10u);
        EXPECT_EQ(*s.begin(), 0);
        EXPECT_EQ(*s.rbegin(), 9);
    }
    // A bound of 1 leaves only 0, while zero or negative bounds throw Panic instead of returning a
    // value.
    EXPECT_EQ(GlobalRand::Int63n(1), 0);
    EXPECT_THROW(GlobalRand::Intn(0), Panic);
    EXPECT_THROW(GlobalRand::Int63n(-1), Panic);
    EXPECT_NE(GlobalRand::Uint64(), GlobalRand::Uint64());
}

}  // namespace
}  // namespace utils
