/*
 * Prepares a command line for display: the text after each known scheme prefix has its secret
 * replaced by "***", and a result longer than kShowMax bytes is cut at a UTF-8 boundary with the
 * full byte count appended. maskSecrets finds the earliest prefix from its current position, asks
 * secretRange where the secret lies in the text after it, copies everything else unchanged and
 * repeats from the secret's end.
 */
#include <array>
#include <string>
#include <string_view>

#include "gnssio/registry.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio {

namespace {

constexpr size_t kShowMax = 256;

enum class Secret { Auth, UserInfo, FirstPartUserInfo, Key };

struct SecretScheme {
    std::string_view prefix;
    Secret kind;
};

constexpr std::array<SecretScheme, 5> kSecretSchemes = {{
    {"ntripsvr://", Secret::Auth},
    {"ntrip2svr://", Secret::UserInfo},
    {"ntripclt://", Secret::FirstPartUserInfo},
    {"ntripcltex://", Secret::FirstPartUserInfo},
    {"rsa-de-pri://", Secret::Key},
}};

// [begin, end) of the secret in seg (the text after a scheme prefix); begin == end for none.
std::pair<size_t, size_t> secretRange(std::string_view seg, Secret kind) {
    switch (kind) {
        case Secret::Auth: {
            const size_t at = seg.find('@');
            return at == std::string_view::npos ? std::pair<size_t, size_t>{0, 0}
                                                : std::pair<size_t, size_t>{0, at};
        }
        case Secret::UserInfo: {
            const size_t at = seg.rfind('@');
            if (at == std::string_view::npos) return {0, 0};
            const size_t colon = seg.substr(0, at).find(':');
            if (colon == std::string_view::npos) return {0, 0};
            return {colon + 1, at};
        }
        case Secret::FirstPartUserInfo: {
            // Only the part before the first '/' is searched, so an '@' or ':' further along the
            // path is not taken for user info.
            const std::string_view first = seg.substr(0, seg.find('/'));
            const size_t at = first.rfind('@');
            if (at == std::string_view::npos) return {0, 0};
            const size_t colon = first.substr(0, at).find(':');
            if (colon == std::string_view::npos) return {0, 0};
            return {colon + 1, at};
        }
        case Secret::Key:
            // Everything up to the first '/' is masked, or the whole segment when it has no '/'.
            return {0, seg.find('/') == std::string_view::npos ? seg.size() : seg.find('/')};
    }
    return {0, 0};
}

std::string maskSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        size_t hit = std::string_view::npos;
        const SecretScheme* which = nullptr;
        for (const auto& s : kSecretSchemes) {
            const size_t p = text.find(s.prefix, pos);
            // The earliest hit among all prefixes wins, so secrets are masked in the order they
            // occur in text.
            if (p < hit) hit = p, which = &s;
        }
        if (which == nullptr) break;
        const size_t segBegin = hit + which->prefix.size();
        // Inside a JSON text (channels of "multichannel://") a command ends at its quote.
        size_t segEnd = text.find('"', segBegin);
        if (segEnd == std::string_view::npos) segEnd = text.size();
        const auto [b, e] = secretRange(text.substr(segBegin, segEnd - segBegin), which->kind);
        out.append(text.substr(pos, segBegin + b - pos));
        if (e > b) out += "***";
        // Resuming at the secret's end, or right after the prefix when there was none, always
        // moves past hit, so the loop ends.
        pos = segBegin + e;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string ShowCmdLine(std::string_view cmd) {
    std::string s = maskSecrets(cmd);
    if (s.size() <= kShowMax) return s;
    size_t cut = kShowMax;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    const size_t total = s.size();
    s.resize(cut);
    // The count is of the masked text before it was cut.
    utils::AppendSprintf(s, "...(共%d字节)", total);
    return s;
}

}  // namespace gnssio
