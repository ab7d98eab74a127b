// File-path helpers. The text functions also accept the backslash paths of Windows-style
// configuration ("log\sub\app.log").
#pragma once

#include <string>
#include <string_view>

#include "utils/fmt/error.hpp"

namespace utils {

// The directory of the program path the process was started with, made absolute against the
// current directory.
Result<std::string> GetCurrentDirectory();

// Backslashes turned into "/", then everything before the last "/", cleaned; "." without "/".
std::string ExtractFilePath(std::string_view path);
// The last component, "/" and "\" both separating; "." for "", "/" for separators only.
std::string PathBase(std::string_view path);
// The path without its extension: from the last "." that comes after the last "/" ("\" does not
// stop the search).
std::string DeleteFileNameExt(std::string_view path);
// DeleteFileNameExt(PathBase(path)): C:\tools\prog.exe gives prog.
std::string ExtractFileNameWithOutPathAndExt(std::string_view path);
// Go's path.Clean: the shortest equivalent path ("a//b/../c" gives "a/c", "" gives ".").
std::string CleanPath(std::string_view path);

// (true, none) when the entry exists, (false, none) when it does not, (false, the error) when
// it cannot be examined.
Result<bool> PathExists(const std::string& path);
// True when the entry exists; false on any error.
bool FileIsExists(const std::string& path);
// Creates dir with all missing levels (0777 before the umask); true when it exists afterwards.
bool ForceCreatePath(const std::string& dir);
// Creates the directory part of path (ExtractFilePath) with all missing levels unless it exists.
Error ForceCreateFilePath(const std::string& path);

// The text of a failed file operation, as "<op> <path>: <the system's text for err>" (Go's
// *PathError): "open log/x.log: Permission denied".
std::string PathErrorText(std::string_view op, std::string_view path, int err);

}  // namespace utils
