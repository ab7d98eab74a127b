/*
 * Runs an NTRIP 1.0 rover connection over an asynchronous TCP client. Reload builds the HTTP/1.0
 * GET request with a user agent and Basic authorization, and onConnected sends it on every
 * connection. onRecvBuffer gathers the caster's first reply until JudgeCasterReply accepts or
 * refuses it, then hands the stream to the receive handler. A refusal doubles the wait that
 * onBeforeConnect enforces, up to MaxRetryInterval, and FailureReports folds repeated failure
 * warnings into periodic counts. The expected order is NewNtripClient, then the setters, then
 * Open.
 */
#include "ntrip/ntrip_client.hpp"

#include <array>

#include "ntrip/base64.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/text/process.hpp"
#include "utils/text/strings.hpp"

namespace gnss {

namespace {

// What a caster sees connecting: this program and its version, nothing invented. The five forms
// differ only in the comment.
constexpr std::array<std::string_view, 5> kUserAgents = {
    "ntripwatch/" NW_VERSION,
    "ntripwatch/" NW_VERSION " (RTCM 3 stream monitor)",
    "ntripwatch/" NW_VERSION " (NTRIP 1.0 rover client)",
    "ntripwatch/" NW_VERSION " (correction stream watch)",
    "ntripwatch/" NW_VERSION " (RTCM 3 decoder, no positioning)",
};

// This exact prefix is cut from the stream only when trimNtripShake is 1; other accepted replies
// are passed on whole.
constexpr std::string_view kIcyOk = "ICY 200 OK";
constexpr std::string_view kAuthPrefix = "Authorization: Basic ";

// Copies the bytes into a string one for one without checking any encoding, so zero bytes and
// binary data survive.
std::string asText(std::span<const uint8_t> b) {
    return std::string(reinterpret_cast<const char *>(b.data()), b.size());
}

// The request as the debug log shows it: the authorization value hidden.
std::string maskedRequest(std::string_view req) {
    // Walks the request line by line, each line keeping its CRLF. An authorization line is
    // replaced by the prefix and "***", and keeps a CRLF only if it had one.
    std::string out;
    size_t pos = 0;
    while (pos < req.size()) {
        auto eol = req.find("\r\n", pos);
        const size_t end = eol == std::string_view::npos ? req.size() : eol + 2;
        std::string_view line = req.substr(pos, end - pos);
        if (line.substr(0, kAuthPrefix.size()) == kAuthPrefix) {
            out += kAuthPrefix;
            out += "***";
            if (eol != std::string_view::npos) out += "\r\n";
        } else {
            out += line;
        }
        pos = end;
    }
    return out;
}

}  // namespace

// Keeps the leading run of printable ASCII, CR, LF and tab, and replaces everything from the first
// other byte by a count. For example, "ICY 200 OK\r\n" followed by 30 RTCM bytes logs the text and
// then "<30 bytes of binary data>".
std::string CasterReplyForLog(std::span<const uint8_t> block) {
    size_t n = 0;
    while (n < block.size()) {
        const uint8_t b = block[n];
        if (!((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t')) break;
        ++n;
    }
    std::string out = asText(block.first(n));
    if (n < block.size()) utils::AppendSprintf(out, "<%d bytes of binary data>", block.size() - n);
    return out;
}

// The span views the static array, so it stays valid for the whole run.
std::span<const std::string_view> NtripUserAgents() { return kUserAgents; }

// Whole seconds print without a fraction and others with one decimal: 5000 ms gives "5 s" and 2500
// ms gives "2.5 s". The cast truncates below a millisecond.
std::string SecondsText(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms % 1000 == 0) return utils::Sprintf("%d s", ms / 1000);
    return utils::Sprintf("%.1f s", static_cast<double>(ms) / 1000.0);
}

namespace {

// "HTTP/1.x 200" or "ICY 200", then a blank or the line end.
bool isOkStatus(std::string_view h) {
    // The code must be exactly 200 followed by a space, CR or LF. So "HTTP/1.1 200 OK" passes with
    // n = 9, while "ICY 2000" and a head ending right after "200" do not.
    size_t n = 0;
    if (h.substr(0, 4) == "ICY ") {
        n = 4;
    } else if (h.size() >= 9 && h.substr(0, 7) == "HTTP/1." && h[7] >= '0' && h[7] <= '9' &&
               h[8] == ' ') {
        n = 9;
    } else {
        return false;
    }
    return h.size() > n + 3 && h.substr(n, 3) == "200" &&
           (h[n + 3] == ' ' || h[n + 3] == '\r' || h[n + 3] == '\n');
}

// The status code of "HTTP/1.x NNN ..." or "ICY NNN ...", or 0.
int statusCode(std::string_view line) {
    // Returns 0 for a line of another form or with a non-digit among the three code characters;
    // JudgeCasterReply reports that as an answer that is not NTRIP.
    size_t n = 0;
    if (line.substr(0, 4) == "ICY ") {
        n = 4;
    } else if (line.size() >= 9 && line.substr(0, 7) == "HTTP/1." && line[8] == ' ') {
        n = 9;
    } else {
        return 0;
    }
    if (line.size() < n + 3) return 0;
    int code = 0;
    for (size_t i = n; i < n + 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// Caster text as it may be shown: control characters escaped, at most 80 bytes.
std::string shown(std::string_view text) {
    // The cut is made on bytes before escaping, so the escaped text can be longer than 80
    // characters. A "..." inside the quotes marks a cut.
    const bool cut = text.size() > 80;
    return "\"" + utils::EscapeControlChars(text.substr(0, 80)) + (cut ? "...\"" : "\"");
}

}  // namespace

// Judges the bytes received so far. An OK status accepts at once, and short printable text without
// a line end may still grow into a status line, so it stays Pending. Anything else has its first
// line, minus a trailing CR, matched against the source-table answer and the known status codes;
// any other line refuses.
CasterReply JudgeCasterReply(std::string_view head, std::string_view mountPoint) {
    if (isOkStatus(head)) return {CasterReply::Accepted, {}};
    const size_t eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    if (eol == std::string_view::npos) {
        // A status line is short text; anything else cannot become one.
        bool text = line.size() < 256;
        for (const char ch : line) {
            const auto c = static_cast<unsigned char>(ch);
            text = text && ((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\t');
        }
        if (text) return {CasterReply::Pending, {}};
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A source table sent in place of the stream means the caster does not know the mount point.
    if (line.substr(0, 15) == "SOURCETABLE 200") {
        return {CasterReply::Refused,
                utils::Sprintf("mount point %s not found: the caster sent its "
                               "source table",
                               utils::EscapeControlChars(mountPoint))};
    }
    switch (statusCode(line)) {
        case 0:
            return {CasterReply::Refused, "the caster's answer is not NTRIP: " + shown(line)};
        case 401:
            return {CasterReply::Refused, "caster refused the login (401 Unauthorized)"};
        case 403:
            return {CasterReply::Refused, "caster refused the login (403 Forbidden)"};
        case 404:
            return {CasterReply::Refused, utils::Sprintf("mount point %s not found (404 Not Found)",
                                                         utils::EscapeControlChars(mountPoint))};
        default:
            return {CasterReply::Refused, "caster refused the request: " + shown(line)};
    }
}

// Returns the line to warn with, or an empty string to stay quiet. A new reason is reported at
// once and resets the count. A repeat is only counted until kRepeatReportEvery has passed since
// the last report; it is then reported with the number of held repeats and the time elapsed, and
// counting starts again.
std::string FailureReports::Note(const std::string &reason) {
    const Clock::time_point now = Now ? Now() : Clock::now();
    if (reason != last_) {
        last_ = reason;
        lastAt_ = now;
        held_ = 0;
        return reason;
    }
    ++held_;
    if (now - lastAt_ < kRepeatReportEvery) return {};
    std::string out =
        utils::Sprintf("%s (%d times in the last %s)", reason, held_, SecondsText(now - lastAt_));
    lastAt_ = now;
    held_ = 0;
    return out;
}

// Called once a caster accepts, so that a later failure with a non-empty reason is reported at
// once even if it repeats the earlier one.
void FailureReports::Clear() {
    last_.clear();
    held_ = 0;
}

NtripClient::NtripClient(Token) {}

// The TCP client is stopped only while it is started, so its handlers, which hold a raw pointer to
// this object, cannot run after the object is gone.
NtripClient::~NtripClient() {
    if (TcpClient && TcpClient->startflag.load() == 1) TcpClient->innerCheckClose();
}

std::shared_ptr<NtripClient> NewNtripClient() {
    auto n = std::make_shared<NtripClient>(NtripClient::Token{});
    n->TcpClient = dnet::NewASyncTcpClientEx();
    // Each client picks one of the five forms at random and keeps it for all its requests.
    n->userAgent = std::string(kUserAgents[static_cast<size_t>(
        utils::GlobalRand::Intn(static_cast<int>(kUserAgents.size())))]);
    // The client owns its TCP client and stops it before it goes away, so the
    // handlers may refer to it without owning it.
    NtripClient *self = n.get();
    n->TcpClient->OnDisconnected = [self](dnet::ASyncTcpClientEx *) { self->onDisconnected(); };
    n->TcpClient->OnConnected = [self](dnet::ASyncTcpClientEx *) { self->onConnected(); };
    n->TcpClient->OnRecvBuffer = [self](dnet::ASyncTcpClientEx *, std::span<const uint8_t> b) {
        self->onRecvBuffer(b);
    };
    n->TcpClient->BeforeConnectCb = [self](dnet::ASyncTcpClientEx *) {
        return self->onBeforeConnect();
    };
    // Failures are shown to the user in words, not only to a debug log.
    n->TcpClient->OnConnectFail = [self](dnet::ASyncTcpClientEx *) { self->onConnectFail(); };
    n->TcpClient->OnRecvIdle = [self](dnet::ASyncTcpClientEx *,
                                      std::chrono::steady_clock::duration idle) {
        self->onRecvIdle(idle);
    };
    return n;
}

// Returns whether the encoded credentials changed; User and Pass are stored either way. The
// request picks them up only at the next Reload.
bool NtripClient::SetNtripClientUser(std::string_view user, std::string_view pass) {
    User = std::string(user);
    Pass = std::string(pass);
    std::string a = Base64Encode(User + ":" + Pass);
    if (a == authstr) return false;
    authstr = std::move(a);
    return true;
}

// Like SetRequestMountPoint, returns true only when the value actually changed.
bool NtripClient::SetRemoteAddress(std::string_view addr) {
    if (RemoteAddress == addr) return false;
    RemoteAddress = std::string(addr);
    return true;
}

bool NtripClient::SetRequestMountPoint(std::string_view mountPoint) {
    if (MountPoint == mountPoint) return false;
    MountPoint = std::string(mountPoint);
    return true;
}

void NtripClient::SetOnRecvBuffer(EventNtripClientBuffer handler) {
    eventRecvBuffer = std::move(handler);
}

// Builds the request sent on each connection: the mount point, the user agent, an authorization
// line when one exists, and the blank line that ends the head. It is stored under mu_, the same
// lock GetPostHeader takes when onConnected reads it.
void NtripClient::Reload() {
    std::string req = "GET /" + MountPoint + " HTTP/1.0\r\n";
    req += utils::Sprintf("User-Agent:NTRIP %s\r\n", userAgent);
    // With an empty user, an authorization set earlier stays in the request.
    if (!User.empty()) authstr = Base64Encode(User + ":" + Pass);
    if (!authstr.empty()) req += std::string(kAuthPrefix) + authstr + "\r\n";
    req += "\r\n";
    {
        std::lock_guard lk(mu_);
        postHeader.assign(req.begin(), req.end());
    }
    TcpClient->RemoteAddress = RemoteAddress;
}

// Resets the backoff first; a retryAt_ at its zero value lets onBeforeConnect allow the first
// attempt immediately.
void NtripClient::Open() {
    Reload();
    TcpClient->RemoteAddress = RemoteAddress;
    TcpClient->RecvIdleTimeout = StallCheckEvery;
    retryDelay_ = RetryInterval;
    retryAt_ = {};
    TcpClient->Start();
}

void NtripClient::Close() {
    TcpClient->innerCheckClose();
    std::lock_guard lk(mu_);
    postHeader.clear();
}

std::vector<uint8_t> NtripClient::GetPostHeader() const {
    std::lock_guard lk(mu_);
    return postHeader;
}

// The password is never shown; the tag carries the object id, the user, the address and the mount
// point.
std::string NtripClient::String() const {
    return utils::Sprintf("[%d]%s:***@%s/%s", TcpClient->object_id, User,
                          TcpClient->GetRemoteAddress(), MountPoint);
}

// Allows an attempt only once the wait set by refuse has passed.
bool NtripClient::onBeforeConnect() { return std::chrono::steady_clock::now() >= retryAt_; }

void NtripClient::warnFailure(const std::string &reason, const std::string &then) {
    const std::string line = Reports.Note(reason);
    if (!line.empty()) utils::GlobalLogger()->Warnf("[%s]%s%s", String(), line, then);
}

// The retry time in this message is a fixed 1 s and does not use retryDelay_, which only refusals
// raise.
void NtripClient::onConnectFail() {
    warnFailure(TcpClient->LastConnectReason(),
                ", next try in " + SecondsText(std::chrono::seconds(1)));
}

// From a RetryInterval of r, successive refusals wait 2r, 4r, 8r and so on up to MaxRetryInterval;
// an accepted reply resets the wait to r. closing_ marks the disconnect as deliberate, so
// onDisconnected and onRecvIdle stay quiet.
void NtripClient::refuse(const std::string &reason) {
    verdict_ = CasterReply::Refused;
    // Refusals are not retried at once: public casters ban addresses that keep knocking.
    retryDelay_ = std::min<std::chrono::steady_clock::duration>(2 * retryDelay_, MaxRetryInterval);
    retryAt_ = std::chrono::steady_clock::now() + retryDelay_;
    warnFailure(reason, ", next try in " + SecondsText(retryDelay_));
    closing_ = true;
    TcpClient->RequestDisconnect(reason);
}

// Acts on two thresholds of idle time. At StallWarnAfter it gives one warning per quiet spell;
// stallWarned_ is cleared by any received block or a new connection. At StallReconnectAfter it
// forces a disconnect.
void NtripClient::onRecvIdle(std::chrono::steady_clock::duration idle) {
    if (closing_) return;
    if (idle >= StallReconnectAfter) {
        utils::GlobalLogger()->Warnf("[%s]no data from the caster for %s, reconnecting", String(),
                                     SecondsText(StallReconnectAfter));
        closing_ = true;
        TcpClient->RequestDisconnect("no data from the caster for " +
                                     SecondsText(StallReconnectAfter));
    } else if (idle >= StallWarnAfter && !stallWarned_) {
        stallWarned_ = true;
        utils::GlobalLogger()->Warnf("[%s]no data from the caster for %s", String(),
                                     SecondsText(StallWarnAfter));
    }
}

// Every connection starts over: the first-block marker, the reply buffer, the verdict and the
// flags are reset before the request is sent, so a reply from an earlier connection is never mixed
// in.
void NtripClient::onConnected() {
    state = 0;
    recvCnt = 0;
    reply_.clear();
    verdict_ = CasterReply::Pending;
    closing_ = false;
    stallWarned_ = false;
    std::vector<uint8_t> req = GetPostHeader();
    // The text copy is taken before the buffer is moved into the send call.
    const std::string text = asText(req);
    TcpClient->PostSendBuffer(std::move(req));
    if (!LogTypeStr.empty()) {
        utils::GlobalLogger()->DebugTypef(LogTypeStr, "[%s]连接成功.\n%s", String(),
                                          maskedRequest(text));
    }
    if (eventOnConnected) eventOnConnected(this);
}

// Passes data on only after the caster's reply has been judged. Blocks are gathered in reply_
// while the verdict is Pending, and a refusal drops this block and every later one of the
// connection. On acceptance, the whole gathered reply, head included, becomes the first block
// handed on.
void NtripClient::onRecvBuffer(std::span<const uint8_t> block) {
    std::vector<uint8_t> reply;  // the caster's answer, once judged, with the stream after it
    ++recvCnt;
    stallWarned_ = false;
    // State 0 marks the first block of a connection; its text is kept in LastFirstRecv with the
    // time and logged.
    if (state == 0) {
        LastFirstRecv = asText(block);
        LastFirstRecvT = utils::Time::Now();
        if (!LogTypeStr.empty()) {
            utils::GlobalLogger()->DebugTypef(LogTypeStr, "[From NtripCaster](%s):%s", String(),
                                              CasterReplyForLog(block));
        }
        state = 1;
    }
    if (verdict_ == CasterReply::Refused) return;  // what follows a refusal is not the stream
    if (verdict_ == CasterReply::Pending) {
        // The status line may come in pieces; nothing is passed on before it has been judged.
        reply_.insert(reply_.end(), block.begin(), block.end());
        const CasterReply r = JudgeCasterReply(asText(reply_), MountPoint);
        if (r.verdict == CasterReply::Pending) return;
        if (r.verdict == CasterReply::Refused) {
            refuse(r.reason);
            return;
        }
        verdict_ = CasterReply::Accepted;
        retryDelay_ = RetryInterval;
        Reports.Clear();
        // The swap moves the gathered bytes into the local vector, so block stays valid to the end
        // of this call and reply_ is left empty.
        reply.swap(reply_);
        block = reply;
        // For example, "ICY 200 OK\r\n\r\n" followed by RTCM leaves only the RTCM. A reply with
        // nothing after the head returns without calling the handler.
        if (trimNtripShake == 1) {
            if (asText(block).compare(0, kIcyOk.size(), kIcyOk) == 0) {
                size_t i = kIcyOk.size();
                while (i < block.size() && (block[i] == '\r' || block[i] == '\n')) ++i;
                block = block.subspan(i);
                if (block.empty()) return;
            }
        }
    }
    if (eventRecvBuffer) eventRecvBuffer(this, block);
}

// A connection that closed before the caster answered, and that this client did not close itself,
// is reported as a failure. The disconnect handler runs in every case.
void NtripClient::onDisconnected() {
    if (verdict_ == CasterReply::Pending && !closing_) {
        warnFailure("the caster closed the connection without answering",
                    ", next try in " + SecondsText(std::chrono::seconds(1)));
    }
    if (!LogTypeStr.empty()) {
        utils::GlobalLogger()->DebugTypef(LogTypeStr, "[%s]连接断开!", String());
    }
    if (eventOnDisconnected) eventOnDisconnected(this);
}

}  // namespace gnss
