#include <windows.h>
// wincrypt.h defines names that collide with OpenSSL's; they are not used here.
#include <wincrypt.h>
#undef X509_NAME
#undef X509_EXTENSIONS
#undef PKCS7_ISSUER_AND_SERIAL
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE

#include <openssl/err.h>
#include <openssl/x509.h>

#include "gnssio/tls_roots.hpp"

namespace gnssio {

// The "ROOT" system store is where Windows keeps the roots it trusts (kept current by Windows
// Update); OpenSSL does not read it by itself.
void AddSystemRoots(X509_STORE* store) {
    HCERTSTORE sys = ::CertOpenSystemStoreW(0, L"ROOT");
    if (sys == nullptr) return;
    const CERT_CONTEXT* c = nullptr;
    while ((c = ::CertEnumCertificatesInStore(sys, c)) != nullptr) {
        const unsigned char* der = c->pbCertEncoded;
        X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
        if (x == nullptr) continue;
        // A root that OpenSSL's paths gave already is refused as a duplicate; that is fine.
        X509_STORE_add_cert(store, x);
        X509_free(x);
    }
    ERR_clear_error();
    ::CertCloseStore(sys, 0);
}

}  // namespace gnssio
