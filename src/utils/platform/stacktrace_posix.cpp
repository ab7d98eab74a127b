// Stack traces of the calling thread, and of the point where the exception now being handled was
// thrown. C++ unwinds the stack before a catch block runs, so a trace taken inside the handler no
// longer shows where the fault happened; the throw site's frames are therefore recorded as the
// exception is thrown (by interposing __cxa_throw) and symbolized only when someone asks.
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "utils/platform/platform.hpp"

// From the C++ ABI, declared here rather than through <cxxabi.h>, whose declaration of
// __cxa_throw differs from the one the compiler itself assumes and the hook below must match.
namespace __cxxabiv1 {
extern "C" std::type_info* __cxa_current_exception_type() noexcept;
}  // namespace __cxxabiv1
namespace abi = __cxxabiv1;

namespace utils::platform {

namespace {

constexpr int kMaxFrames = 64;

struct ThrowRecord {
    void* frames[kMaxFrames];
    int count = 0;
    const std::type_info* type = nullptr;
};

// The latest throw on this thread. A plain thread_local with a trivial type, so recording it
// never allocates or runs constructors inside the throw path.
thread_local ThrowRecord tls_throw;

// "module(mangled+0x1f) [0x55d1c2a4b3f1]" with the mangled part made readable.
std::string DemangleFrame(const char* sym) {
    std::string s(sym);
    const size_t open = s.find('(');
    const size_t plus = s.find('+', open == std::string::npos ? 0 : open);
    const size_t close = s.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return s;
    const size_t end = (plus != std::string::npos && plus < close) ? plus : close;
    if (end <= open + 1) return s;
    const std::string mangled = s.substr(open + 1, end - open - 1);
    return s.substr(0, open + 1) + Demangle(mangled.c_str()) + s.substr(end);
}

std::string RenderFrames(void* const* frames, int count) {
    std::string out;
    if (count <= 0) return out;
    std::unique_ptr<char*, decltype(&std::free)> syms(backtrace_symbols(frames, count), &std::free);
    for (int i = 0; i < count; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "#%d ", i);
        out += head;
        if (syms) {
            out += DemangleFrame(syms.get()[i]);
        } else {
            char addr[32];
            std::snprintf(addr, sizeof addr, "[%p]", frames[i]);
            out += addr;
        }
        out += '\n';
    }
    return out;
}

[[gnu::noinline]] void RecordThrow(const std::type_info* type) {
    ThrowRecord& r = tls_throw;
    r.count = backtrace(r.frames, kMaxFrames);
    r.type = type;
}

}  // namespace

std::string StackTrace(int skip) {
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    const int drop = 1 + (skip > 0 ? skip : 0);  // this function's own frame, then `skip` more
    if (n <= drop) return {};
    return RenderFrames(frames + drop, n - drop);
}

int CaptureStack(void** frames, int max, int skip) {
    if (frames == nullptr || max <= 0) return 0;
    const int drop = 1 + (skip > 0 ? skip : 0);
    void* all[kMaxFrames];
    // The unwinder's cost grows with every frame it walks, so it walks no further than needed.
    const int n = backtrace(all, std::min(kMaxFrames, max + drop));
    if (n <= drop) return 0;
    const int count = std::min(n - drop, max);
    std::memcpy(frames, all + drop, static_cast<size_t>(count) * sizeof(void*));
    return count;
}

std::string RenderStack(void* const* frames, int count) { return RenderFrames(frames, count); }

std::string ThrownStackTrace() {
    const std::type_info* current = abi::__cxa_current_exception_type();
    const ThrowRecord& r = tls_throw;
    if (current == nullptr || r.type == nullptr || *current != *r.type) return {};
    // The first two frames are RecordThrow and the __cxa_throw hook.
    constexpr int kHookFrames = 2;
    if (r.count <= kHookFrames) return {};
    return RenderFrames(r.frames + kHookFrames, r.count - kHookFrames);
}

}  // namespace utils::platform

// Every throw in the program passes here first. The C++ runtime's own __cxa_throw is found
// behind this definition with RTLD_NEXT (a sanitizer's interceptor, when one is loaded, comes
// first and forwards in turn).
extern "C" {
using CxaThrowFn = void (*)(void*, void*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* obj, void* type, void (*dest)(void*)) {
    static const CxaThrowFn real = reinterpret_cast<CxaThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (real == nullptr) std::abort();  // cannot throw without the runtime
    utils::platform::RecordThrow(static_cast<const std::type_info*>(type));
    real(obj, type, dest);
    __builtin_unreachable();
}
}
