// The operating-system facts the rest of utils needs, behind plain functions. This folder is the
// only place that makes OS calls; each platform has its own *_posix.cpp / *_win32.cpp files.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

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
std::string ProgramPath();

// The current working directory; 0 or an errno value.
int CurrentDirectory(std::string* out);

// The kernel's id of the calling thread; 0 or an errno value.
int CurrentThreadId(uint64_t* out);

// Calendar fields of a Unix time in the process's local zone (tm_gmtoff and tm_zone filled).
// False when the time cannot be converted.
bool LocalCalendar(int64_t unix_sec, std::tm* out);
// The Unix time of calendar fields read in the local zone; fields out of range are normalised
// and the zone's daylight rule is looked up. False when the fields name no representable time.
bool LocalFromCalendar(const std::tm& fields, int64_t* unix_sec);
// Abbreviation of the local zone at the current instant ("CST", "UTC", ...).
std::string LocalZoneAbbreviation();

// The system's text for an errno value ("No such file or directory").
std::string ErrnoText(int err);

}  // namespace utils::platform
