// Go-style printf formatting.
//
// One type-erased core (VFormat) does the work; Sprintf and friends only pack their arguments into
// FmtArg values that refer to the caller's objects, so nothing is copied until text is produced.
// A type joins %v/%s by having a `String()` member (or a free `FormatValue(std::string&, const T&)`
// found by lookup).
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace utils {

class FmtArg;

namespace fmt_detail {
template <class T>
concept HasString = requires(const T& v) {
    { v.String() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasFormatValue = requires(std::string& out, const T& v) {
    FormatValue(out, v);
};
}  // namespace fmt_detail

// One argument of a formatting call: a view of the caller's value and its Go-like type name
// (used in the "%!d(string=x)" marker). Valid only during the call that made it.
class FmtArg {
public:
    enum class Kind : uint8_t {
        Nil,  // nullptr
        Bool,
        Int,   // signed integers
        Uint,  // unsigned integers
        Float,
        String,    // text
        Bytes,     // byte sequences (std::vector<uint8_t>, std::span<const uint8_t>)
        Pointer,   // raw pointers, %p
        Duration,  // std::chrono durations, held in nanoseconds
        Custom,    // anything with String() / FormatValue
    };

    Kind kind = Kind::Nil;
    const char* type_name = "nil";
    union {
        bool b;
        int64_t i;
        uint64_t u;
        double f;
        const void* p;
    } v{};
    std::string_view s;  // String and Bytes
    // Custom: appends the default text form of *p to out.
    void (*custom)(std::string& out, const void* obj) = nullptr;

    static FmtArg Make(Kind k, const char* name) {
        FmtArg a;
        a.kind = k;
        a.type_name = name;
        return a;
    }
};

template <class T>
FmtArg MakeFmtArg(const T& value) {
    using D = std::remove_cvref_t<T>;
    FmtArg a;
    if constexpr (std::is_same_v<D, std::nullptr_t>) {
        a = FmtArg::Make(FmtArg::Kind::Nil, "nil");
    } else if constexpr (std::is_same_v<D, bool>) {
        a = FmtArg::Make(FmtArg::Kind::Bool, "bool");
        a.v.b = value;
    } else if constexpr (std::is_same_v<D, char>) {
        // A char is a text of one byte here: report code passes characters as text.
        a = FmtArg::Make(FmtArg::Kind::String, "string");
        a.s = std::string_view(&value, 1);
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a = FmtArg::Make(FmtArg::Kind::Int, sizeof(D) == 1   ? "int8"
                                            : sizeof(D) == 2 ? "int16"
                                            : sizeof(D) == 4 ? "int32"
                                                             : "int64");
        a.v.i = static_cast<int64_t>(value);
    } else if constexpr (std::is_integral_v<D>) {
        a = FmtArg::Make(FmtArg::Kind::Uint, sizeof(D) == 1   ? "uint8"
                                             : sizeof(D) == 2 ? "uint16"
                                             : sizeof(D) == 4 ? "uint32"
                                                              : "uint64");
        a.v.u = static_cast<uint64_t>(value);
    } else if constexpr (std::is_enum_v<D>) {
        using U = std::underlying_type_t<D>;
        return MakeFmtArg(static_cast<U>(value));
    } else if constexpr (std::is_floating_point_v<D>) {
        a = FmtArg::Make(FmtArg::Kind::Float, sizeof(D) == 4 ? "float32" : "float64");
        a.v.f = static_cast<double>(value);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        // A null C string has no text to view (strlen would crash); it prints as nil does.
        if (value == nullptr) return FmtArg::Make(FmtArg::Kind::Nil, "nil");
        a = FmtArg::Make(FmtArg::Kind::String, "string");
        a.s = std::string_view(value);
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
        a = FmtArg::Make(FmtArg::Kind::String, "string");
        a.s = std::string_view(value);
    } else if constexpr (std::is_same_v<D, std::vector<uint8_t>> ||
                         std::is_same_v<D, std::span<const uint8_t>> ||
                         std::is_same_v<D, std::span<uint8_t>>) {
        a = FmtArg::Make(FmtArg::Kind::Bytes, "[]uint8");
        a.s = std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
    } else if constexpr (requires {
                             typename D::rep;
                             typename D::period;
                         }) {
        a = FmtArg::Make(FmtArg::Kind::Duration, "time.Duration");
        a.v.i = static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(value).count());
    } else if constexpr (fmt_detail::HasString<D>) {
        a = FmtArg::Make(FmtArg::Kind::Custom, "object");
        a.v.p = &value;
        a.custom = [](std::string& out, const void* obj) {
            out += static_cast<const D*>(obj)->String();
        };
    } else if constexpr (fmt_detail::HasFormatValue<D>) {
        a = FmtArg::Make(FmtArg::Kind::Custom, "object");
        a.v.p = &value;
        a.custom = [](std::string& out, const void* obj) {
            FormatValue(out, *static_cast<const D*>(obj));
        };
    } else if constexpr (std::is_pointer_v<D>) {
        a = FmtArg::Make(FmtArg::Kind::Pointer, "pointer");
        a.v.p = static_cast<const void*>(value);
    } else {
        static_assert(sizeof(D) == 0, "type cannot be formatted: give it String() or FormatValue");
    }
    return a;
}

// Appends the formatted text to out. Never throws on a bad format or argument list: a wrong verb
// for the argument prints "%!d(string=x)", a missing argument "%!d(MISSING)", extra arguments
// "%!(EXTRA type=value, ...)", as Go's fmt does.
void VFormat(std::string& out, std::string_view format, std::span<const FmtArg> args);

// Appends the default text forms of the values, a space between two values when neither of them
// is a text (Go's fmt.Sprint rule).
void VSprint(std::string& out, std::span<const FmtArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
    std::string out;
    if constexpr (sizeof...(A) == 0) {
        VFormat(out, format, {});
    } else {
        const FmtArg packed[] = {MakeFmtArg(args)...};
        VFormat(out, format, packed);
    }
    return out;
}

template <class... A>
void AppendSprintf(std::string& out, std::string_view format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        VFormat(out, format, {});
    } else {
        const FmtArg packed[] = {MakeFmtArg(args)...};
        VFormat(out, format, packed);
    }
}

template <class... A>
std::string Sprint(const A&... args) {
    std::string out;
    if constexpr (sizeof...(A) > 0) {
        const FmtArg packed[] = {MakeFmtArg(args)...};
        VSprint(out, packed);
    }
    return out;
}

// The compact duration text: 8h0m0s, 1.5s, 100ms, 1.5µs, 0s (Go's time.Duration.String()).
std::string DurationString(std::chrono::nanoseconds d);

}  // namespace utils
