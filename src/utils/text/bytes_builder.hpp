// BytesBuilder: the growable byte buffer report text is assembled in. It only grows at its end;
// bytes once written never change.
//
//   utils::BytesBuilder b;
//   b.Appendf("%d", prn);
//   b.WriteByte('\t');
//   b.AppendFixedStr(name, 14, " ");
//   std::string line = b.String();
//
// A builder cannot be copied: the copy would share nothing with the original yet look like it,
// so copying is rejected when the program is compiled. Moving hands the bytes over and leaves the
// source empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "utils/fmt/error.hpp"
#include "utils/fmt/fmt.hpp"

namespace utils {

class BytesBuilder {
public:
    BytesBuilder() = default;
    BytesBuilder(const BytesBuilder&) = delete;
    BytesBuilder& operator=(const BytesBuilder&) = delete;
    BytesBuilder(BytesBuilder&& other) noexcept;
    BytesBuilder& operator=(BytesBuilder&& other) noexcept;
    ~BytesBuilder() = default;

    // Appends the bytes; the count is the number given, the error always none.
    Result<size_t> Write(std::span<const uint8_t> p);
    // Appends the text; the count is its length in bytes, the error always none.
    Result<size_t> WriteString(std::string_view s);
    void AppendStr(std::string_view s) { buf_.append(s); }
    // Appends one byte; the error is always none.
    Error WriteByte(uint8_t c);

    // Formats in the printf manner (utils::Sprintf) and appends the result.
    template <class... A>
    void Appendf(std::string_view format, const A&... args) {
        AppendSprintf(buf_, format, args...);
    }

    // Appends the text padded on the right to width bytes (AddSuffixForWidth); a longer text is
    // appended whole.
    void AppendFixedStr(std::string_view text, int width, std::string_view fill);

    // A copy of the bytes written so far.
    std::string String() const { return buf_; }
    // The bytes written so far without a copy; valid until the next write or Reset.
    std::string_view View() const { return buf_; }
    size_t Len() const { return buf_.size(); }
    // Back to the empty state; the storage is released, not kept.
    void Reset();

private:
    std::string buf_;
};

}  // namespace utils
