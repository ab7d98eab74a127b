// The client side of NTRIP on the wire, free of I/O: the request of either version, the caster's
// reply head, and the chunked body of an NTRIP 2.0 reply.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/fmt/error.hpp"

namespace gnssio {

struct NtripRequestParams {
    int version = 1;         // 1: HTTP/1.0 GET as the rover client always sent; 2: NTRIP 2.0
    std::string host;        // host:port as the user wrote it (the Host line of version 2)
    std::string mount;       // without the leading "/"; empty asks for the source table
    std::string user, pass;  // secret
    bool auth = true;        // send the Basic authorization (of ":" when both are empty)
    std::string user_agent;  // the text after "NTRIP "
};

std::string BuildNtripRequest(const NtripRequestParams& p);
// The request as it may be logged: the authorization value shown as "***".
std::string HideAuthorization(std::string_view request);

// What the head of the caster's reply said.
struct NtripReplyHead {
    enum class State { NeedMore, Ok, Refused };
    State state = State::NeedMore;
    size_t head_len = 0;   // bytes of status line and headers (Ok)
    bool icy = false;      // "ICY 200 OK" (version 1 caster)
    bool chunked = false;  // Transfer-Encoding: chunked
    std::string status;    // the status line, for logs
    utils::Error err;      // Refused: why, in words
};

// Reads the reply head from the bytes received so far (from the connection's first byte).
// A head that does not end within 16 KiB is refused.
NtripReplyHead ParseNtripReplyHead(std::string_view data, std::string_view mount);

// Strips the chunk framing of an HTTP/1.1 body as it arrives in pieces of any size.
class ChunkDecoder {
public:
    // Appends the data bytes of in to *out; an error on framing that is not chunked encoding.
    utils::Error Feed(std::span<const uint8_t> in, std::vector<uint8_t>* out);
    // The last (zero-size) chunk has been seen.
    bool Done() const { return state_ == State::End; }

private:
    enum class State { Size, Ext, SizeLf, Data, DataCr, DataLf, Trailer, End };
    State state_ = State::Size;
    uint64_t left_ = 0;
    int digits_ = 0;
    size_t trailerLine_ = 0;  // bytes in the current trailer line
};

}  // namespace gnssio
