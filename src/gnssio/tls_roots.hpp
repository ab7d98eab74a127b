// The trusted root certificates that the operating system keeps outside OpenSSL's own paths.
#pragma once

typedef struct x509_store_st X509_STORE;

namespace gnssio {

// Adds them to store, beside what OpenSSL's default paths (and SSL_CERT_FILE) give. Where the
// system keeps its roots where OpenSSL already looks (Linux), there is nothing to add.
void AddSystemRoots(X509_STORE* store);

}  // namespace gnssio
