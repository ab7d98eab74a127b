// The file calls of the raw file writers: an append-only file that remembers which file it
// opened, so the writer can tell when the path has come to name another file (or none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gnssio::detail {

// Which file an open handle or a path refers to.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    enum class OpenFail { kNone, kNotRegular, kOther };
    // Opens (creating, and emptying when truncate) a regular file for appending, never through
    // a symbolic link. On kOther, *why says the cause in words.
    OpenFail Open(const std::string& path, bool truncate, std::string* why);
    bool IsOpen() const { return h_ != -1; }
    // Whether path still names, without following links, the regular file that is open.
    bool PathStillNamesIt(const std::string& path) const;
    // Writes the whole buffer; false with *why set on failure, *written saying how much went out.
    bool WriteAll(const uint8_t* data, size_t len, size_t* written, std::string* why);
    void Close();

private:
    std::intptr_t h_ = -1;
    FileId id_;
};

// What path names; with follow false a final symbolic link is itself kOther.
enum class PathKind { kNone, kRegular, kFolder, kOther };
PathKind KindOf(const std::string& path, bool follow);

}  // namespace gnssio::detail
