/*
 * Builds the NTRIP client request for version 1 or 2, masks its Basic credentials for logging,
 * classifies the caster's reply head, and removes HTTP chunk framing from the body. The request
 * and its masked form are built without I/O. The caller feeds the bytes received from the
 * connection's start to ParseNtripReplyHead until it stops answering NeedMore. On Ok, the caller
 * skips head_len bytes and, when chunked is set, passes the rest through one ChunkDecoder per
 * connection, whose state carries over between Feed calls.
 */
#include "gnssio/ntrip_http.hpp"

#include <algorithm>
#include <cctype>

#include "ntrip/base64.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio {

namespace {

// The reply-head limit: with no status line, or no blank line ending the headers, the head is
// refused once more bytes than this have arrived.
constexpr size_t kMaxHead = 16 * 1024;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Also drops a trailing '\r', so a line cut at '\n' from a CRLF reply loses its carriage return.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// A status line shown in an error: printable ASCII only, at most 80 bytes.
std::string printable(std::string_view s) {
    std::string out;
    // Bytes outside 0x20..0x7E, including every byte of a multi-byte UTF-8 sequence, become '?'.
    for (const char c : s.substr(0, 80)) {
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return out;
}

}  // namespace

std::string BuildNtripRequest(const NtripRequestParams& p) {
    std::string r;
    // Computed even when p.auth is false. With an empty user and password it encodes just ":".
    const std::string auth = gnss::Base64Encode(p.user + ":" + p.pass);
    // Any version other than 2 gets the HTTP/1.0 form, which has no Host, Ntrip-Version or
    // Connection line. Its User-Agent has no space after the colon.
    if (p.version == 2) {
        r = "GET /" + p.mount + " HTTP/1.1\r\n";
        r += "Host: " + p.host + "\r\n";
        r += "Ntrip-Version: Ntrip/2.0\r\n";
        r += "User-Agent: NTRIP " + p.user_agent + "\r\n";
        r += "Connection: close\r\n";
        if (p.auth) r += "Authorization: Basic " + auth + "\r\n";
    } else {
        r = "GET /" + p.mount + " HTTP/1.0\r\n";
        r += "User-Agent:NTRIP " + p.user_agent + "\r\n";
        if (p.auth) r += "Authorization: Basic " + auth + "\r\n";
    }
    // The blank line that ends the head. Without it the caster would keep waiting for more
    // headers.
    r += "\r\n";
    return r;
}

std::string HideAuthorization(std::string_view request) {
    std::string out;
    size_t pos = 0;
    // Walks the request line by line, keeping each line's CRLF. A last line without CRLF runs to
    // the end.
    while (pos < request.size()) {
        size_t end = request.find("\r\n", pos);
        end = end == std::string_view::npos ? request.size() : end + 2;
        const std::string_view line = request.substr(pos, end - pos);
        // Only the first 14 bytes are lowercased and compared, so any capitalisation of the header
        // name matches.
        if (startsWith(lower(line.substr(0, 14)), "authorization:")) {
            // Finds the second space. For "Authorization: Basic dXM6cA==\r\n" the first is at 14
            // and the second at 20, so "Authorization: Basic " is kept and the credential becomes
            // "***". With no second space only the first 14 bytes are kept.
            const size_t sp = line.find(' ', line.find(' ') + 1);
            out += std::string(line.substr(0, sp == std::string_view::npos ? 14 : sp + 1));
            out += "***\r\n";
        } else {
            out += line;
        }
        pos = end;
    }
    return out;
}

NtripReplyHead ParseNtripReplyHead(std::string_view data, std::string_view mount) {
    NtripReplyHead h;
    const size_t eol = data.find('\n');
    // With no newline yet, the reply stays NeedMore until it passes kMaxHead.
    if (eol == std::string_view::npos) {
        if (data.size() > kMaxHead) {
            h.state = NtripReplyHead::State::Refused;
            h.err = utils::Error("the caster's reply has no status line (not an NTRIP caster?)");
        }
        return h;
    }
    const std::string first = trim(data.substr(0, eol));
    h.status = printable(first);
    const auto refuse = [&h](std::string why) {
        h.state = NtripReplyHead::State::Refused;
        h.err = utils::Error(std::move(why));
        return h;
    };
    // A version 1 caster's "ICY 200 OK" has no headers, so the body starts right after the status
    // line.
    if (startsWith(first, "ICY 200")) {
        h.state = NtripReplyHead::State::Ok;
        h.icy = true;
        h.head_len = eol + 1;
        return h;
    }
    if (startsWith(first, "SOURCETABLE")) {
        return refuse(utils::Sprintf(
            "the caster does not serve the mount point %q (it answered with its source table)",
            mount));
    }
    if (!startsWith(first, "HTTP/1.")) {
        return refuse(
            utils::Sprintf("the caster's reply %q is not an NTRIP status line", h.status));
    }
    // The whole head is needed to know how the body comes.
    size_t end = data.find("\r\n\r\n");
    size_t endLen = 4;
    const size_t lf = data.find("\n\n");
    if (lf != std::string_view::npos && (end == std::string_view::npos || lf < end)) {
        end = lf;
        endLen = 2;
    }
    if (end == std::string_view::npos) {
        if (data.size() > kMaxHead) {
            return refuse("the caster's reply head is longer than 16 KiB");
        }
        return h;
    }
    // Reads the digits after the first space: "HTTP/1.1 401 Unauthorized" gives 401. It stops once
    // the value passes 999, so a long digit run cannot overflow the int.
    int code = 0;
    const size_t sp = first.find(' ');
    if (sp != std::string::npos) {
        for (size_t i = sp + 1;
             i < first.size() && std::isdigit(static_cast<unsigned char>(first[i])) != 0; ++i) {
            code = code * 10 + (first[i] - '0');
            if (code > 999) break;
        }
    }
    std::string contentType;
    size_t pos = eol + 1;
    while (pos < end) {
        size_t e = data.find('\n', pos);
        // The last header line is clamped to the head's end, so the blank line is never parsed as
        // a header.
        if (e == std::string_view::npos || e > end) e = end;
        const std::string_view line = data.substr(pos, e - pos);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string key = lower(trim(line.substr(0, colon)));
            const std::string val = lower(trim(line.substr(colon + 1)));
            // Keys and values are lowercased, so "Chunked" and "GNSS/Sourcetable" match.
            if (key == "transfer-encoding" && val.find("chunked") != std::string::npos) {
                h.chunked = true;
            }
            if (key == "content-type") contentType = val;
        }
        pos = e + 1;
    }
    // Set before the code checks, so head_len covers the whole head even on a refusal.
    h.head_len = end + endLen;
    if (code == 401) {
        return refuse(
            utils::Sprintf("the caster refused the login (%s): check user and password", h.status));
    }
    // An NTRIP 2.0 caster answers an unknown mount with 200 and its source table, so that content
    // type counts as a missing mount too.
    if (code == 404 || (code == 200 && contentType == "gnss/sourcetable")) {
        return refuse(utils::Sprintf(
            "the caster does not serve the mount point %q (%s)", mount,
            code == 200 ? std::string("it answered with its source table") : h.status));
    }
    if (code != 200) return refuse(utils::Sprintf("the caster answered %q", h.status));
    h.state = NtripReplyHead::State::Ok;
    return h;
}

