// Log records recycled through a process-wide pool, so that logging a line allocates nothing in
// the steady state: the record, its shared-ownership block and the capacity of its texts are
// reused once every writer has let go of it.
#pragma once

#include <cstddef>
#include <memory>

#include "utils/log/log.hpp"

namespace utils {

// An empty record (level 0, zero time, empty texts). When the last reference is dropped, on
// whatever thread, the record is cleared and goes back to the pool.
std::shared_ptr<LogRecord> NewPooledLogRecord();

// Records now waiting in the pool for reuse.
size_t PooledLogRecordsFree();

}  // namespace utils
