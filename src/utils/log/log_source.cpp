/*
 * Turns a SourceLocation into the Source text of a log record: the file's directory relative to
 * the project root, a slash, the function's qualified name with "::" written as ".", then ":" and
 * the line. FunctionNameParser walks the compiler's function name once, splitting it at each "::"
 * into components and cutting each component at its parameter list. ProjectRoot and LogModulePath
 * trim the file path. SitePrefix caches the text before ":" per thread in a 64-slot table keyed by
 * the addresses of the function and file strings, so on a hit AppendLogSource only formats the
 * line number.
 */
#include "utils/log/log_source.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>

#include "utils/platform/per_thread.hpp"

namespace utils {

namespace {

bool IsIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Index just past the bracket that closes the one at s[i] ('(' '<' '[' '{'), or s.size().
size_t SkipGroup(std::string_view s, size_t i) {
    // One depth counter serves all four bracket kinds, so for "<a(b)>" at 0 the depth goes 1, 2,
    // 1, 0 and the result is 6.
    int depth = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '(' || c == '<' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == '>' || c == ']' || c == '}') {
            if (--depth == 0) return i + 1;
        }
    }
    // An unclosed group runs to the end, which also ends the caller's scan.
    return s.size();
}

// The part of the project root that this file's own path reveals, e.g. "/home/me/ntripwatch/".
std::string_view ProjectRoot() {
    // __FILE__ is the path this file was compiled under; when it ends in the known relative path,
    // what precedes it is the root, e.g. "/x/src/utils/log/log_source.cpp" gives "/x/".
    static constexpr std::string_view kSelf = __FILE__;
    static constexpr std::string_view kRel = "src/utils/log/log_source.cpp";
    if (kSelf.size() >= kRel.size() && kSelf.substr(kSelf.size() - kRel.size()) == kRel) {
        return kSelf.substr(0, kSelf.size() - kRel.size());
    }
    // A compile path without that ending gives an empty root, and LogModulePath then keeps file
    // names unchanged.
    return {};
}

class FunctionNameParser {
public:
    explicit FunctionNameParser(std::string_view s) : s_(s) {}

    std::string Parse() {
        size_t i = 0;
        while (i < s_.size()) {
            const char c = s_[i];
            // "::" closes the current component and starts the next one just after it.
            if (c == ':' && i + 1 < s_.size() && s_[i + 1] == ':') {
                finish(i);
                i += 2;
                begin(i);
                continue;
            }
            if (tail_) {
                // Parameters and qualifiers of a component: skipped, but brackets still nest.
                i = (c == '(' || c == '<' || c == '[') ? SkipGroup(s_, i) : i + 1;
                continue;
            }
            if (c == ' ') {
                // A space before any parameter list ends a return type: the name starts anew.
                parts_.clear();
                begin(i + 1);
                ++i;
                continue;
            }
            if (i == start_ && (c == '{' || c == '(') &&
                (s_.substr(i, 11) == "{anonymous}" ||
                 s_.substr(i, 21) == "(anonymous namespace)")) {
                i = SkipGroup(s_, i);
                end_ = start_ = i;  // leaves an empty component, which is dropped
                tail_ = true;
                continue;
            }
            if (i == start_ && c == '<' && s_.substr(i, 7) == "<lambda") {
                // finish then emits "lambda" whatever the text, so "main()::<lambda()>" gives
                // "main.lambda".
                lambda_ = true;
                i = SkipGroup(s_, i);
                tail_ = true;
                continue;
            }
            // "operator" must stand as a whole word, so "my_operator" is an ordinary name; in
            // "A::operator<<(int)" skipOperator stops at '(' and the component stays "operator<<".
            if (c == 'o' && s_.substr(i, 8) == "operator" &&
                (i + 8 >= s_.size() || !IsIdentChar(s_[i + 8])) &&
                (i == start_ || !IsIdentChar(s_[i - 1]))) {
                i = skipOperator(i + 8);
                continue;
            }
            if (c == '(') {
                // end_ marks where the name stops; everything after it up to the next "::" is tail
                // and is skipped.
                end_ = i;
                tail_ = true;
                i = SkipGroup(s_, i);
                continue;
            }
            if (c == '<' || c == '[') {
                i = SkipGroup(s_, i);  // template arguments stay part of the name
                continue;
            }
            ++i;
        }
        finish(s_.size());
        std::string out;
        for (const auto& p : parts_) {
            if (!out.empty()) out.push_back('.');
            out.append(p);
        }
        return out;
    }

private:
    void begin(size_t i) {
        start_ = i;
        end_ = std::string_view::npos;
        tail_ = false;
        lambda_ = false;
    }

