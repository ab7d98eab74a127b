// Internal to gnssio: pieces the scheme parsers share with their tests.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "gnssio/lines.hpp"
#include "utils/fmt/error.hpp"

namespace gnssio::detail {

// JSON nested deeper than this is refused before it is built.
inline constexpr int kMaxJsonDepth = 64;
// A JSON text read with its nesting bounded; the error is the reader's text.
utils::Result<nlohmann::json> ParseJsonBounded(std::string_view text);
// A JSON value as one line of text; bytes that are not UTF-8 shown as U+FFFD.
std::string DumpJson(const nlohmann::json& j);

// Base64 with the standard alphabet and "=" fill, strictly: any other byte (a blank, say) is
// "illegal base64 data at input byte N".
utils::Result<std::vector<uint8_t>> Base64Decode(std::string_view text);
// An RSA key from DER bytes (SubjectPublicKeyInfo or PKCS#1 for public, PKCS#8 or PKCS#1 for
// private keys), through OpenSSL's decoders.
utils::Result<EvpPkeyPtr> LoadRsaKey(std::string_view der, bool private_key);
int EvpPkeyBits(const EvpPkeyPtr& key);

// The body of an http(s) address: at most max_bytes, within timeout_secs; the error says why not
// (the first flag tells a transfer that failed from a body that could not be taken whole).
struct HttpBody {
    std::string body;
    bool bodyFailed = false;
};
utils::Result<HttpBody> HttpGet(const std::string& url, long timeout_secs, size_t max_bytes);

// Fills conf from the "ntripclt://" configuration text, logging the warnings and notes of each
// key; who is the line's String() for the log lines.
void ReadNtripClientConf(std::string_view text, const std::string& who, NtripClientConf* conf);

}  // namespace gnssio::detail

namespace gnssio::detail {

// A file writer's name at time t (in t's own zone): the $tok$ / #tok# fields of ParseTimeFmt,
// then the strftime-style fields %Y %y %m %d %H %M %S %j and %% ("rec/%Y%m%d-%H.rtcm3"). Any
// other "%" sequence stays as written.
std::string ExpandFileNameTemplate(std::string_view tmpl, const utils::Time& t);

}  // namespace gnssio::detail
