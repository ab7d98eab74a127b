// The process-wide diagnostic switch. The driver sets it to 1 at start-up; while it is 1 the
// worker pool keeps per-group histories and posters' call stacks, and the TCP client numbers its
// close reasons. Read without a lock from any thread.
#pragma once

#include <atomic>

namespace utils {

inline std::atomic<int> DebugMode{0};

}  // namespace utils
