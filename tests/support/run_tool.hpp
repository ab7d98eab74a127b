// Runs a program through the shell with its output captured, for tests of the tools.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace nwtest {

struct ToolResult {
    int status = -1;
    std::string out, err;
};

inline std::string ReadFileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A fresh, empty directory under the system's temporary folder, removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& tag) {
        static std::atomic<int> n{0};
        path_ = std::filesystem::temp_directory_path() /
                (tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs `program` with `args`, each single-quoted for the shell (no argument may hold a quote).
inline ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_path = "/dev/null") {
    TempDir dir("nw_tool");
    std::string cmd = "'" + program + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir.path() / "out").string() + "' 2>'" + (dir.path() / "err").string() +
           "' <'" + stdin_path + "'";
    ToolResult r;
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFileText(dir.path() / "out");
    r.err = ReadFileText(dir.path() / "err");
    return r;
}

// True when `name` is an executable on PATH.
inline bool HaveProgram(const std::string& name) {
    return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace nwtest
