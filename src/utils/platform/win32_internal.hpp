// Shared by the *_win32.cpp files of this folder: UTF-8 and the UTF-16 texts of the Windows
// API, and the event of the stop requests.
#pragma once

#include <string>
#include <string_view>

namespace utils::platform {

// Invalid input becomes U+FFFD in both directions.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The errno value closest to a Win32 error code (GetLastError), for ErrnoText; EIO when none is.
int ErrnoFromSystemError(unsigned long code);

// A manual-reset event set by the first stop request; null before InstallStopSignals.
void* StopEvent();

}  // namespace utils::platform
