#include "utils/log/log_output.hpp"

#include <cstdio>

namespace utils {

namespace {

void WriteLocked(std::FILE* f, std::string_view text) {
    flockfile(f);
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    funlockfile(f);
}

}  // namespace

void WriteStdout(std::string_view text) { WriteLocked(stdout, text); }

void WriteStderr(std::string_view text) { WriteLocked(stderr, text); }

}  // namespace utils
