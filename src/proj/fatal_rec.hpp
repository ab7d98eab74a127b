// The fatal-dump file: standard error of the whole process redirected into a file at start-up,
// so the program's warnings and the runtime's own report of an uncaught fatal error are kept.
// Its option "dumpfile" lives here too, beside the start-up that registers and reads it, so that
// guarded tasks (utils/task/guarded.hpp) need neither the option set nor the redirection.
//
// The names belong to the utils namespace like the rest of the crash evidence.
#pragma once

#include <string>

#include "utils/flag/flag.hpp"
#include "utils/fmt/error.hpp"

namespace utils {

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
