// Errors as values: a message, empty meaning "no error". Expected failures (bad CRC, refused
// connect, bad option) travel as Error; broken invariants throw Panic.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "utils/fmt/fmt.hpp"

namespace utils {

class Error {
public:
    Error() = default;
    explicit Error(std::string msg) : msg_(std::move(msg)) {
        if (msg_.empty()) msg_ = "error";  // an error always has a text, so it is never "none"
    }

    // True when this is an error (Go's err != nil).
    explicit operator bool() const { return !msg_.empty(); }
    bool IsNone() const { return msg_.empty(); }
    // The message; "<nil>" when there is no error, as %v prints it.
    std::string String() const { return msg_.empty() ? std::string("<nil>") : msg_; }
    const std::string& Message() const { return msg_; }

    friend bool operator==(const Error& a, const Error& b) { return a.msg_ == b.msg_; }

private:
    std::string msg_;
};

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
    return Error(Sprintf(format, args...));
}

// A value and the error beside it.
template <class T>
struct Result {
    T value{};
    Error err;

    bool ok() const { return !err; }
};

// A broken invariant inside the runtime (a malformed internal command, a copied builder...).
// Guarded tasks catch it and write a dump; on the main thread it ends the program.
class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace utils
