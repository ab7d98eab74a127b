// Whole-text writes to the process's standard output and standard error.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string_view>

#include "utils/platform/platform.hpp"

namespace utils::platform {

namespace {

void WriteLocked(std::FILE* f, std::string_view text) {
    // Bytes as given: a text-mode descriptor would turn every line feed into CR LF, and the
    // lines must match the other platform's byte for byte.
    static const bool binary = [] {
        (void)::_setmode(1, _O_BINARY);
        (void)::_setmode(2, _O_BINARY);
        return true;
    }();
    (void)binary;
    ::_lock_file(f);
    // What the stream still buffers goes first, then the text straight to the descriptor.
    std::fflush(f);
    if (!text.empty()) (void)WriteAll(::_fileno(f), text);
    ::_unlock_file(f);
}

}  // namespace

void WriteStdout(std::string_view text) { WriteLocked(stdout, text); }

void WriteStderr(std::string_view text) { WriteLocked(stderr, text); }

}  // namespace utils::platform
