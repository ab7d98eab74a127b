#include "gnss/ntrip_source.hpp"

#include <vector>

#include "gis/nmea.hpp"
#include "utils/text/strings.hpp"

namespace gnss {

namespace {

constexpr std::string_view kScheme = "ntripclt://";

// Like Go's strings.SplitN: at most n parts, the last keeps every further separator.
std::vector<std::string_view> splitN(std::string_view s, char sep, size_t n) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < n) {
        const auto p = s.find(sep);
        if (p == std::string_view::npos) break;
        parts.push_back(s.substr(0, p));
        s.remove_prefix(p + 1);
    }
    parts.push_back(s);
    return parts;
}

}  // namespace

NtripClientConnectString ParseNtripClientConnectString(std::string_view s) {
    NtripClientConnectString r;
    if (s.size() > 10 && s.substr(0, kScheme.size()) == kScheme) s.remove_prefix(kScheme.size());
    const auto parts = splitN(s, '/', 4);
    // Without a slash there is no mount point, and every field stays empty.
    if (parts.size() < 2) return r;

    const std::string_view first = parts[0];
    // The last '@' ends the credentials, so a password may hold '@'; the first ':' splits them, so
    // the password may hold ':' too.
    const auto at = first.rfind('@');
    if (at == std::string_view::npos) {
        r.Addr = std::string(first);
    } else {
        r.Addr = std::string(first.substr(at + 1));
        const std::string_view cred = first.substr(0, at);
        const auto colon = cred.find(':');
        if (colon == std::string_view::npos) {
            r.User = std::string(cred);
        } else {
            r.User = std::string(cred.substr(0, colon));
            r.Pass = std::string(cred.substr(colon + 1));
        }
    }
    r.MountPoint = std::string(parts[1]);
    if (parts.size() > 2) r.NMEA = std::string(parts[2]);
    if (parts.size() > 3) {
        // Conf is set only when unescaping the fourth part succeeds; otherwise it stays empty.
        auto conf = utils::UnescapeEx(parts[3], 3);
        if (conf.ok()) r.Conf = std::move(conf.value);
    }
    return r;
}

std::string MaskNtripSourcePassword(std::string_view s) {
    size_t start = 0;
    if (s.size() > 10 && s.substr(0, kScheme.size()) == kScheme) start = kScheme.size();
    const size_t slash = s.find('/', start);
    const size_t end = slash == std::string_view::npos ? s.size() : slash;
    const std::string_view first = s.substr(start, end - start);
    const auto at = first.rfind('@');
    if (at == std::string_view::npos) return std::string(s);
    const auto colon = first.substr(0, at).find(':');
    // No colon, or a colon right before the '@', means there is no password to hide.
    if (colon == std::string_view::npos || colon + 1 == at) return std::string(s);
    std::string out(s.substr(0, start + colon + 1));
    out += "***";
    out += s.substr(start + at);
    return out;
}

std::string NtripClientConnectString::MakeNowNMEA() const {
    gis::NMEA n;
    n.ParseText(NMEA);
    n.DGPSAge = "2.0";
    n.UpdateUTCTime();
    return n.Encode();
}

}  // namespace gnss
