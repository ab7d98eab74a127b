// Which threads work for a logger's writers.
#pragma once

namespace utils {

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
