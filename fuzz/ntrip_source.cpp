// libFuzzer target: any text as an NTRIP source string, and the report built from its template.
#include "ntrip/ntrip_source.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto r = gnss::ParseNtripClientConnectString(text);
    const std::string gga = r.MakeNowNMEA();
    if (gga.empty() || gga.front() != '$') __builtin_trap();
    return 0;
}