    void finish(size_t i) {
        if (lambda_) {
            parts_.emplace_back("lambda");
        } else {
            // Without a parameter list the component runs up to i.
            const size_t e = end_ == std::string_view::npos ? i : end_;
            // Empty components, such as one left by an anonymous namespace or a leading "::", are
            // dropped.
            if (e > start_) parts_.emplace_back(s_.substr(start_, e - start_));
        }
        begin(i);
    }

    // i is just past "operator": the operator's own symbols (which may be brackets) belong to
    // the name, up to its parameter list.
    size_t skipOperator(size_t i) {
        if (s_.substr(i, 2) == "()") return i + 2;
        if (s_.substr(i, 2) == "[]") return i + 2;
        while (i < s_.size() && s_[i] != '(') ++i;
        return i;
    }

    std::string_view s_;
    // Views into s_, so the parsed text must outlive Parse.
    std::vector<std::string_view> parts_;
    size_t start_ = 0;
    size_t end_ = std::string_view::npos;
    bool tail_ = false;
    bool lambda_ = false;
};

// The text before ":line" is fixed per call site, so each thread keeps the texts of recently
// seen sites; the hot logging path then only appends the line number.
struct SiteCache {
    struct Entry {
        const char* function = nullptr;
        const char* file = nullptr;
        std::string text;
    };
    std::array<Entry, 64> entries;
};

const std::string& SitePrefix(const SourceLocation& loc) {
    // Each thread has its own cache, so lookups take no lock.
    SiteCache& cache = platform::PerThread<SiteCache>();
    const char* fn = loc.function_name();
    const char* file = loc.file_name();
    // Pointer values are hashed, not texts; a collision costs only a rebuild of the slot, since
    // both pointers are compared before reuse.
    const size_t h = std::hash<const void*>{}(fn) ^ (std::hash<const void*>{}(file) >> 3);
    auto& e = cache.entries[(h ^ (h >> 7)) % cache.entries.size()];
    if (e.function != fn || e.file != file) {
        e.function = fn;
        e.file = file;
        e.text = LogModulePath(file);
        if (!e.text.empty()) e.text.push_back('/');
        e.text += LogQualifiedFunction(fn);
    }
    // The reference points into this thread's cache and holds only until a later call refills the
    // same slot.
    return e.text;
}

}  // namespace

std::string LogQualifiedFunction(std::string_view function_name) {
    // GCC-style names of template instances end in " [with T = ...]", which is cut before parsing.
    const size_t with = function_name.find(" [with ");
    if (with != std::string_view::npos) function_name = function_name.substr(0, with);
    std::string out = FunctionNameParser(function_name).Parse();
    // When the parser yields nothing, the raw name is kept rather than an empty text.
    if (out.empty()) out.assign(function_name);
    return out;
}

std::string LogModulePath(std::string_view file_name) {
    const std::string_view root = ProjectRoot();
    if (!root.empty() && file_name.substr(0, root.size()) == root) {
        file_name.remove_prefix(root.size());
    }
    // The directory is everything before the last '/'; a name with no '/' gives an empty module
    // path.
    const size_t slash = file_name.rfind('/');
    std::string_view dir =
        slash == std::string_view::npos ? std::string_view{} : file_name.substr(0, slash);
    // "src/gnss/rtcm3.cpp" leaves "src/gnss" and then "gnss"; "src/main.cpp" leaves "src" and then
    // empty.
    if (dir == "src") {
        dir = {};
    } else if (dir.substr(0, 4) == "src/") {
        dir.remove_prefix(4);
    }
    return std::string(dir);
}

void AppendLogSource(std::string& out, const SourceLocation& loc) {
    const char* fn = loc.function_name();
    // A null or empty function name appends nothing, not even ":line".
    if (fn == nullptr || *fn == '\0') return;
    out.append(SitePrefix(loc));
    out.push_back(':');
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, loc.line());
    // to_chars writes no terminator; res.ptr marks the end of the digits.
    out.append(buf, res.ptr);
}

std::string LogSourceText(const SourceLocation& loc) {
    std::string out;
    AppendLogSource(out, loc);
    return out;
}

}  // namespace utils
