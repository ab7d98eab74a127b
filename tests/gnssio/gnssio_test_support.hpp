// Helpers of the comm-line tests: a line's settings as JSON, subset comparison, RSA keys made at
// run time.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "ntrip/base64.hpp"
#include "gnssio/describe.hpp"
#include "gnssio/registry.hpp"

namespace gnssio::testing {

// Every key of want is in got with the same value; objects inside (also array elements, the
// arrays being of one size) are compared the same way.
inline void ExpectSubset(const nlohmann::ordered_json& got, const nlohmann::ordered_json& want,
                         const std::string& path = "") {
    if (want.is_array() && got.is_array() && want.size() == got.size()) {
        for (size_t i = 0; i < want.size(); ++i) {
            ExpectSubset(got[i], want[i], path + "/" + std::to_string(i));
        }
        return;
    }
    if (!want.is_object()) {
        EXPECT_EQ(got, want) << "at " << path;
        return;
    }
    ASSERT_TRUE(got.is_object()) << "at " << path << ": " << got.dump();
    for (const auto& [k, v] : want.items()) {
        ASSERT_TRUE(got.contains(k)) << "missing " << path << "/" << k << " in " << got.dump();
        ExpectSubset(got[k], v, path + "/" + k);
    }
}

struct RsaKeyPair {
    std::string pub_b64;   // Base64 of the SubjectPublicKeyInfo DER
    std::string priv_b64;  // Base64 of the PKCS#8 DER
    int bits = 0;
};

// A fresh key pair whose Base64 texts both contain a "+" (so escaping matters).
inline RsaKeyPair MakeRsaKeyPair(int bits = 1024) {
    for (;;) {
        EVP_PKEY* k = EVP_RSA_gen(static_cast<unsigned>(bits));
        if (k == nullptr) throw std::runtime_error("EVP_RSA_gen failed");
        auto der = [k](bool priv) {
            unsigned char* buf = nullptr;
            const int n = priv ? i2d_PrivateKey(k, &buf) : i2d_PUBKEY(k, &buf);
            std::string s(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
            OPENSSL_free(buf);
            return s;
        };
        RsaKeyPair p{gnss::Base64Encode(der(false)), gnss::Base64Encode(der(true)), bits};
        EVP_PKEY_free(k);
        if (p.pub_b64.find('+') != std::string::npos && p.priv_b64.find('+') != std::string::npos) {
            return p;
        }
    }
}

}  // namespace gnssio::testing
