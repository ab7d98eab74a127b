// Texts of group keys and task ids inside the task runtime's diagnostics.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "utils/container/any_key.hpp"
#include "utils/fmt/fmt.hpp"

namespace utils::task_detail {

// The key's held value formatted with "%p": an address for an object key, else the
// formatter's wrong-verb marker naming the value's type ("%!p(string=gga)").
inline std::string KeyPointerText(const AnyKey& key) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return Sprintf("%p", nullptr);
            } else {
                return Sprintf("%p", v);
            }
        },
        key.value());
}

}  // namespace utils::task_detail
