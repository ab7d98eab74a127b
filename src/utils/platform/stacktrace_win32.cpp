// Stack traces of the calling thread, and of the point where the exception now being handled was
// thrown. C++ unwinds the stack before a catch block runs, so the throw site's frames are recorded
// as the exception is thrown (the link wraps __cxa_throw) and symbolized only when someone asks.
// Names come from the COFF symbol table the executable carries unless it was stripped; without
// it, module and offset identify a frame (addr2line -e module.exe with the image base added).
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "utils/platform/platform.hpp"
#include "utils/platform/win32_internal.hpp"

namespace __cxxabiv1 {
extern "C" char* __cxa_demangle(const char* mangled, char* buf, size_t* len, int* status);
extern "C" std::type_info* __cxa_current_exception_type() noexcept;
}  // namespace __cxxabiv1
namespace abi = __cxxabiv1;

namespace utils::platform {

namespace {

// CaptureStackBackTrace takes fewer than 63 frames, skipped ones included, on older systems.
constexpr int kMaxFrames = 62;

struct ThrowRecord {
    void* frames[kMaxFrames];
    int count = 0;
    const std::type_info* type = nullptr;
};

thread_local ThrowRecord tls_throw;

struct CodeSymbol {
    uint32_t rva;
    std::string name;
};

// The function symbols of the executable's COFF symbol table, by address. The table is not
// mapped with the image, so it is read from the file.
std::vector<CodeSymbol> LoadSymbols(HMODULE mod) {
    std::vector<CodeSymbol> out;
    const auto* base = reinterpret_cast<const uint8_t*>(mod);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return out;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_FILE_HEADER& fh = nt->FileHeader;
    if (fh.PointerToSymbolTable == 0 || fh.NumberOfSymbols == 0) return out;
    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);

    wchar_t path[MAX_PATH * 4];
    const DWORD plen = ::GetModuleFileNameW(mod, path, static_cast<DWORD>(std::size(path)));
    if (plen == 0 || plen >= std::size(path)) return out;
    HANDLE f = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size{};
    std::vector<uint8_t> data;
    if (::GetFileSizeEx(f, &size) && size.QuadPart > fh.PointerToSymbolTable) {
        const auto len = static_cast<size_t>(size.QuadPart - fh.PointerToSymbolTable);
        data.resize(len);
        LARGE_INTEGER at{};
        at.QuadPart = fh.PointerToSymbolTable;
        size_t got = 0;
        if (::SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) {
            while (got < len) {
                DWORD n = 0;
                const DWORD want = static_cast<DWORD>(std::min<size_t>(len - got, 1 << 24));
                if (!::ReadFile(f, data.data() + got, want, &n, nullptr) || n == 0) break;
                got += n;
            }
        }
        data.resize(got);
    }
    ::CloseHandle(f);

    const size_t table = static_cast<size_t>(fh.NumberOfSymbols) * IMAGE_SIZEOF_SYMBOL;
    if (data.size() < table + 4) return out;
    const uint8_t* strings = data.data() + table;
    uint32_t strings_size = 0;
    std::memcpy(&strings_size, strings, 4);
    strings_size = std::min<uint32_t>(strings_size, static_cast<uint32_t>(data.size() - table));
    for (size_t i = 0; i < fh.NumberOfSymbols; ++i) {
        IMAGE_SYMBOL s;
        std::memcpy(&s, data.data() + i * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL);
        const size_t aux = s.NumberOfAuxSymbols;
        if (s.SectionNumber > 0 && s.SectionNumber <= fh.NumberOfSections && ISFCN(s.Type) &&
            (sections[s.SectionNumber - 1].Characteristics & IMAGE_SCN_CNT_CODE) != 0) {
            std::string name;
            if (s.N.Name.Short != 0) {
                const char* p = reinterpret_cast<const char*>(s.N.ShortName);
                name.assign(p, strnlen(p, 8));
            } else if (s.N.Name.Long < strings_size) {
                const char* p = reinterpret_cast<const char*>(strings + s.N.Name.Long);
                name.assign(p, strnlen(p, strings_size - s.N.Name.Long));
            }
            if (!name.empty()) {
                out.push_back(
                    {sections[s.SectionNumber - 1].VirtualAddress + s.Value, std::move(name)});
            }
        }
        i += aux;
    }
    std::sort(out.begin(), out.end(),
              [](const CodeSymbol& a, const CodeSymbol& b) { return a.rva < b.rva; });
    return out;
}

// The executable's symbols, read at the first trace that needs them.
const std::vector<CodeSymbol>& ExecutableSymbols() {
    static const std::vector<CodeSymbol>* syms =
        new std::vector<CodeSymbol>(LoadSymbols(::GetModuleHandleW(nullptr)));
    return *syms;
}

std::string ModuleBaseName(HMODULE mod) {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(mod, path, static_cast<DWORD>(std::size(path)));
    if (n == 0 || n >= std::size(path)) return "?";
    std::wstring_view p(path, n);
    const size_t slash = p.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) p.remove_prefix(slash + 1);
    return WideToUtf8(p);
}

