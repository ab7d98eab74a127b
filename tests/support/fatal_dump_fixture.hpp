// The working directory and program name that tests of crash dumps and of the fatal-dump file
// share: every test runs in a fresh temporary directory, since dumps go to the relative "log/",
// and as the program /opt/tools/prog.exe.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"
#include "utils/task/guarded.hpp"
#include "utils/text/time.hpp"

namespace testsupport {

inline std::string Today() {
    const utils::Time::Fields f = utils::Time::Now().Broken();
    return utils::Sprintf("%.4d%.2d%.2d", f.year, f.month, f.day);
}

// Files in dir whose names end with suffix.
inline std::vector<std::string> FilesEndingWith(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() >= suffix.size() &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(dir + "/" + n);
        }
    }
    return out;
}

// Ends a death-test child without exit handlers, which could report on the parent's state.
[[noreturn]] inline void ChildExit(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// Runs each test in a fresh temporary directory as the program /opt/tools/prog.exe.
class FatalDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        old_cwd_ = std::filesystem::current_path();
        dir_ = MakeTempDir("fatal_dump_test.");
        ASSERT_FALSE(dir_.empty());
        std::filesystem::current_path(dir_);
        utils::platform::SetProgramArg0("/opt/tools/prog.exe");
        pid_ = utils::platform::ProcessId();
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
        utils::platform::SetProgramArg0("");
        utils::CatchTaskFatal = true;
    }

    std::string DumpName(int32_t n) const {
        return utils::Sprintf("log/prog-%d-%d-%s-dump.log", pid_, n, Today());
    }

    std::filesystem::path old_cwd_;
    std::string dir_;
    int pid_ = 0;
};

}  // namespace testsupport
