// Evidence of crashes: the fatal-dump file that standard error is redirected into, and the crash
// capture of guarded tasks.
//
// A fatal error of a task is any exception that escapes its body (utils::Panic for broken
// invariants, or anything else). Guarded, it is written with the thread's stack trace to a
// numbered dump file "log/<program>-<pid>-<n>-<yyyymmdd>-dump.log" and to standard output, and
// only that task ends; the process goes on.
//
//   utils::StartGuardedTask([this] { receiveLoop(); });          // a detached task
//   thread_ = utils::StartGuardedThread([this] { innerFor(); });  // a task its owner joins
//   utils::RunGuarded([&] { rec->Cb(rec); });                     // a guarded call in a loop
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "utils/flag/flag.hpp"
#include "utils/fmt/error.hpp"

namespace utils {

// Default dump directory, relative to the working directory.
inline constexpr std::string_view DumpDir = "log/";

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
// the program's base name without extension, the process id and today's local date.
std::string GetRecFatalFile(std::string_view dir);

// Opens the fatal-dump file and makes it the process's standard error. With the "dumpfile"
// option registered, its value replaces name and must not be empty ("未配置dumpfile"); an empty
// name means GetRecFatalFile(DumpDir), the directory created first. A second call before
// CloseFatalRec fails with "已经开启！". Called by the driver's thread during start-up.
Error SetFatalRec(std::string name);

// Makes fd the standard-error stream and handle of the process; fd < 0 (no file) sends it
// nowhere. Ends the process with status 1 when the handle cannot be set.
void RedirectStderr(int fd);

// Closes the fatal-dump file, if open, and gives standard error back its earlier target.
void CloseFatalRec();

// Where CmdFlagPrepareDumpFile keeps the "dumpfile" option's value; nullptr forgets it. The
// value must outlive its use by SetFatalRec.
void SetDumpFileOption(const std::string* value);

// Registers the text option "dumpfile" (empty default, empty usage) in the process-wide
// command line and keeps a reference to its value for SetFatalRec.
inline void CmdFlagPrepareDumpFile() {
    SetDumpFileOption(CommandLine().String("dumpfile", "", ""));
}

}  // namespace utils
