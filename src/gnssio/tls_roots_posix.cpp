#include "gnssio/tls_roots.hpp"

namespace gnssio {

// OpenSSL's default paths are the distribution's certificate store already.
void AddSystemRoots(X509_STORE*) {}

}  // namespace gnssio
