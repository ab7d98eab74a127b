/*
 * Drives one NTRIP version 1 rover session over an ASyncTcpClientEx. The setters store the
 * address, mount point and credentials; Reload builds the request into postHeader under mu_, and
 * Open starts the TCP client. The TCP client's handlers call back into this object: onConnected
 * sends a copy of postHeader; onRecvBuffer records, logs and optionally trims the caster's first
 * reply, then forwards the block to eventRecvBuffer; onDisconnected logs and notifies. Reload has
 * to run before a connect, since onConnected sends whatever postHeader holds.
 */
#include "gnss/ntrip_client.hpp"

#include <array>

#include "gnss/base64.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/text/process.hpp"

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

constexpr std::string_view kIcyOk = "ICY 200 OK";
constexpr std::string_view kAuthPrefix = "Authorization: Basic ";

std::string asText(std::span<const uint8_t> b) {
    return std::string(reinterpret_cast<const char *>(b.data()), b.size());
}

// The request as the debug log shows it: the authorization value hidden.
std::string maskedRequest(std::string_view req) {
    std::string out;
    size_t pos = 0;
    while (pos < req.size()) {
        // Walks the request line by line, each line including its CRLF; a final line without CRLF
        // runs to the end and gets none added back.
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

std::string CasterReplyForLog(std::span<const uint8_t> block) {
    size_t n = 0;
    while (n < block.size()) {
        const uint8_t b = block[n];
        // Stops at the first byte outside printable ASCII, CR, LF and tab; "ICY 200 OK\r\n"
        // followed by 20 binary bytes logs the status text and "<20 bytes of binary data>".
        if (!((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t')) break;
        ++n;
    }
    std::string out = asText(block.first(n));
    if (n < block.size()) utils::AppendSprintf(out, "<%d bytes of binary data>", block.size() - n);
    return out;
}

std::span<const std::string_view> NtripUserAgents() { return kUserAgents; }

NtripClient::NtripClient(Token) {}

NtripClient::~NtripClient() {
    // Closes only when startflag reads 1; otherwise the TCP client is left as it is.
    if (TcpClient && TcpClient->startflag.load() == 1) TcpClient->innerCheckClose();
}

std::shared_ptr<NtripClient> NewNtripClient() {
    auto n = std::make_shared<NtripClient>(NtripClient::Token{});
    n->TcpClient = dnet::NewASyncTcpClientEx();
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
    return n;
}

bool NtripClient::SetNtripClientUser(std::string_view user, std::string_view pass) {
    User = std::string(user);
    Pass = std::string(pass);
    std::string a = Base64Encode(User + ":" + Pass);
    // User and Pass are stored either way; the result says only whether the encoded text changed.
    if (a == authstr) return false;
    authstr = std::move(a);
    return true;
}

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

void NtripClient::Reload() {
    std::string req = "GET /" + MountPoint + " HTTP/1.0\r\n";
    req += utils::Sprintf("User-Agent:NTRIP %s\r\n", userAgent);
    // A non-empty User always re-derives authstr, so the line reflects the current credentials;
    // with User empty, authstr is kept as it stands.
    if (!User.empty()) authstr = Base64Encode(User + ":" + Pass);
    if (!authstr.empty()) req += std::string(kAuthPrefix) + authstr + "\r\n";
    req += "\r\n";
    {
        // The lock pairs with GetPostHeader, which onConnected calls from the TCP client's side.
        std::lock_guard lk(mu_);
        postHeader.assign(req.begin(), req.end());
    }
    TcpClient->RemoteAddress = RemoteAddress;
}

void NtripClient::Open() {
    Reload();
    TcpClient->RemoteAddress = RemoteAddress;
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

std::string NtripClient::String() const {
    return utils::Sprintf("[%d]%s:***@%s/%s", TcpClient->object_id, User,
                          TcpClient->GetRemoteAddress(), MountPoint);
}

bool NtripClient::onBeforeConnect() { return true; }

void NtripClient::onConnected() {
    // Each connect starts a fresh handshake: the next block counts as the caster's first reply.
    state = 0;
    recvCnt = 0;
    std::vector<uint8_t> req = GetPostHeader();
    const std::string text = asText(req);
    TcpClient->PostSendBuffer(std::move(req));
    if (!LogTypeStr.empty()) {
        utils::GlobalLogger()->DebugTypef(LogTypeStr, "[%s]连接成功.\n%s", String(),
                                          maskedRequest(text));
    }
    if (eventOnConnected) eventOnConnected(this);
}

void NtripClient::onRecvBuffer(std::span<const uint8_t> block) {
    ++recvCnt;
    if (state == 0) {
        LastFirstRecv = asText(block);
        LastFirstRecvT = utils::Time::Now();
        if (!LogTypeStr.empty()) {
            utils::GlobalLogger()->DebugTypef(LogTypeStr, "[From NtripCaster](%s):%s", String(),
                                              CasterReplyForLog(block));
        }
        state = 1;
        if (trimNtripShake == 1) {
            if (block.empty()) return;
            // Only a first reply starting with the status line is trimmed: the status and any CR
            // and LF bytes after it go, so "ICY 200 OK\r\n\r\n" plus 100 stream bytes forwards
            // just those 100, while a reply of the status alone, like an empty first block,
            // forwards nothing.
            if (LastFirstRecv.compare(0, kIcyOk.size(), kIcyOk) == 0) {
                size_t i = kIcyOk.size();
                while (i < block.size() && (block[i] == '\r' || block[i] == '\n')) ++i;
                block = block.subspan(i);
                if (block.empty()) return;
            }
        }
    }
    // Every later block, and a first block not trimmed away, reaches the handler unchanged.
    if (eventRecvBuffer) eventRecvBuffer(this, block);
}

void NtripClient::onDisconnected() {
    if (!LogTypeStr.empty()) {
        utils::GlobalLogger()->DebugTypef(LogTypeStr, "[%s]连接断开!", String());
    }
    if (eventOnDisconnected) eventOnDisconnected(this);
}

}  // namespace gnss
