// A fresh, empty temporary directory whose name no other process or test uses.
#pragma once

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "utils/platform/platform.hpp"

namespace testsupport {

// temp_directory_path()/<prefix><pid>-<counter>-<random>, created; empty when that fails.
inline std::string MakeTempDir(const std::string& prefix) {
    static std::atomic<int> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path p =
            std::filesystem::temp_directory_path() /
            (prefix + std::to_string(utils::platform::ProcessId()) + "-" +
             std::to_string(counter.fetch_add(1)) + "-" + std::to_string(rd() % 1000000));
        std::error_code ec;
        // create_directory is false when the entry already exists, so the name is ours alone.
        if (std::filesystem::create_directory(p, ec) && !ec) return p.string();
    }
    return {};
}

}  // namespace testsupport
