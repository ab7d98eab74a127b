// The operating-system facts the rest of utils needs, behind plain functions. This folder is the
// only place that makes OS calls; each platform has its own *_posix.cpp / *_win32.cpp files.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace utils::platform {

// Id of the running process.
int ProcessId();

// Records argv[0] exactly as the process was started with it. The driver calls this first; the
// program path and the program's directory are read from it.
void SetProgramArg0(std::string_view arg0);
// argv[0] as recorded; empty when nothing was recorded.
std::string ProgramArg0();
// Absolute path of the running executable as the kernel reports it; 0 or an errno value.
int ExecutablePath(std::string* out);
// The program path the process was started with: the recorded argv[0], else the executable path.
// On Windows a relative argv[0] gives way to the executable path, which names the folder.
std::string ProgramPath();

// The current working directory; 0 or an errno value.
int CurrentDirectory(std::string* out);

// The kernel's id of the calling thread; 0 or an errno value.
int CurrentThreadId(uint64_t* out);

// Calendar fields of a Unix time in the process's local zone, with the zone's offset east of UTC
// in seconds and its abbreviation at that instant. False when the time cannot be converted.
bool LocalCalendar(int64_t unix_sec, std::tm* out, long* gmtoff, std::string* zone);
// The Unix time of calendar fields read in the local zone; fields out of range are normalised
// and the zone's daylight rule is looked up. False when the fields name no representable time.
bool LocalFromCalendar(const std::tm& fields, int64_t* unix_sec);
// Abbreviation of the local zone at the current instant ("CST", "UTC", ...).
std::string LocalZoneAbbreviation();

// The system's text for an errno value ("No such file or directory").
std::string ErrnoText(int err);

// The separator the program puts between path components of the names it builds: '\\' on
// Windows, '/' elsewhere. Paths read from the user are accepted with either.
char PathSeparator();
// True when path does not depend on the current directory ("/x"; on Windows also "C:\x", "\\srv").
bool IsAbsolutePath(std::string_view path);

// Prepares the standard streams of a console program, called first by each program: on Windows
// the console shows UTF-8 (its output code page) and standard input, output and error pass
// bytes unchanged (no text-mode line-end translation); elsewhere nothing needs doing.
void PrepareConsole();
// The program's arguments as UTF-8 texts, argv[0] first. Windows hands the C runtime its
// arguments in the ANSI code page, so they are read again from the wide command line there;
// elsewhere they are argv as given. Never empty: an empty program name when none was given.
std::vector<std::string> CommandLineArgs(int argc, char** argv);
// Makes writing to a pipe whose reader has gone fail with EPIPE instead of ending the process
// (SIGPIPE); Windows has no such signal.
void IgnoreBrokenPipe();

}  // namespace utils::platform

// ---------------------------------------------------------------------------------------------
// Standard output and error, plain file descriptors and stack traces (std_streams_posix.cpp,
// stderr_posix.cpp, stacktrace_posix.cpp); used by the writers, the diagnostics, the fatal-dump
// file and the crash capture of guarded tasks.
// ---------------------------------------------------------------------------------------------

