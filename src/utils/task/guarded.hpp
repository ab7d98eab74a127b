// Guarded execution: the crash capture of tasks.
//
// A fatal error of a task is any exception that escapes its body (utils::Panic for broken
// invariants, or anything else). Guarded, it is written with the thread's stack trace to a
// numbered dump file "log/<program>-<pid>-<n>-<yyyymmdd>-dump.log" and to standard output, and
// only that task ends; the process goes on.
//
//   utils::StartGuardedTask([this] { receiveLoop(); });          // a detached task
//   thread_ = utils::StartGuardedThread([this] { innerFor(); });  // a task its owner joins
//   utils::RunGuarded([&] { rec->Cb(rec); });                     // a guarded call in a loop
//
// The fatal-dump file that standard error is redirected into is the start-up's business
// (proj/fatal_rec.hpp); nothing here redirects anything or reads options.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "utils/platform/platform.hpp"

namespace utils {

// Default dump directory, relative to the working directory: "log" and the platform's path
// separator.
inline const std::string DumpDir = std::string("log") + platform::PathSeparator();

// When true, task runners capture a task's fatal error with PanicHandler. True from start-up;
// nothing in the program changes it.
inline std::atomic<bool> CatchTaskFatal{true};

// Number of crash dumps made by this process so far; the first dump is number 1.
int32_t DumpCount();

// The crash-capture step. Call it from the catch block that stopped a task's fatal error, with
// std::current_exception(), so the stack trace recorded where the error was thrown is still the
// thread's latest. A null err (the task ended normally) does nothing. Never throws.
void PanicHandler(std::exception_ptr err);

// The text form of a fatal error: what() of a standard exception (utils::Panic included), the
// text of a thrown string or utils::Error, else "unknown exception of type <type>".
std::string FatalErrorText(std::exception_ptr err);

// Runs fn. While CatchTaskFatal is true, a fatal error escaping fn is handed to PanicHandler
// and RunGuarded returns false; true when fn returned normally. With CatchTaskFatal false the
// error propagates.
bool RunGuarded(const std::function<void()>& fn);

// Starts fn on a new detached thread that runs it through RunGuarded.
void StartGuardedTask(std::function<void()> fn);
// The same on a thread the caller owns and joins.
std::thread StartGuardedThread(std::function<void()> fn);

// The default fatal-dump file name in dir: "<dir><program>-<pid>-<yyyymmdd>-fatal-dump.log",
// the program's base name without extension, the process id and today's local date. Named here,
// beside the crash dumps, since both names are made the same way.
std::string GetRecFatalFile(std::string_view dir);

}  // namespace utils
