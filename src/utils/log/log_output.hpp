// Whole-buffer writes to the process's standard streams, shared by the writers and the logger's
// diagnostics.
#pragma once

#include <string_view>

namespace utils {

// Writes text to standard output in one locked write and flushes it, so console lines of
// different writers never interleave and none waits in a buffer. A full or non-blocking output
// makes it wait until all of text is written; other errors are ignored.
void WriteStdout(std::string_view text);

// Writes text to the current standard-error stream (whatever descriptor 2 is now, so a
// redirection into the fatal-dump file is followed). Errors are ignored.
void WriteStderr(std::string_view text);

// Marks the calling thread, for the scope's life, as one that works for a logger's writers (the
// logger's writer task, a file writer's workers). A full logger queue never makes such a thread
// wait: the queue is drained by that very work, so waiting there could wait for ever.
class LogWriterThreadScope {
public:
    LogWriterThreadScope();
    ~LogWriterThreadScope();
    LogWriterThreadScope(const LogWriterThreadScope&) = delete;
    LogWriterThreadScope& operator=(const LogWriterThreadScope&) = delete;
};
bool IsLogWriterThread();

}  // namespace utils
