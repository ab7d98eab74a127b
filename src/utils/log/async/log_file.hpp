// The file operations of the per-type file writer: append-mode files written through a buffer,
// link-aware existence checks and renames. Error texts follow the "op path: reason" form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/fmt/error.hpp"

namespace utils {

// An open file descriptor for appending; closed by its destructor.
class LogFile {
public:
    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens path write-only for appending, creating it with permission bits `mode` when missing.
    // A symbolic link at path is not followed (an error), so the file opened is the one the
    // rotation examined.
    Error OpenAppend(const std::string& path, uint32_t mode);
    bool IsOpen() const { return fd_ >= 0; }
    // True when the open file is a regular file (not a FIFO or a device).
    bool IsRegular() const { return regular_; }
    const std::string& Path() const { return path_; }
    // Writes all of data (retrying short writes); the error of the first failed write.
    Error WriteAll(std::string_view data);
    Error Close();

private:
    int fd_ = -1;
    bool regular_ = false;
    std::string path_;
};

// A write buffer over a LogFile with the semantics of Go's bufio.Writer: data goes into the
// buffer and reaches the file when the buffer fills or on Flush; a write larger than an empty
// buffer goes to the file directly. The first write error sticks: every later Write and Flush
// returns it.
class LogFileBuffer {
public:
    LogFileBuffer() = default;
    LogFileBuffer(const LogFileBuffer&) = delete;
    LogFileBuffer& operator=(const LogFileBuffer&) = delete;

    // Starts over on file with a buffer of size bytes, dropping any buffered data and error.
    void Reset(LogFile* file, size_t size);
    // The number of bytes accepted (all of data unless there is an error) and the error.
    size_t Write(std::string_view data, Error* err);
    Error Flush();
    size_t Buffered() const { return used_; }

private:
    LogFile* file_ = nullptr;  // non-owning
    std::vector<char> buf_;
    size_t used_ = 0;
    Error err_;
};

// True when an entry named path exists, examined without following a symbolic link.
bool LogPathEntryExists(const std::string& path);

// What an entry is, examined without following a symbolic link.
enum class LogPathKind { None, Regular, Directory, Symlink, Other };  // Other: FIFO, device, ...
LogPathKind LogPathEntryKind(const std::string& path);
// Renames from to to, replacing an existing to; the error reads "rename from to: reason".
Error LogRenameFile(const std::string& from, const std::string& to);

}  // namespace utils
