// Helpers for tests of code that writes log files: reading and writing whole files, standard
// error in a file, and a fixture that runs each test in a fresh working
// directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "utils/platform/platform.hpp"

namespace testsupport {

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Names only, as a set, so a listing compares equal whatever order the directory yields.
inline std::set<std::string> ListDir(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

// Every "[2024-03-15 10:20:30]" or "[2024-03-15 10:20:30 CST]" in s becomes "[STAMP]", so texts
// that carry the current time compare exactly.
inline std::string Unstamp(std::string_view s) {
    static constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
    const auto stamp_at = [&](size_t i) {
        if (i + kForm.size() > s.size()) return false;
        for (size_t k = 0; k < kForm.size(); ++k) {
            const char c = s[i + k];
            if (kForm[k] == 'd' ? (c < '0' || c > '9') : c != kForm[k]) return false;
        }
        return true;
    };
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '[' && stamp_at(i + 1)) {
            size_t j = i + 1 + kForm.size();
            if (j < s.size() && s[j] == ' ') {
                const size_t close = s.find(']', j);
                if (close != std::string_view::npos &&
                    s.substr(j + 1, close - j - 1).find_first_of(" \r\n") ==
                        std::string_view::npos) {
                    j = close;
                }
            }
            if (j < s.size() && s[j] == ']') {
                out += "[STAMP]";
                i = j + 1;
                continue;
            }
        }
        out.push_back(s[i++]);
    }
    return out;
}

// Standard error (descriptor 2) goes to a file for the life of the object, and can be read while
// it lasts.
class StderrToFile {
public:
    explicit StderrToFile(std::filesystem::path path) : path_(std::move(path)) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc).flush();
        (void)utils::platform::DuplicateStdError(&saved_);
        int fd = -1;
        if (utils::platform::OpenAppend(path_.string(), false, 0600, &fd) == 0) {
            (void)utils::platform::SetStdErrorHandle(fd);
            utils::platform::CloseFd(fd);
        }
    }
    ~StderrToFile() {
        (void)utils::platform::SetStdErrorHandle(saved_);
        utils::platform::CloseFd(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

    std::string Text() const { return ReadFile(path_); }
    // Polls the file (no event announces a write to it) until pred holds; false after limit.
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred(Text())) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// Each test runs in its own empty working directory, since the log writers take relative paths.
// The directory is named after the process and the test, so parallel runs do not share one.
class ScratchDirTest : public ::testing::Test {
protected:
    explicit ScratchDirTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               (prefix_ + std::to_string(utils::platform::ProcessId()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path old_, dir_;

private:
    std::string prefix_;
};

}  // namespace testsupport