namespace utils::platform {

// Writes text to standard output in one locked write and flushes it, so lines of different
// threads never interleave and none waits in a buffer. A full or non-blocking output makes it
// wait until all of text is written; other errors are ignored.
void WriteStdout(std::string_view text);
// The same for the current standard-error descriptor (whatever descriptor 2 is now, so a
// redirection into the fatal-dump file is followed).
void WriteStderr(std::string_view text);

// Makes fd the process's standard-error descriptor, so the C stream stderr, std::cerr and every
// other writer to the standard-error descriptor follow it; fd < 0 points it at the null device.
// Threads writing meanwhile reach either the old or the new target. 0 or an errno value.
int SetStdErrorHandle(int fd);
// A close-on-exec duplicate of the current standard-error descriptor; 0 or an errno value.
int DuplicateStdError(int* out);

// Opens path for appending (and reading when read_write), creating it with the permission bits
// perm (less the umask) when missing; 0 or an errno value.
int OpenAppend(const std::string& path, bool read_write, unsigned perm, int* fd);
// Writes all of text, retrying short and interrupted writes; on a non-blocking descriptor that is
// full it waits until it takes more. 0 or an errno value.
int WriteAll(int fd, std::string_view text);
// 0 or an errno value.
int CloseFd(int fd);

// The calling thread's stack, innermost frame first, one line per frame:
// "#0 module(function+0x1f) [0x55d1c2a4b3f1]". Leaves out this function's frame and `skip`
// more. Functions of the executable show by name only when it exports its symbols (-rdynamic);
// otherwise module and offset identify them (addr2line -e module offset).
std::string StackTrace(int skip = 0);
// The calling thread's return addresses, innermost first, into frames (at most max), leaving
// out this function's frame and `skip` more; the number stored. Cheap enough to run on every
// call of a hot path: nothing is looked up until RenderStack.
int CaptureStack(void** frames, int max, int skip = 0);
// Frames captured by CaptureStack in the text form of StackTrace.
std::string RenderStack(void* const* frames, int count);
// Inside a catch block: the stack of this thread where the exception being handled was thrown,
// in the form of StackTrace; empty when that was not recorded (outside a catch block, or when
// another exception has been thrown on this thread since).
std::string ThrownStackTrace();
// Inside a catch block: the readable type of the exception being handled; empty outside one.
std::string CurrentExceptionTypeName();
// A mangled symbol or type name made readable; the name itself when it cannot be demangled.
std::string Demangle(const char* name);

// The descriptor of standard input.
int StdinFd();
// Opens path (UTF-8) for reading in binary; 0 or an errno value.
int OpenRead(const std::string& path, int* fd);
// Reads at most size bytes into buf, retrying interrupted reads; *got is 0 at the end of the
// input. 0 or an errno value.
int ReadSome(int fd, void* buf, size_t size, size_t* got);
// The size of the regular file open as fd; 0 when fd is not a regular file (pipe, terminal...).
uint64_t RegularFileSize(int fd);
// True when fd is a terminal (a console on Windows).
bool IsTerminal(int fd);
// Blocks until fd has input (or its end, or an error for ReadSome to tell); false as soon as a
// stop request has arrived instead, so an idle pipe or console never hides a stop. Files on disk
// are always ready.
bool WaitInputOrStop(int fd);

}  // namespace utils::platform

// ---------------------------------------------------------------------------------------------
// Stop requests (signal_*.cpp): SIGINT and SIGTERM ask the program to stop cleanly; on Windows
// Ctrl-C, Ctrl-Break and closing the console window do.
// ---------------------------------------------------------------------------------------------

namespace utils::platform {

// Installs the handlers of SIGINT and SIGTERM (Windows: a console control handler); later calls
// do nothing. The first signal is only recorded (and wakes WaitStopSignal); a second one ends
// the process at once with the signal's default action. System calls interrupted by them are
// restarted. 0 or an errno value.
int InstallStopSignals();
// The first stop signal received (SIGINT or SIGTERM); 0 while none.
int StopSignalReceived();
// Blocks the calling thread until a stop signal has been received and returns it; returns at
// once when one already has. Needs InstallStopSignals.
int WaitStopSignal();
// POSIX only: a descriptor that becomes readable once a stop signal has been received, for
// poll() beside other descriptors; -1 before InstallStopSignals, and always -1 on Windows, where
// poll() has no use for it (wait with WaitInputOrStop or StopSignalWatch there). Never read
// from it.
int StopSignalFd();
// "SIGINT", "SIGTERM", else "signal N".
std::string SignalName(int sig);

// Calls on_stop once, on a thread of its own, when a stop request arrives while the watch
// exists; destroying the watch ends that thread (without calling on_stop when no request came).
// on_stop must not destroy the watch.
class StopSignalWatch {
public:
    explicit StopSignalWatch(std::function<void()> on_stop);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace utils::platform
