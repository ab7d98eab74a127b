#include "ntrip/ntrip_source.hpp"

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
    if (parts.size() < 2) return r;

    const std::string_view first = parts[0];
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
        auto conf = utils::UnescapeEx(parts[3], 3);
        if (conf.ok()) r.Conf = std::move(conf.value);
    }
    return r;
}

namespace {

// Where the credentials of a source string end: the "@" before the caster's address, as an offset
// into s, or npos when the string carries no credentials. A password may hold "/", "@" and ":"
// (the parser cannot take such a password apart, but it must never be shown), so the "@" looked
// for is the last one followed by an address (a ":" and no "@" before the next "/") and a "/"
// after it; failing that, the last "@" of the first part, where the parser looks.
size_t credentialsEnd(std::string_view s, size_t start) {
    size_t found = std::string_view::npos;
    for (size_t at = s.find('@', start); at != std::string_view::npos; at = s.find('@', at + 1)) {
        const size_t slash = s.find('/', at);
        if (slash == std::string_view::npos) break;
        const std::string_view addr = s.substr(at + 1, slash - at - 1);
        if (addr.find('@') == std::string_view::npos && addr.find(':') != std::string_view::npos) {
            found = at;
        }
    }
    if (found != std::string_view::npos) return found;
    const size_t slash = s.find('/', start);
    const std::string_view first =
        s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const size_t at = first.rfind('@');
    return at == std::string_view::npos ? at : start + at;
}

size_t schemeEnd(std::string_view s) {
    return s.size() > 10 && s.substr(0, kScheme.size()) == kScheme ? kScheme.size() : 0;
}

}  // namespace

std::string MaskNtripSourcePassword(std::string_view s) {
    const size_t start = schemeEnd(s);
    const size_t at = credentialsEnd(s, start);
    if (at == std::string_view::npos) return std::string(s);
    // A user name cannot hold ":", so the password begins after the first one.
    const size_t colon = s.substr(0, at).find(':', start);
    if (colon == std::string_view::npos || colon + 1 == at) return std::string(s);
    std::string out(s.substr(0, colon + 1));
    out += "***";
    out += s.substr(at);
    return out;
}

utils::Error CheckNtripSource(std::string_view s) {
    const size_t start = schemeEnd(s);
    const size_t at = credentialsEnd(s, start);
    const size_t slash = s.find('/', start);
    if (at != std::string_view::npos && slash != std::string_view::npos && at > slash) {
        return utils::Error(
            "the user name or password contains \"/\", which a source string cannot carry");
    }
    const NtripClientConnectString r = ParseNtripClientConnectString(s);
    if (r.Addr.empty() && r.MountPoint.empty()) {
        return utils::Error(
            "not a source string: [ntripclt://][user[:password]@]host:port/mountpoint[/GGA]");
    }
    const size_t colon = r.Addr.rfind(':');
    if (colon == std::string::npos || colon + 1 == r.Addr.size()) {
        return utils::Errorf("no port in the caster address %q", r.Addr);
    }
    const std::string port = r.Addr.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos) {
        return utils::Errorf("port %q is not a number", port);
    }
    if (port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        return utils::Errorf("port %s is not in 1-65535", port);
    }
    if (r.MountPoint.empty()) return utils::Error("no mount point");
    return {};
}

std::string NtripClientConnectString::MakeNowNMEA() const {
    gis::NMEA n;
    n.ParseText(NMEA);
    n.DGPSAge = "2.0";
    n.UpdateUTCTime();
    return n.Encode();
}

}  // namespace gnss
