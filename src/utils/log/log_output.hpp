// Whole-buffer writes to the process's standard streams, shared by the writers and the logger's
// diagnostics.
#pragma once

#include <string_view>

namespace utils {

// Writes text to standard output in one locked write and flushes it, so console lines of
// different writers never interleave and none waits in a buffer. Errors are ignored.
void WriteStdout(std::string_view text);

// Writes text to the current standard-error stream (whatever descriptor 2 is now, so a
// redirection into the fatal-dump file is followed). Errors are ignored.
void WriteStderr(std::string_view text);

}  // namespace utils
