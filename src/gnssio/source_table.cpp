/*
 * Fetches a caster's source table over a NetStream, parses its STR lines into SourceEntry records
 * and prints them as an aligned table or as JSON. FetchSourceTable returns only the body text;
 * ParseSourceTable turns that text into entries, and SourceTableText and SourceTableJson both walk
 * each entry through fields(), whose order matches kTitles and the JSON keys.
 */
#include "gnssio/source_table.hpp"

#include <algorithm>
#include <array>

#include "gnssio/net_stream.hpp"
#include "gnssio/ntrip_http.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/json_builder.hpp"
#include "utils/text/strings.hpp"

namespace gnssio {

namespace {

// Checked after each read, so the buffer can pass this cap by at most one 64 KiB read before the
// error is returned.
constexpr size_t kMaxTable = 64u << 20;
constexpr auto kTimeout = std::chrono::seconds(20);

constexpr std::array<const char*, 13> kTitles = {
    "MOUNT",   "IDENTIFIER", "FORMAT", "DETAILS", "CARRIER", "SYSTEMS", "NETWORK",
    "COUNTRY", "LAT",        "LON",    "NMEA",    "AUTH",    "BITRATE"};

// Pointers in the same order as kTitles and kKeys; the three lists must stay aligned when a field
// is added.
std::array<const std::string*, 13> fields(const SourceEntry& e) {
    return {&e.mount,   &e.identifier,     &e.format,  &e.details,  &e.carrier,
            &e.systems, &e.network,        &e.country, &e.latitude, &e.longitude,
            &e.nmea,    &e.authentication, &e.bitrate};
}

// Display width of UTF-8 text: one per code point (bytes 10xxxxxx continue one).
size_t width(std::string_view s) {
    return static_cast<size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::vector<SourceEntry> ParseSourceTable(std::string_view text) {
    std::vector<SourceEntry> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // On the last line end + 1 can pass text.size(), which ends the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, 4) != "STR;") continue;
        std::vector<std::string> f;
        size_t p = 4;
        for (;;) {
            const size_t semi = line.find(';', p);
            // Texts from the network are shown, so control bytes are written out.
            f.push_back(utils::EscapeControlChars(line.substr(
                p, semi == std::string_view::npos ? std::string_view::npos : semi - p)));
            if (semi == std::string_view::npos) break;
            p = semi + 1;
        }
        // Padding to 17 fields lets a short line still index f[16]; missing fields become empty
        // strings.
        f.resize(std::max<size_t>(f.size(), 17));
        // Fields 11 to 13 and 15 are skipped; f[14] fills authentication and f[16] bitrate.
        SourceEntry e{f[0], f[1], f[2], f[3],  f[4],  f[5], f[6],
                      f[7], f[8], f[9], f[10], f[14], f[16]};
        out.push_back(std::move(e));
    }
    return out;
}

std::string SourceTableText(const std::vector<SourceEntry>& entries) {
    std::array<size_t, 13> w{};
    // Each column is as wide as its widest cell in code points, titles included.
    for (size_t i = 0; i < w.size(); ++i) w[i] = width(kTitles[i]);
    for (const auto& e : entries) {
        const auto f = fields(e);
        for (size_t i = 0; i < w.size(); ++i) w[i] = std::max(w[i], width(*f[i]));
    }
    std::string out;
    const auto row = [&](const std::array<std::string, 13>& cells) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) {
            line += cells[i];
            // Every cell but the last is padded to its column width plus two spaces: "MOUNT" (5)
            // in a 9-wide column gets 6 spaces.
            if (i + 1 < cells.size()) line.append(w[i] - width(cells[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    };
    std::array<std::string, 13> t;
    for (size_t i = 0; i < t.size(); ++i) t[i] = kTitles[i];
    row(t);
    for (const auto& e : entries) {
        const auto f = fields(e);
        for (size_t i = 0; i < t.size(); ++i) t[i] = *f[i];
        row(t);
    }
    utils::AppendSprintf(out, "%d mount points\n", entries.size());
    return out;
}

std::string SourceTableJson(const std::vector<SourceEntry>& entries) {
    static constexpr std::array<const char*, 13> kKeys = {
        "mount",   "identifier", "format",    "details", "carrier",        "systems", "network",
        "country", "latitude",   "longitude", "nmea",    "authentication", "bitrate"};
    std::string out = "[";
    bool first = true;
    for (const auto& e : entries) {
        // An empty list gives "[\n]\n".
        out += first ? "\n{" : ",\n{";
        first = false;
        const auto f = fields(e);
        for (size_t i = 0; i < kKeys.size(); ++i) {
            utils::AppendSprintf(out, "%s\"%s\":\"%s\"", i == 0 ? "" : ",", kKeys[i],
                                 utils::EscapeJsonStrSimple(*f[i]));
        }
        out += "}";
    }
    out += "\n]\n";
    return out;
}

utils::Result<std::string> FetchSourceTable(const std::string& address, bool tls) {
    StopSignal stop;
    auto d = NetStream::Dial(address, {tls, false}, stop, kTimeout);
    if (d.err) return {"", utils::Errorf("cannot connect to %s: %s", address, d.err.Message())};
    auto& conn = *d.value;
    NtripRequestParams p;
    p.version = 2;
    p.host = address;
    p.auth = false;
    p.user_agent = "rtcmscan/1.0";
    const std::string req = BuildNtripRequest(p);
    if (auto err = conn.Write({reinterpret_cast<const uint8_t*>(req.data()), req.size()})) {
        return {"", utils::Errorf("cannot send the request to %s: %s", address, err.Message())};
    }
    std::string data;
    std::vector<uint8_t> buf(64 * 1024);
    // Checks the raw bytes read so far, headers and chunk framing included.
    const auto ended = [&data] { return data.find("ENDSOURCETABLE") != std::string::npos; };
    while (!ended()) {
        auto r = conn.Read(buf, kTimeout);
        if (r.err) {
            return {"", utils::Errorf("reading the source table from %s: %s", address,
                                      r.err.Message())};
        }
        // A zero-byte read stops reading; whether the marker arrived is checked again below.
        if (r.value == 0) break;
        data.append(reinterpret_cast<const char*>(buf.data()), r.value);
        if (data.size() > kMaxTable) {
            return {"", utils::Errorf("the source table of %s is larger than 64 MiB", address)};
        }
    }
    const size_t eol = data.find('\n');
    // Without any newline the first 80 bytes stand for the status line.
    const std::string first = data.substr(0, eol == std::string::npos ? 80 : eol);
    // Accepts a "SOURCETABLE 200" reply or any "HTTP/1." status line containing " 200".
    const bool table = first.rfind("SOURCETABLE 200", 0) == 0 ||
                       (first.rfind("HTTP/1.", 0) == 0 && first.find(" 200") != std::string::npos);
    if (!table) {
        return {"", utils::Errorf("%s did not send a source table (it answered %q)", address,
                                  utils::EscapeControlChars(first.substr(0, 80)))};
    }
    size_t body = data.find("\r\n\r\n");
    // With no blank line after the headers, the whole reply is taken as the body.
    body = body == std::string::npos ? 0 : body + 4;
    std::string text = data.substr(body);
    // Chunked transfer is detected by searching the headers for "hunked", which matches both
    // "Chunked" and "chunked".
    if (data.substr(0, body).find("hunked") != std::string::npos) {
        ChunkDecoder dec;
        std::vector<uint8_t> plain;
        if (auto err =
                dec.Feed({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &plain)) {
            return {"", utils::Errorf("source table of %s: %s", address, err.Message())};
        }
        text.assign(plain.begin(), plain.end());
    }
    // Reached when the peer closed before the marker had appeared.
    if (!ended()) {
        return {"",
                utils::Errorf("the source table of %s ended early (no ENDSOURCETABLE)", address)};
    }
    return {std::move(text), {}};
}

}  // namespace gnssio
