// Internal to gnssio: the sixteen schemes' creation functions and the helpers they share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gnssio/registry.hpp"

namespace gnssio::detail {

// Registers the sixteen schemes in the order users know them.
void RegisterCommSchemes(CreateFactory& f);

// The nesting error; lines holding inner lines pass it on unchanged.
inline constexpr std::string_view kNestingErr = "命令嵌套超过16层";

// Like Go's strings.SplitN (n > 0: at most n parts, the last keeps every further separator) and
// strings.Split (n <= 0).
std::vector<std::string_view> SplitN(std::string_view s, std::string_view sep, int n);

}  // namespace gnssio::detail
