/*
 * Turns an XML logger configuration file into writers on a SafeLogger.
 * SafeLoggerLoadXmlConfiguration reads the whole file, and ParseXmlLoggerConfig collects each
 * "filter" child of the root element with its tag, level, levelmatch, type and property children.
 * Each enabled filter then becomes a console or per-type file writer with its level and comparison
 * set. A bad filter or property is reported on standard error and skipped while the rest still
 * load; only a file that cannot be read or parsed returns an error. Sizes accept K, M or G
 * suffixes through strToNumSuffix.
 */
#include "proj/log_config.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <pugixml.hpp>

#include "utils/log/async/safe_logger.hpp"
#include "utils/log/async/type_file_writer.hpp"
#include "utils/log/console_writer.hpp"
#include "utils/platform/platform.hpp"
#include "utils/text/path.hpp"

namespace proj {

namespace {

// Used when a filter has no "format" property; it ends in CRLF like the formats built from
// properties.
constexpr std::string_view kConfigFormat = "[%d %t] [%L] %M (%s)\r\n";

// The element's own character data (text and CDATA sections, not that of nested elements).
std::string CharData(const pugi::xml_node& node) {
    std::string out;
    for (const pugi::xml_node& c : node.children()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    }
    return out;
}

// Spaces, CR and LF are trimmed; tabs stay.
std::string TrimValue(std::string_view v) {
    const auto cut = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    while (!v.empty() && cut(v.front())) v.remove_prefix(1);
    while (!v.empty() && cut(v.back())) v.remove_suffix(1);
    return std::string(v);
}

// On overflow the result clamps to the int64 bound with the true product's sign: 2^62 * 4 gives
// the maximum, -2^62 * 4 the minimum.
int64_t SaturatingMul(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                                  : std::numeric_limits<int64_t>::max();
    }
    return r;
}

utils::Result<std::string> ReadWholeFile(const std::string& path) {
    utils::Result<std::string> res;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        res.err = utils::Errorf("LoadConfiguration: Error: Could not open %q for reading: %s\n",
                                path, utils::PathErrorText("open", path, errno));
        return res;
    }
    char buf[16384];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        res.value.append(buf, n);
        // A short read ends the loop; ferror tells a read error from end of file, and bytes read
        // before an error stay in value beside err.
        if (n < sizeof buf) {
            if (std::ferror(f)) {
                const int err = errno;
                res.err = utils::Errorf("LoadConfiguration: Error: Could not read %q: %s\n", path,
                                        utils::PathErrorText("read", path, err));
            }
            break;
        }
    }
    std::fclose(f);
    return res;
}

}  // namespace

// Names match exactly and in upper case; "CRITICAL" shares the error level, and any other name,
// the empty one included, gives -1.
utils::LogLevel LevelFromConfigName(std::string_view name) {
    if (name == "FINEST") return utils::LevelFinest;
    if (name == "FINE") return utils::LevelFine;
    if (name == "DEBUG") return utils::LevelDebug;
    if (name == "TRACE") return utils::LevelTrace;
    if (name == "INFO") return utils::LevelInfo;
    if (name == "WARNING") return utils::LevelWarning;
    if (name == "ERROR" || name == "CRITICAL") return utils::LevelError;
    return -1;
}

utils::Result<int64_t> strToNumSuffix(std::string_view text, int64_t base) {
    int64_t mult = 1;
    std::string_view num = text;
    // A suffix counts only after at least one other character, so "K" alone fails as digits. With
    // base 1024, "10K" gives 10 * 1024 = 10240 and "2M" gives 2 * 1048576 = 2097152.
    if (text.size() >= 2) {
        const char last = text.back();
        if (last == 'K' || last == 'k') {
            mult = base;
        } else if (last == 'M' || last == 'm') {
            mult = SaturatingMul(base, base);
        } else if (last == 'G' || last == 'g') {
            mult = SaturatingMul(SaturatingMul(base, base), base);
        }
        if (std::string_view("KkMmGg").find(last) != std::string_view::npos) num.remove_suffix(1);
    }
    utils::Result<int64_t> res;
    std::string_view digits = num;
    bool neg = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        neg = digits.front() == '-';
        digits.remove_prefix(1);
    }
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (!ok) {
        res.err = utils::Errorf("strconv.Atoi: parsing %q: invalid syntax", num);
        return res;
    }
    // Accumulate towards the negative side, which holds one more value than the positive.
    int64_t v = 0;
    bool range = false;
    for (char c : digits) {
        const int64_t d = c - '0';
        // The check stops v * 10 - d from going below the minimum. For "9223372036854775808", v is
        // -922337203685477580 before the last digit 8, which equals (min + 8) / 10, so v reaches
        // exactly the minimum; a further digit would trip this check.
        if (v < (std::numeric_limits<int64_t>::min() + d) / 10) {
            range = true;
            break;
        }
        v = v * 10 - d;
    }
    // Without a minus sign the minimum cannot be negated, so "9223372036854775808" is out of range
    // while "-9223372036854775808" is accepted.
    if (!range && !neg && v == std::numeric_limits<int64_t>::min()) range = true;
    // Out-of-range text still yields a value, clamped to the bound of its sign, alongside the
    // error.
    if (range) {
        v = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        res.err = utils::Errorf("strconv.Atoi: parsing %q: value out of range", num);
    } else if (!neg) {
        v = -v;
    }
    // The multiplier saturates rather than failing: "9000000000000000000K" parses without error
    // and becomes the int64 maximum.
    res.value = SaturatingMul(v, mult);
    return res;
}

