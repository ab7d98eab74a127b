/*
 * Converts between UTF-8 and the wide strings of the Windows API, and turns system error codes
 * into trimmed text. Each conversion first asks the system call for the needed length with a null
 * buffer, then fills a string of exactly that size.
 */
#include <windows.h>

#include "gnssio/win32_text.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio::detail {

std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    // Both lengths are passed explicitly, so no terminating null is counted or written. The result
    // is in wide characters, not bytes.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string Narrow(const wchar_t* w, size_t len) {
    if (len == 0) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
    return s;
}

std::string WinErrText(uint32_t err, const wchar_t* module) {
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE from = nullptr;
    if (module != nullptr) {
        from = ::GetModuleHandleW(module);
        // If the module is not loaded, GetModuleHandleW gives null and only the system message
        // table is searched.
        if (from != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(flags, from, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = n > 0 ? Narrow(text, n) : std::string();
    if (text != nullptr) ::LocalFree(text);
    // Strips trailing line ends, spaces and periods; a code with no text comes out as "error N".
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
        s.pop_back();
    }
    return s.empty() ? utils::Sprintf("error %d", err) : s;
}

}  // namespace gnssio::detail
