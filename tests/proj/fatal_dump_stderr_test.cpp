// The fatal-dump file as the running program meets it: standard error of every kind of writer
// lands in it, and a guarded task that throws meanwhile still gets its own numbered dump, in the
// platform's dump folder, while the process goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "proj/fatal_rec.hpp"
#include "support/fatal_dump_fixture.hpp"
#include "support/log_files.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"
#include "utils/task/guarded.hpp"

namespace utils {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using testsupport::FatalDumpTest;
using testsupport::FilesEndingWith;
using testsupport::ReadFile;
using testsupport::StdoutToFile;
using testsupport::Today;

TEST_F(FatalDumpTest, StandardErrorAndAGuardedTaskCrashReachTheirFiles) {
    StdoutToFile out("stdout.txt");
    ASSERT_FALSE(SetFatalRec(""));
    std::fprintf(stderr, "c-stream 警告\n");
    std::fflush(stderr);
    std::cerr << "cxx-stream\n";
    std::cerr.flush();
    platform::WriteStderr("platform 错误\n");
    std::thread t = StartGuardedThread([] { throw std::runtime_error("任务失败"); });
    t.join();
    platform::WriteStderr("after the crash\n");
    CloseFatalRec();
    out.Restore();

    // The fatal-dump file: everything written to standard error while it was open, byte for byte.
    const auto fatal = FilesEndingWith("log", Sprintf("-%s-fatal-dump.log", Today()));
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_EQ(ReadFile(fatal[0]), "c-stream 警告\ncxx-stream\nplatform 错误\nafter the crash\n");

    // The task's own dump, announced on standard output under the platform's dump folder.
    const std::string name = Sprintf("%sprog-%d-", DumpDir, pid_);
    const std::string printed = out.Text();
    EXPECT_THAT(printed, StartsWith("存储异常到文件:  " + name)) << printed;
    EXPECT_THAT(printed, HasSubstr("\nhas error\n任务失败\ndebug stack output:\n#0 "));
    std::vector<std::string> dumps;
    for (const auto& f : FilesEndingWith("log", Sprintf("-%s-dump.log", Today()))) {
        if (f.find("-fatal-dump.log") == std::string::npos) dumps.push_back(f);
    }
    ASSERT_EQ(dumps.size(), 1u);
    const std::string dump = ReadFile(dumps[0]);
    EXPECT_THAT(dump, StartsWith("任务失败\r\n========\r\n#0 ")) << dump;
}

}  // namespace
}  // namespace utils
