// Readable names of C++ symbols and exception types, through the C++ ABI of the compiler.
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "utils/platform/platform.hpp"

namespace __cxxabiv1 {
extern "C" char* __cxa_demangle(const char* mangled, char* buf, size_t* len, int* status);
extern "C" std::type_info* __cxa_current_exception_type() noexcept;
}  // namespace __cxxabiv1
namespace abi = __cxxabiv1;

namespace utils::platform {

std::string Demangle(const char* name) {
    if (name == nullptr) return {};
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> d(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && d) return d.get();
    return name;
}

std::string CurrentExceptionTypeName() {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t == nullptr ? std::string() : Demangle(t->name());
}

}  // namespace utils::platform
