// Text helpers for the Windows sides of the comm lines: UTF-8 to and from the wide strings of the
// Windows API, and system error codes in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gnssio::detail {

std::wstring Wide(const std::string& s);
std::string Narrow(const wchar_t* w, size_t len);
// The system's text for a GetLastError code (from module, e.g. winhttp.dll, when given), without
// the trailing period and line end; "error N" when there is none.
std::string WinErrText(uint32_t err, const wchar_t* module = nullptr);

}  // namespace gnssio::detail
