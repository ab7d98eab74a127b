/*
 * Keeps an NTRIP source connection to a caster through an asynchronous TCP client that reconnects
 * by itself. Each connect posts the login request, then collects the reply under mu_ until Proto's
 * terminator or 4096 bytes. Proto.accepted then decides whether the source is ready or refused. A
 * refusal holds off the next connect for kRefusedPause. Send relays caller bytes only while ready
 * and under the in-flight limit, counting the rest as dropped. Events report acceptance, loss,
 * received data and once-said failures.
 */
#include "gnssio/ntrip_source.hpp"

#include <algorithm>

#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/text/strings.hpp"

namespace gnssio::detail {

namespace {

// A caster's answer as it may be shown: its first line, control bytes escaped, at most 80 bytes.
std::string shownReply(std::string_view reply) {
    // Cuts at the first CR or LF, so a multi-line reply shows only its status line.
    std::string_view first = reply.substr(0, reply.find_first_of("\r\n"));
    std::string text = utils::EscapeControlChars(first.substr(0, 80));
    if (first.size() > 80) text += "...";
    return text.empty() ? "an empty line" : "\"" + text + "\"";
}

// A reply this long with no terminator is judged as it stands, so the buffer stops growing.
constexpr size_t kMaxReply = 4096;

}  // namespace

std::string NtripAgent() { return "ntripwatch/" NW_VERSION; }

NtripSourceConn::NtripSourceConn(std::string who, std::string address, Proto proto, Events events,
                                 int recvTimeoutSecs)
    : who_(std::move(who)),
      address_(std::move(address)),
      proto_(std::move(proto)),
      ev_(std::move(events)),
      recvTimeoutSecs_(recvTimeoutSecs) {}

NtripSourceConn::~NtripSourceConn() { Stop(); }

utils::Error NtripSourceConn::Start() {
    // The exchange makes a second Start a no-op until Stop resets started_.
    if (started_.exchange(true)) return {};
    tcp_ = dnet::NewASyncTcpClientEx();
    tcp_->RemoteAddress = address_;
    // Writes run on the client's own worker group: in order, and never on the sender's thread.
    tcp_->UseQueueSend = true;
    tcp_->OnConnected = [this](dnet::ASyncTcpClientEx*) { onConnected(); };
    tcp_->OnRecvBuffer = [this](dnet::ASyncTcpClientEx*, std::span<const uint8_t> b) { onRecv(b); };
    tcp_->OnDisconnected = [this](dnet::ASyncTcpClientEx*) { onLost(); };
    tcp_->OnConnectFail = [this](dnet::ASyncTcpClientEx* c) {
        say(utils::Sprintf("cannot connect to the caster at %s: %s; trying again", address_,
                           c->LastConnectReason()));
    };
    tcp_->BeforeConnectCb = [this](dnet::ASyncTcpClientEx*) {
        std::lock_guard lk(mu_);
        // Returning false skips this connect attempt, so after a refusal the caster is not asked
        // again until kRefusedPause has passed since refusedAt_.
        return !refused_ || std::chrono::steady_clock::now() - refusedAt_ >= kRefusedPause;
    };
    if (recvTimeoutSecs_ > 0) {
        // Idle is checked each second, but only past recvTimeoutSecs_ whole seconds does the
        // callback disconnect: with 10 it returns at 10 s and disconnects at 11 s.
        tcp_->RecvIdleTimeout = std::chrono::seconds(1);
        tcp_->OnRecvIdle = [this](dnet::ASyncTcpClientEx* c,
                                  std::chrono::steady_clock::duration idle) {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
            if (secs <= recvTimeoutSecs_) return;
            say(utils::Sprintf("nothing received from the caster for %d s; reconnecting", secs));
            c->RequestDisconnect(utils::Sprintf("nothing received for %d s", secs));
        };
    }
    tcp_->Start();
    return {};
}

void NtripSourceConn::Stop() {
    if (!started_.exchange(false)) return;
    tcp_->innerCheckClose();
    // disconnected fires only if the connection had been accepted, matching the one earlier
    // connected event.
    if (ready_.exchange(false) && ev_.disconnected) ev_.disconnected();
    sayDropped();
}

int NtripSourceConn::Send(std::span<const uint8_t> data) {
    if (!started_.load()) return -1;
    if (data.empty()) return 0;  // for NTRIP 2.0 an empty chunk would end the stream
    const int n = static_cast<int>(data.size());
    if (!ready_.load()) {
        dropped_ += data.size();
        say("the caster has not accepted the source (yet); bytes are not relayed until it does");
        return n;
    }
    // Bytes posted since the connect minus bytes the client has sent since then. With 5 MiB posted
    // and 0.5 MiB sent, 4.5 MiB is in flight and over the limit.
    const int64_t inFlight = posted_.load() - (tcp_->sendBytes.load() - baseSent_.load());
    if (inFlight > kMaxInFlight) {
        dropped_ += data.size();
        say("the caster takes the data more slowly than it comes; bytes are dropped");
        return n;
    }
    std::vector<uint8_t> wire =
        proto_.frame ? proto_.frame(data) : std::vector<uint8_t>(data.begin(), data.end());
    // Counts the framed size, which is what the client's sendBytes will count. The caller is still
    // answered with its own size n.
    posted_ += static_cast<int64_t>(wire.size());
    tcp_->PostSendBuffer(std::move(wire));
    return n;
}

void NtripSourceConn::onConnected() {
    {
        std::lock_guard lk(mu_);
        reply_.clear();
    }
    // Records the client's running sendBytes at this connect, so the in-flight sum starts from
    // zero. The request itself then counts as posted.
    baseSent_ = tcp_->sendBytes.load();
    posted_ = static_cast<int64_t>(proto_.request.size());
    tcp_->PostSendBuffer(std::vector<uint8_t>(proto_.request.begin(), proto_.request.end()));
}

void NtripSourceConn::onRecv(std::span<const uint8_t> block) {
    // Once accepted, every block goes straight to the caller with no buffering.
    if (ready_.load()) {
        if (ev_.received) ev_.received(block);
        return;
    }
    std::string reply;
    std::vector<uint8_t> rest;
    {
        std::lock_guard lk(mu_);
        reply_.append(reinterpret_cast<const char*>(block.data()), block.size());
        const auto end = reply_.find(proto_.replyEnd);
        if (end == std::string::npos && reply_.size() < kMaxReply) return;
        const size_t cut = end == std::string::npos ? reply_.size() : end + proto_.replyEnd.size();
        reply = reply_.substr(0, cut);
        // Bytes after the answer belong to the data stream and are delivered after connected
        // fires.
        rest.assign(reply_.begin() + static_cast<ptrdiff_t>(cut), reply_.end());
        reply_.clear();
        // The refusal is recorded under mu_ because BeforeConnectCb reads refused_ and refusedAt_
        // from the client's side.
        if (!proto_.accepted(reply)) {
            refused_ = true;
            refusedAt_ = std::chrono::steady_clock::now();
        }
    }
    if (!proto_.accepted(reply)) {
        say(utils::Sprintf("the caster refused the source with %s; asking again in %s",
                           shownReply(reply), std::chrono::nanoseconds(kRefusedPause)));
        tcp_->RequestDisconnect("refused by the caster");
        return;
    }
    {
        std::lock_guard lk(mu_);
        refused_ = false;
    }
    // The acceptance is logged only when a failure had been said before, so a clean start stays
    // quiet.
    if (ev_.clearSaid()) {
        utils::GlobalLogger()->Infof("%s the caster at %s accepted the source", who_, address_);
    }
    sayDropped();
    // Set before connected fires, so a Send made from that callback is relayed and not dropped.
    ready_ = true;
    if (ev_.connected) ev_.connected();
    if (!rest.empty() && ev_.received) ev_.received(rest);
}

void NtripSourceConn::onLost() {
    if (ready_.exchange(false)) {
        say("the connection to the caster was lost; reconnecting");
        if (ev_.disconnected) ev_.disconnected();
        return;
    }
    bool answered = false;
    {
        std::lock_guard lk(mu_);
        // A refused connection already said why it failed, so its close is not reported a second
        // time.
        answered = refused_;
    }
    if (!answered) say("the caster closed the connection without answering; reconnecting");
}

void NtripSourceConn::say(const std::string& reason) { ev_.say(who_, reason); }

void NtripSourceConn::sayDropped() {
    // The exchange reports each dropped byte once and restarts the count from zero.
    const uint64_t n = dropped_.exchange(0);
    if (n > 0) {
        utils::GlobalLogger()->Warnf(
            "%s %d bytes were not relayed while the caster could not "
            "take them",
            who_, n);
    }
}

}  // namespace gnssio::detail
