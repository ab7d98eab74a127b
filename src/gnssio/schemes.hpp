// Internal to gnssio: the sixteen schemes' creation functions and the helpers they share.
#pragma once

#include <string_view>

#include "gnssio/registry.hpp"

namespace gnssio::detail {

// Registers the sixteen schemes in the order users know them.
void RegisterCommSchemes(CreateFactory& f);

// The nesting error; lines holding inner lines pass it on unchanged.
inline constexpr std::string_view kNestingErr = "命令嵌套超过16层";

}  // namespace gnssio::detail
