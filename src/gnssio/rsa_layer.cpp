// "rsa-en-pub://" and "rsa-de-pri://" are created (their keys are read and checked) but refuse
// to work. Raw RSA blocks over a byte stream would be a format of our own that no receiver,
// caster or other tool speaks; it would carry no integrity check across blocks, take anyone's
// data under a public key, and decrypt at a few hundred kilobytes a second. A stream that must
// be private goes over TLS (an "https://" NTRIP 2.0 source) instead.
#include "gnssio/lines.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio {

namespace {

utils::Error unsupported(const CommRSALayer& l) {
    return utils::Errorf(
        "%s lines are not supported: RSA blocks over a stream are a format no "
        "peer speaks and protect nothing a TLS connection would not; use an "
        "NTRIP 2.0 source over TLS (https://) for a private stream",
        l.Scheme());
}

}  // namespace

utils::Error CommRSALayer::Start() {
    auto err = unsupported(*this);
    setLastErr(err);
    return err;
}

int CommRSALayer::Send(std::span<const uint8_t>) { return refuseSend(unsupported(*this)); }

}  // namespace gnssio
