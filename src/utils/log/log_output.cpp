#include "utils/log/log_output.hpp"

#include <cstdio>

#include "utils/platform/platform.hpp"

namespace utils {

namespace {

thread_local int t_writer_depth = 0;

void WriteLocked(std::FILE* f, std::string_view text) {
    flockfile(f);
    // What the stream still buffers goes first, then the text straight to the descriptor: a
    // full pipe or a descriptor left non-blocking makes this wait instead of dropping the rest
    // of a line, as a failed stdio write would.
    std::fflush(f);
    if (!text.empty()) (void)platform::WriteAll(fileno(f), text);
    funlockfile(f);
}

}  // namespace

void WriteStdout(std::string_view text) { WriteLocked(stdout, text); }

void WriteStderr(std::string_view text) { WriteLocked(stderr, text); }

LogWriterThreadScope::LogWriterThreadScope() { ++t_writer_depth; }

LogWriterThreadScope::~LogWriterThreadScope() { --t_writer_depth; }

bool IsLogWriterThread() { return t_writer_depth > 0; }

}  // namespace utils
