// AnyKey: a map or list key that holds one value of a few kinds and compares by kind and value,
// so the number 1 and the text "1" are different keys, and so are int32 1 and int64 1. Objects
// used as keys compare by identity (their address).
//
//   SyncMap<AnyKey, int> m;
//   m.Store(uint32_t{7}, 1);   // a connection's object id
//   m.Store("ntrip-svr-check", 2);
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace utils {

template <class I>
concept KeyInteger =
    std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
    !std::is_same_v<I, char8_t> && !std::is_same_v<I, char16_t> && !std::is_same_v<I, char32_t> &&
    !std::is_same_v<I, wchar_t>;

class AnyKey {
public:
    // The kinds a key may hold; std::monostate is the absent key (Go's nil).
    using Variant = std::variant<std::monostate, bool, int32_t, int64_t, uint32_t, uint64_t,
                                 std::string, const void*>;

    AnyKey() = default;
    AnyKey(std::nullptr_t) {}
    AnyKey(bool b) : v_(b) {}

    // Integers keep their signedness and width class: types of up to 32 bits become int32 or
    // uint32, wider ones int64 or uint64. Character types are left out on purpose: whether 'a'
    // is a number or a text is the caller's choice to spell out.
    template <KeyInteger I>
    AnyKey(I i) : v_(fromInteger(i)) {}

    AnyKey(std::string s) : v_(std::move(s)) {}
    AnyKey(std::string_view s) : v_(std::string(s)) {}
    AnyKey(const char* s) : v_(std::string(s)) {}

    // An object as a key: compared by address, never dereferenced.
    template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char>) AnyKey(T* p)
        : v_(static_cast<const void*>(p)) {}
    template <class T>
    AnyKey(const std::shared_ptr<T>& p) : v_(static_cast<const void*>(p.get())) {}

    const Variant& value() const { return v_; }
    bool IsNil() const { return std::holds_alternative<std::monostate>(v_); }
    template <class T>
    bool Is() const {
        return std::holds_alternative<T>(v_);
    }
    // The held value of kind T, or nullptr when the key holds another kind.
    template <class T>
    const T* GetIf() const {
        return std::get_if<T>(&v_);
    }

    // Default text form (as %v prints it): "<nil>", "true", "42", the text itself, or the
    // address as 0x… for an object.
    std::string String() const {
        return std::visit(
            [](const auto& x) -> std::string {
                using X = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<X, std::monostate>) {
                    return "<nil>";
                } else if constexpr (std::is_same_v<X, bool>) {
                    return x ? "true" : "false";
                } else if constexpr (std::is_same_v<X, std::string>) {
                    return x;
                } else if constexpr (std::is_same_v<X, const void*>) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(x));
                    return buf;
                } else {
                    return std::to_string(x);
                }
            },
            v_);
    }

    friend bool operator==(const AnyKey& a, const AnyKey& b) { return a.v_ == b.v_; }
    // An order over all keys (first by kind, then by value), for sorted listings.
    friend bool operator<(const AnyKey& a, const AnyKey& b) { return a.v_ < b.v_; }

private:
    template <class I>
    static Variant fromInteger(I i) {
        if constexpr (std::is_signed_v<I>) {
            if constexpr (sizeof(I) <= 4) {
                return Variant(std::in_place_type<int32_t>, static_cast<int32_t>(i));
            } else {
                return Variant(std::in_place_type<int64_t>, static_cast<int64_t>(i));
            }
        } else {
            if constexpr (sizeof(I) <= 4) {
                return Variant(std::in_place_type<uint32_t>, static_cast<uint32_t>(i));
            } else {
                return Variant(std::in_place_type<uint64_t>, static_cast<uint64_t>(i));
            }
        }
    }

    Variant v_;
};

}  // namespace utils

template <>
struct std::hash<utils::AnyKey> {
    size_t operator()(const utils::AnyKey& k) const noexcept {
        return std::hash<utils::AnyKey::Variant>{}(k.value());
    }
};
