#include <cstring>

#include "utils/log/async/log_file.hpp"

namespace utils {

void LogFileBuffer::Reset(LogFile* file, size_t size) {
    file_ = file;
    if (size == 0) size = 1;
    buf_.assign(size, '\0');
    used_ = 0;
    err_ = Error();
}

size_t LogFileBuffer::Write(std::string_view data, Error* err) {
    size_t accepted = 0;
    while (!err_ && data.size() > buf_.size() - used_) {
        size_t n = 0;
        if (used_ == 0) {
            // Nothing buffered: a large write goes straight to the file.
            err_ = file_ != nullptr ? file_->WriteAll(data) : Error("no file");
            n = err_ ? 0 : data.size();
        } else {
            n = buf_.size() - used_;
            std::memcpy(buf_.data() + used_, data.data(), n);
            used_ += n;
            Flush();
        }
        accepted += n;
        data.remove_prefix(n);
    }
    if (err_) {
        if (err != nullptr) *err = err_;
        return accepted;
    }
    std::memcpy(buf_.data() + used_, data.data(), data.size());
    used_ += data.size();
    accepted += data.size();
    if (err != nullptr) *err = Error();
    return accepted;
}

Error LogFileBuffer::Flush() {
    if (err_) return err_;
    if (used_ == 0) return {};
    err_ = file_ != nullptr ? file_->WriteAll({buf_.data(), used_}) : Error("no file");
    // WriteAll retries short writes, so on success everything left; on failure the buffered
    // bytes stay, as the error now sticks.
    if (!err_) used_ = 0;
    return err_;
}

}  // namespace utils
