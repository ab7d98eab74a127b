/*
 * A thread-local counter, raised and lowered by each scope, marks writer threads; nested scopes
 * stack.
 */
#include "utils/log/log_output.hpp"

namespace utils {

namespace {

thread_local int t_writer_depth = 0;

}  // namespace

LogWriterThreadScope::LogWriterThreadScope() { ++t_writer_depth; }

LogWriterThreadScope::~LogWriterThreadScope() { --t_writer_depth; }

bool IsLogWriterThread() { return t_writer_depth > 0; }

}  // namespace utils
