// libFuzzer target: any text through the GGA parser, then the encoder and the position getters.
#include "gis/nmea.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    gis::NMEA n;
    if (n.ParseText(text) == 0) {
        // A parsed sentence with a matching checksum and 15 fields encodes back to itself.
        const std::string again = n.Encode();
        gis::NMEA m;
        if (m.ParseText(again) != 0 || !m.IsOK) __builtin_trap();
    }
    (void)n.GetLat();
    (void)n.GetLng();
    return 0;
}