std::string RenderFrames(void* const* frames, int count) {
    std::string out;
    const HMODULE exe = ::GetModuleHandleW(nullptr);
    for (int i = 0; i < count; ++i) {
        HMODULE mod = nullptr;
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  static_cast<LPCWSTR>(frames[i]), &mod)) {
            break;  // beyond the loaded modules the walk has left the real stack
        }
        const auto addr = reinterpret_cast<uintptr_t>(frames[i]);
        const auto rva = static_cast<uint32_t>(addr - reinterpret_cast<uintptr_t>(mod));
        char buf[64];
        std::snprintf(buf, sizeof buf, "#%d ", i);
        out += buf;
        out += ModuleBaseName(mod);
        out += '(';
        uint32_t off = rva;
        if (mod == exe) {
            const auto& syms = ExecutableSymbols();
            auto it = std::upper_bound(syms.begin(), syms.end(), rva,
                                       [](uint32_t v, const CodeSymbol& s) { return v < s.rva; });
            if (it != syms.begin()) {
                --it;
                out += Demangle(it->name.c_str());
                off = rva - it->rva;
            }
        }
        std::snprintf(buf, sizeof buf, "+0x%x) [0x%llx]\n", static_cast<unsigned>(off),
                      static_cast<unsigned long long>(addr));
        out += buf;
    }
    return out;
}

}  // namespace

// Called by the wrapper of __cxa_throw below; outside the anonymous namespace so it links.
[[gnu::noinline]] void RecordThrow(const std::type_info* type) {
    ThrowRecord& r = tls_throw;
    // Leaves out this function and the wrapper.
    r.count = ::CaptureStackBackTrace(2, kMaxFrames - 2, r.frames, nullptr);
    r.type = type;
}

std::string Demangle(const char* name) {
    if (name == nullptr) return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> d(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && d) return d.get();
    return name;
}

std::string StackTrace(int skip) {
    void* frames[kMaxFrames];
    const int drop = 1 + (skip > 0 ? skip : 0);  // this function's own frame, then `skip` more
    if (drop >= kMaxFrames) return {};
    const int n = ::CaptureStackBackTrace(static_cast<DWORD>(drop),
                                          static_cast<DWORD>(kMaxFrames - drop), frames, nullptr);
    return RenderFrames(frames, n);
}

int CaptureStack(void** frames, int max, int skip) {
    if (frames == nullptr || max <= 0) return 0;
    const int drop = 1 + (skip > 0 ? skip : 0);
    if (drop >= kMaxFrames) return 0;
    const int want = std::min(max, kMaxFrames - drop);
    return ::CaptureStackBackTrace(static_cast<DWORD>(drop), static_cast<DWORD>(want), frames,
                                   nullptr);
}

std::string RenderStack(void* const* frames, int count) { return RenderFrames(frames, count); }

std::string ThrownStackTrace() {
    const std::type_info* current = abi::__cxa_current_exception_type();
    const ThrowRecord& r = tls_throw;
    if (current == nullptr || r.type == nullptr || *current != *r.type) return {};
    return RenderFrames(r.frames, r.count);
}

std::string CurrentExceptionTypeName() {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t == nullptr ? std::string() : Demangle(t->name());
}

}  // namespace utils::platform

// Every throw in the program passes here first: the link turns references to __cxa_throw into
// references to __wrap___cxa_throw, and __real___cxa_throw is the runtime's own.
extern "C" {
[[noreturn]] void __real___cxa_throw(void* obj, std::type_info* type, void (*dest)(void*));

[[noreturn]] void __wrap___cxa_throw(void* obj, std::type_info* type, void (*dest)(void*)) {
    utils::platform::RecordThrow(type);
    __real___cxa_throw(obj, type, dest);
}
}
