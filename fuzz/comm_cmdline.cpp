// libFuzzer target: any input as a comm-line command and its configuration (split at the first
// NUL byte), created and described. Creation touches no file, device or network, so any input is
// safe to try; what must hold is no crash, no leak, bounded nesting and memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gnssio/describe.hpp"
#include "gnssio/registry.hpp"
#include "silent_logger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InstallSilentLogger();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string cmd = input.substr(0, nul);
    const std::string conf = nul == std::string::npos ? "" : input.substr(nul + 1);
    auto r = gnssio::CreateCommFromCmdLineAndConf(cmd, conf);
    if (r.err.IsNone() == (r.value == nullptr)) __builtin_trap();  // a line or an error, never both
    if (r.value && gnssio::DescribeComm(r.value).empty()) __builtin_trap();
    return 0;
}
