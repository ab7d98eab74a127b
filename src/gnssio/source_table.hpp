// A caster's source table: fetched over NTRIP 2.0 (plain or TLS), its STR entries read and
// printed as an aligned table or as JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/fmt/error.hpp"

namespace gnssio {

struct SourceEntry {
    std::string mount, identifier, format, details, carrier, systems, network, country, latitude,
        longitude, nmea, authentication, bitrate;
};

// The STR lines of a source table text ("STR;mount;identifier;..."); other lines are left out.
std::vector<SourceEntry> ParseSourceTable(std::string_view text);
// Columns aligned, one entry a line, a header line first and a count line last.
std::string SourceTableText(const std::vector<SourceEntry>& entries);
// One JSON array, one entry (an object) a line.
std::string SourceTableJson(const std::vector<SourceEntry>& entries);

// The table's text from the caster at address (host:port); the error says in words why not.
utils::Result<std::string> FetchSourceTable(const std::string& address, bool tls);

}  // namespace gnssio
