// Cutting texts into parts the way the command and sentence grammars read them.
#pragma once

#include <string_view>
#include <vector>

namespace utils {

// Go's strings.SplitN: with n > 0 at most n parts, the last keeping every further separator;
// with n <= 0 every part (strings.Split). An empty text gives one empty part.
inline std::vector<std::string_view> SplitN(std::string_view s, std::string_view sep, int n) {
    std::vector<std::string_view> parts;
    while (!sep.empty() && (n <= 0 || static_cast<int>(parts.size()) + 1 < n)) {
        const auto p = s.find(sep);
        if (p == std::string_view::npos) break;
        parts.push_back(s.substr(0, p));
        s.remove_prefix(p + sep.size());
    }
    parts.push_back(s);
    return parts;
}

// s without the blanks, carriage returns, line feeds and tabs at both ends.
inline std::string_view TrimBlanks(std::string_view s) {
    constexpr std::string_view kBlanks = " \r\n\t";
    const auto b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

}  // namespace utils
