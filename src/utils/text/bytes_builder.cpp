/*
 * Implements BytesBuilder's moves and writes: each write appends to one std::string and reports
 * success, and each move takes the string and leaves the source empty.
 */
#include "utils/text/bytes_builder.hpp"

#include <utility>

#include "utils/text/strings.hpp"

namespace utils {

BytesBuilder::BytesBuilder(BytesBuilder&& other) noexcept : buf_(std::exchange(other.buf_, {})) {}

BytesBuilder& BytesBuilder::operator=(BytesBuilder&& other) noexcept {
    if (this != &other) buf_ = std::exchange(other.buf_, {});
    return *this;
}

Result<size_t> BytesBuilder::Write(std::span<const uint8_t> p) {
    buf_.append(reinterpret_cast<const char*>(p.data()), p.size());
    return {p.size(), Error()};
}

Result<size_t> BytesBuilder::WriteString(std::string_view s) {
    buf_.append(s);
    return {s.size(), Error()};
}

Error BytesBuilder::WriteByte(uint8_t c) {
    buf_.push_back(static_cast<char>(c));
    return Error();
}

void BytesBuilder::AppendFixedStr(std::string_view text, int width, std::string_view fill) {
    AppendSuffixForWidth(buf_, text, width, fill);
}

// Swapping with a fresh string frees the storage, which clear() would keep.
void BytesBuilder::Reset() { std::string().swap(buf_); }

}  // namespace utils
