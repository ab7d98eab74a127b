// argv[0] as the driver recorded it.
#include <mutex>
#include <string>
#include <string_view>

#include "utils/platform/platform.hpp"

namespace utils::platform {

namespace {

std::mutex& Arg0Mutex() {
    static std::mutex mu;
    return mu;
}

std::string& Arg0() {
    static std::string arg0;  // guarded by Arg0Mutex()
    return arg0;
}

}  // namespace

void SetProgramArg0(std::string_view arg0) {
    std::lock_guard<std::mutex> lock(Arg0Mutex());
    Arg0().assign(arg0);
}

std::string ProgramArg0() {
    std::lock_guard<std::mutex> lock(Arg0Mutex());
    return Arg0();
}

}  // namespace utils::platform