// Consumes input byte by byte through the framing states. Data bytes are copied in runs of up to
// the chunk's remaining length. For "1a\r\n" followed by 26 bytes and "\r\n", left_ goes from 26
// to 0, then back to Size.
utils::Error ChunkDecoder::Feed(std::span<const uint8_t> in, std::vector<uint8_t>* out) {
    size_t i = 0;
    const auto bad = [](const char* what) {
        return utils::Errorf("the caster's chunked body is broken: %s", what);
    };
    while (i < in.size()) {
        const uint8_t c = in[i];
        switch (state_) {
            case State::Size: {
                int v = -1;
                if (c >= '0' && c <= '9') v = c - '0';
                if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
                if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
                if (v >= 0) {
                    // At most 15 hex digits, so left_ stays below 2^60 and the shift cannot
                    // overflow.
                    if (++digits_ > 15) return bad("chunk size too long");
                    left_ = left_ * 16 + static_cast<uint64_t>(v);
                } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
                    state_ = State::Ext;
                } else if (digits_ > 0 && c == '\r') {
                    state_ = State::SizeLf;
                } else if (digits_ > 0 && c == '\n') {
                    // A bare LF after the size is accepted as well as CRLF. Size 0 is the last
                    // chunk and leads to the trailer lines.
                    state_ = left_ == 0 ? State::Trailer : State::Data;
                } else {
                    return bad("no chunk size");
                }
                ++i;
                break;
            }
            case State::Ext:
                if (c == '\n') state_ = left_ == 0 ? State::Trailer : State::Data;
                ++i;
                break;
            case State::SizeLf:
                if (c != '\n') return bad("no line feed after the chunk size");
                state_ = left_ == 0 ? State::Trailer : State::Data;
                ++i;
                break;
            case State::Data: {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, in.size() - i));
                out->insert(out->end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                            in.begin() + static_cast<std::ptrdiff_t>(i + n));
                i += n;
                left_ -= n;
                if (left_ == 0) state_ = State::DataCr;
                break;
            }
            case State::DataCr:
                // A bare LF after the data is accepted as well as CRLF.
                if (c == '\n') {
                    state_ = State::Size;
                    digits_ = 0;
                } else if (c == '\r') {
                    state_ = State::DataLf;
                } else {
                    return bad("no line end after the chunk data");
                }
                ++i;
                break;
            case State::DataLf:
                if (c != '\n') return bad("no line feed after the chunk data");
                state_ = State::Size;
                digits_ = 0;
                ++i;
                break;
            case State::Trailer:
                // An empty trailer line ('\r' does not count) ends the body. A non-empty one only
                // resets the counter.
                if (c == '\n') {
                    if (trailerLine_ == 0) state_ = State::End;
                    trailerLine_ = 0;
                } else if (c != '\r') {
                    ++trailerLine_;
                }
                ++i;
                break;
            case State::End:
                // Bytes after the end of the body are neither copied nor reported as an error.
                return {};  // what follows the last chunk is not part of the body
        }
    }
    return {};
}

}  // namespace gnssio