utils::Result<xmlLoggerConfig> ParseXmlLoggerConfig(std::string_view text) {
    utils::Result<xmlLoggerConfig> res;
    pugi::xml_document doc;
    const pugi::xml_parse_result pr =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!pr) {
        res.err = utils::Errorf("%s at offset %d", pr.description(), pr.offset);
        return res;
    }
    const pugi::xml_node root = doc.document_element();
    if (!root) {
        res.err = utils::Error("no root element");
        return res;
    }
    // Only direct filter children of the root count. Within one filter a repeated tag, level,
    // levelmatch or type element replaces the earlier one, while properties accumulate in order.
    for (const pugi::xml_node& fnode : root.children("filter")) {
        xmlFilter f;
        f.Enabled = fnode.attribute("enabled").value();
        for (const pugi::xml_node& c : fnode.children()) {
            if (c.type() != pugi::node_element) continue;
            const std::string_view name = c.name();
            if (name == "tag") {
                f.Tag = CharData(c);
            } else if (name == "level") {
                f.Level = CharData(c);
            } else if (name == "levelmatch") {
                f.LevelOp = CharData(c);
            } else if (name == "type") {
                f.Type = CharData(c);
            } else if (name == "property") {
                f.Property.push_back({c.attribute("name").value(), CharData(c)});
            }
        }
        res.value.Filter.push_back(std::move(f));
    }
    return res;
}

// With create false the properties are still checked and unknown ones reported, but no writer is
// made and nullptr returns.
std::shared_ptr<utils::LoggerConsoleWriter> xmlToConsoleLogWriter(
    const std::string& path, const std::vector<xmlProperty>& props, bool create) {
    std::string format(kConfigFormat);
    for (const auto& p : props) {
        if (p.Name == "format") {
            // A later "format" property replaces an earlier one.
            format = TrimValue(p.Value) + "\r\n";
        } else {
            utils::platform::WriteStderr(utils::Sprintf(
                "LoadConfiguration: Warning: Unknown property \"%s\" for console filter in %s\n",
                p.Name, path));
        }
    }
    if (!create) return nullptr;
    auto w = utils::NewLoggerConsoleWriter();
    w->SetMsgFormat(format);
    return w;
}

std::shared_ptr<utils::LoggerTypeFileWriter> xmlToFileLogWriter(
    const std::string& path, const std::vector<xmlProperty>& props, bool create) {
    std::string format(kConfigFormat);
    std::string filename;
    int64_t maxsize = 0;
    int64_t cachesize = 0;
    for (const auto& p : props) {
        if (p.Name == "format") {
            format = TrimValue(p.Value) + "\r\n";
        } else if (p.Name == "maxsize") {
            // Only the parsed value is used; a syntax or range error is not reported here.
            maxsize = strToNumSuffix(TrimValue(p.Value), 1024).value;
        } else if (p.Name == "filename") {
            filename = TrimValue(p.Value);
        } else if (p.Name == "cachesize") {
            cachesize = strToNumSuffix(TrimValue(p.Value), 1024).value;
        } else {
            utils::platform::WriteStderr(utils::Sprintf(
                "LoadConfiguration: Warning: Unknown property \"%s\" for file filter in %s\n",
                p.Name, path));
        }
    }
    // Checked before create, so a missing filename is reported even when only validating.
    if (filename.empty()) {
        utils::platform::WriteStderr(utils::Sprintf(
            "LoadConfiguration: Error: Required property \"%s\" for file filter missing in %s\n",
            "filename", path));
        return nullptr;
    }
    if (!create) return nullptr;
    auto w = utils::NewLoggerTypeFileWriter(filename);
    w->SetMsgFormat(format);
    w->SetMaxFileSize(maxsize);
    w->SetCacheSize(cachesize);
    return w;
}

utils::Error SafeLoggerLoadXmlConfiguration(utils::SafeLogger& logger, const std::string& path) {
    auto content = ReadWholeFile(path);
    if (content.err) return content.err;
    auto cfg = ParseXmlLoggerConfig(content.value);
    if (cfg.err) {
        return utils::Errorf(
            "LoadConfiguration: Error: Could not parse XML configuration in %q: %s\n", path,
            cfg.err.Message());
    }
    for (const auto& f : cfg.value.Filter) {
        // Only the exact text "false" disables a filter; a missing or other enabled attribute
        // keeps it.
        if (f.Enabled == "false") continue;
        // Any levelmatch other than "EQ" or "LT", including none, compares with greater-or-equal.
        utils::LogOp op = utils::LogOpGE;
        if (f.LevelOp == "EQ") {
            op = utils::LogOpEQ;
        } else if (f.LevelOp == "LT") {
            op = utils::LogOpLT;
        }
        utils::LogLevel lvl = LevelFromConfigName(f.Level);
        if (lvl < 0) {
            utils::platform::WriteStderr(utils::Sprintf(
                "LoadConfiguration: Error: Required child <%s> for filter has unknown value in "
                "%s: %s\n",
                "level", path, f.Level));
            // An unknown level is reported and falls back to INFO, so the filter still gets a
            // writer.
            lvl = utils::LevelInfo;
        }
        if (f.Type == "file") {
            if (auto w = xmlToFileLogWriter(path, f.Property, true)) {
                w->SetLevel(lvl, op);
                logger.AddWriter(w);
            }
        } else if (f.Type == "console") {
            if (auto w = xmlToConsoleLogWriter(path, f.Property, true)) {
                w->SetLevel(lvl, op);
                logger.AddWriter(w);
            }
        } else {
            utils::platform::WriteStderr(utils::Sprintf(
                "LoadConfiguration: Error: Could not load XML configuration in %s: unknown "
                "filter type \"%s\"\n",
                path, f.Type));
        }
    }
    // Success even when filters were skipped; problems with single filters appear only on standard
    // error.
    return {};
}

}  // namespace proj
