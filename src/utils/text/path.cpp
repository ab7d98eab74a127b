/*
 * Path texts and filesystem checks. ExtractFilePath and PathBase take both "/" and "\" as
 * separators, while CleanPath and DeleteFileNameExt see only "/". GetCurrentDirectory turns the
 * platform separator into "/" before cleaning and back afterwards. The filesystem functions pass
 * error codes to std::filesystem, so a failing path does not throw; failures come back as a Result
 * or Error worded by PathError.
 */
#include "utils/text/path.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "utils/platform/platform.hpp"

namespace utils {

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

Error PathError(const char* op, const std::string& path, const std::error_code& ec) {
    return Errorf("%s %s: %s", op, path, ec.message());
}

}  // namespace

std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    std::string out;
    size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
    if (rooted) {
        out = "/";
        dotdot = 1;
    }
    // Each turn consumes one separator, one "." or ".." element, or one whole name. Example
    // "a//b/../c": "a", then "a/b", then ".." cuts back to the last "/" giving "a", then "a/c".
    for (size_t r = 0; r < path.size();) {
        if (path[r] == '/') {
            ++r;
        } else if (path[r] == '.' && (r + 1 == path.size() || path[r + 1] == '/')) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' &&
                   (r + 2 == path.size() || path[r + 2] == '/')) {
            r += 2;
            // A ".." removes the last name written after dotdot. When none is left, a rooted path
            // drops it ("/.." is "/"). A relative one keeps it and raises dotdot, so later ".."
            // elements pile up ("../.." stays as it is).
            if (out.size() > dotdot) {
                size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '/') --w;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out.push_back('/');
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
            for (; r < path.size() && path[r] != '/'; ++r) out.push_back(path[r]);
        }
    }
    if (out.empty()) return ".";
    return out;
}

Result<std::string> GetCurrentDirectory() {
    const char sep = platform::PathSeparator();
    std::string prog = platform::ProgramPath();
    // Where "\" separates, "/" does too; elsewhere a backslash is an ordinary name character.
    if (sep != '/') std::replace(prog.begin(), prog.end(), sep, '/');
    const size_t slash = prog.rfind('/');
    std::string dir = slash == std::string::npos ? "." : prog.substr(0, slash + 1);
    // Example: program "bin/app" run from "/home/u" gives "/home/u/bin/", cleaned to
    // "/home/u/bin"; a bare "app" gives "/home/u/." and so "/home/u".
    if (!platform::IsAbsolutePath(dir)) {
        std::string cwd;
        if (int err = platform::CurrentDirectory(&cwd); err != 0) {
            return {std::string(), Errorf("getwd: %s", platform::ErrnoText(err))};
        }
        if (sep != '/') std::replace(cwd.begin(), cwd.end(), sep, '/');
        dir = cwd + "/" + dir;
    }
    dir = CleanPath(dir);
    if (sep != '/') std::replace(dir.begin(), dir.end(), '/', sep);
    return {dir, Error()};
}

std::string ExtractFilePath(std::string_view path) {
    std::string p(path);
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return CleanPath(std::string_view(p).substr(0, slash + 1));
}

std::string PathBase(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && IsSep(path.back())) path.remove_suffix(1);
    if (path.empty()) return "/";
    size_t i = path.size();
    while (i > 0 && !IsSep(path[i - 1])) --i;
    return std::string(path.substr(i));
}

std::string DeleteFileNameExt(std::string_view path) {
    // The scan stops at "/", so a dot in a directory name ("a.d/f") is not an extension; a name
    // whose only dot is its first character, such as ".bashrc", gives the empty text.
    for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
        if (path[i - 1] == '.') return std::string(path.substr(0, i - 1));
    }
    return std::string(path);
}

std::string ExtractFileNameWithOutPathAndExt(std::string_view path) {
    return DeleteFileNameExt(PathBase(path));
}

Result<bool> PathExists(const std::string& path) {
    std::error_code ec;
    static_cast<void>(std::filesystem::status(path, ec));
    if (!ec) return {true, Error()};
    // Only "no such file or directory" means absence; any other error, such as a path running
    // through a regular file, is reported.
    if (ec == std::errc::no_such_file_or_directory) return {false, Error()};
    return {false, PathError("stat", path, ec)};
}

bool FileIsExists(const std::string& path) {
    std::error_code ec;
    static_cast<void>(std::filesystem::status(path, ec));
    return !ec;
}

bool ForceCreatePath(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // An existing directory gives true, since create_directories reports no error for it.
    return !ec && std::filesystem::is_directory(dir, ec);
}

Error ForceCreateFilePath(const std::string& path) {
    const std::string dir = ExtractFilePath(path);
    // A stat failure reads as absence here, so creation is tried and only its error is returned.
    if (PathExists(dir).value) return Error();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return PathError("mkdir", dir, ec);
    return Error();
}

std::string PathErrorText(std::string_view op, std::string_view path, int err) {
    std::string text(op);
    text += ' ';
    text += path;
    text += ": ";
    text += platform::ErrnoText(err);
    return text;
}

}  // namespace utils
