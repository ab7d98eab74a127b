// JSON fragments for status texts: value texts, string escaping, and a builder of object members.
// The caller writes the braces (and the commas between its own members and these).
//
//   utils::JSONBuilder b;
//   b.AppendStr("{");
//   b.AddValues("id", id, "connected", true, "since", t);
//   b.AppendStr("}");
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/fmt/fmt.hpp"
#include "utils/text/bytes_builder.hpp"
#include "utils/text/time.hpp"

namespace utils {

// A view of any value for ToJSONValString; it refers to the caller's object and is valid only
// during the call that made it.
class JSONVal {
public:
    enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, Time, Text, Other };

    template <class T>
    JSONVal(const T& v) {  // NOLINT(google-explicit-constructor): any value converts
        using D = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<D, std::nullptr_t>) {
            kind_ = Kind::Null;
        } else if constexpr (std::is_same_v<D, bool>) {
            kind_ = Kind::Bool;
            b_ = v;
        } else if constexpr (std::is_same_v<D, char>) {
            kind_ = Kind::Text;  // a char is a one-byte text, as in the formatter
            text_ = std::string_view(&v, 1);
        } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
            kind_ = Kind::Int;
            i_ = static_cast<int64_t>(v);
        } else if constexpr (std::is_integral_v<D>) {
            kind_ = Kind::Uint;
            u_ = static_cast<uint64_t>(v);
        } else if constexpr (std::is_floating_point_v<D>) {
            kind_ = Kind::Float;
            f_ = static_cast<double>(v);
        } else if constexpr (std::is_same_v<D, Time>) {
            kind_ = Kind::Time;
            t_ = &v;
        } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
            if (v == nullptr) {
                kind_ = Kind::Null;
            } else {
                kind_ = Kind::Text;
                text_ = v;
            }
        } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
            kind_ = Kind::Text;
            text_ = std::string_view(v);
        } else {
            kind_ = Kind::Other;
            other_ = MakeFmtArg(v);
        }
    }

    Kind kind() const { return kind_; }
    // The text of a Text value.
    std::string_view text() const { return text_; }

    // Appends the JSON text of the value (see ToJSONValString).
    void AppendTo(std::string& out) const;

private:
    Kind kind_ = Kind::Null;
    bool b_ = false;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double f_ = 0;
    const Time* t_ = nullptr;
    std::string_view text_;
    FmtArg other_;
};

// JSON string escaping of the text's characters (without the quotes): \b \t \n \f \r \" \\ and
// U+FFFD for each byte that is not valid UTF-8; all other characters unchanged.
std::string EscapeJsonStrSimple(std::string_view text);

// One JSON value: null; true/false; floats with six decimals (1.500000); integers in decimal;
// a Time as "2024-03-05 07:08:09" ("" for the zero time); a text escaped and quoted; any other
// value's default text form (its String()), quoted, not escaped.
std::string ToJSONValString(const JSONVal& v);

class JSONBuilder : public BytesBuilder {
public:
    // Appends "key": and the value's JSON text; the key is not escaped.
    JSONBuilder& Add(std::string_view key, const JSONVal& value);

    // Appends the members key1: value1, key2: value2, ... separated by commas. Pairs whose key
    // is not a text are skipped. An odd count throws Panic("kv Pairs 长度必须是双数").
    void AddValues(std::span<const JSONVal> pairs);

    template <class... A>
    void AddValues(const A&... pairs) {
        static_assert(sizeof...(A) % 2 == 0, "kv Pairs 长度必须是双数");
        if constexpr (sizeof...(A) > 0) {
            const JSONVal packed[] = {JSONVal(pairs)...};
            AddValues(std::span<const JSONVal>(packed));
        }
    }
};

}  // namespace utils
