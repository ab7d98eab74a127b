// Whole-text writes to the process's standard output and standard error.
#include <cstdio>
#include <string_view>

#include "utils/platform/platform.hpp"

namespace utils::platform {

namespace {

void WriteLocked(std::FILE* f, std::string_view text) {
    flockfile(f);
    // What the stream still buffers goes first, then the text straight to the descriptor: a
    // full pipe or a descriptor left non-blocking makes this wait instead of dropping the rest
    // of a line, as a failed stdio write would.
    std::fflush(f);
    if (!text.empty()) (void)WriteAll(fileno(f), text);
    funlockfile(f);
}

}  // namespace

void WriteStdout(std::string_view text) { WriteLocked(stdout, text); }

void WriteStderr(std::string_view text) { WriteLocked(stderr, text); }

}  // namespace utils::platform
