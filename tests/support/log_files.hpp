// Helpers for tests of code that writes log files: reading and writing whole files, device nodes
// to write to, standard error in a file, and a fixture that runs each test in a fresh working
// directory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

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

// A character device at path for a log writer to meet: a node of its own (made with mknod,
// which needs root) for the device major:minor, else the system's own device of that number when
// the process cannot make nodes ("/dev/null" for 1:3, "/dev/full" for 1:7; renaming those is then
// refused by their directory's permissions as well). Empty when neither is usable.
inline std::string DeviceNode(const std::string& path, unsigned major, unsigned minor) {
    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) == 0) return path;
    if (::geteuid() == 0) return {};  // root must not aim a test at the system's device node
    if (major == 1 && minor == 3) return "/dev/null";
    if (major == 1 && minor == 7) return "/dev/full";
    return {};
}

// Standard error (descriptor 2) goes to a file for the life of the object, and can be read while
// it lasts.
class StderrToFile {
public:
    explicit StderrToFile(std::filesystem::path path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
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
               (prefix_ + std::to_string(::getpid()) + "_" +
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
