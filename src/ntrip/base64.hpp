// Base64 with the standard alphabet and "=" fill (the Basic authorization of an NTRIP request).
#pragma once

#include <string>
#include <string_view>

namespace gnss {

std::string Base64Encode(std::string_view data);

}  // namespace gnss
