#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

#include "gnssio/internal.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio::detail {

utils::Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] != '='; ++i) {
        const int v = value(text[i]);
        if (v < 0) return {{}, utils::Errorf("illegal base64 data at input byte %d", i)};
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Fill: exactly what completes the last group of four, and nothing after it.
    const size_t data = i;
    size_t fill = 0;
    for (; i < text.size() && text[i] == '='; ++i) ++fill;
    if (i != text.size()) return {{}, utils::Errorf("illegal base64 data at input byte %d", i)};
    if (data % 4 == 1 || fill != (4 - data % 4) % 4) {
        return {{}, utils::Errorf("illegal base64 data at input byte %d", data)};
    }
    return {std::move(out), {}};
}

utils::Result<EvpPkeyPtr> LoadRsaKey(std::string_view der, bool private_key) {
    EVP_PKEY* pkey = nullptr;
    OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(
        &pkey, "DER", nullptr, "RSA",
        private_key ? OSSL_KEYMGMT_SELECT_PRIVATE_KEY : OSSL_KEYMGMT_SELECT_PUBLIC_KEY, nullptr,
        nullptr);
    auto data = reinterpret_cast<const unsigned char*>(der.data());
    size_t len = der.size();
    const bool ok = dctx != nullptr && OSSL_DECODER_from_data(dctx, &data, &len) == 1 &&
                    pkey != nullptr && len == 0;
    OSSL_DECODER_CTX_free(dctx);
    if (!ok) {
        EVP_PKEY_free(pkey);
        const unsigned long code = ERR_peek_last_error();
        const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        const std::string detail = reason != nullptr ? reason : "no key in the data";
        ERR_clear_error();
        return {nullptr,
                utils::Errorf("%s: %s",
                              private_key ? "not an RSA private key" : "not an RSA public key",
                              detail)};
    }
    ERR_clear_error();
    return {EvpPkeyPtr(pkey, EVP_PKEY_free), {}};
}

int EvpPkeyBits(const EvpPkeyPtr& key) { return key ? EVP_PKEY_get_bits(key.get()) : 0; }

}  // namespace gnssio::detail
