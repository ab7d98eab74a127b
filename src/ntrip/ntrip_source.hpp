// The NTRIP source string that names the correction source on the command line:
//
//   [ntripclt://][user[:password]@]host:port/mountpoint[/GGA-template[/configuration]]
#pragma once

#include <string>
#include <string_view>

#include "utils/fmt/error.hpp"

namespace gnss {

struct NtripClientConnectString {
    std::string User;
    std::string Pass;
    std::string Addr;  // host, a colon, the port; passed on unchecked
    std::string MountPoint;
    std::string NMEA;  // template GGA sentence of the position report
    std::string Conf;  // configuration text, unescaped; kept for the caller

    // A GGA sentence from the template with the current UTC time and "2.0" as the age of the
    // differential data; no line end. The template is parsed anew at every call.
    std::string MakeNowNMEA() const;
};

// Never fails: what cannot be found stays empty.
NtripClientConnectString ParseNtripClientConnectString(std::string_view s);

// The source string as it may be shown: everything between the first ":" of the credentials and
// the "@" that ends them replaced by "***", whatever the password holds; everything else
// unchanged.
std::string MaskNtripSourcePassword(std::string_view s);

// Why a source string cannot work (no port, a port outside 1-65535, no mount point, credentials
// the string cannot carry), or no error. The text never shows the password.
utils::Error CheckNtripSource(std::string_view s);

}  // namespace gnss
