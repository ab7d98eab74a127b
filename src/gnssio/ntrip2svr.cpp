// "ntrip2svr://": an NTRIP 2.0 source, posting the stream over HTTP/1.1 in chunks.
#include "gnssio/lines.hpp"
#include "gnssio/ntrip_source.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio {

namespace {

// "HTTP/1.0 200" or "HTTP/1.1 200", then a blank or the line end.
bool httpOk(std::string_view reply) {
    if (!reply.starts_with("HTTP/1.0 200") && !reply.starts_with("HTTP/1.1 200")) return false;
    return reply.size() == 12 || reply[12] == ' ' || reply[12] == '\r';
}

std::vector<uint8_t> chunk(std::span<const uint8_t> data) {
    const std::string head = utils::Sprintf("%X\r\n", data.size());
    std::vector<uint8_t> out;
    out.reserve(head.size() + data.size() + 2);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), data.begin(), data.end());
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

}  // namespace

CommNtripSvrV2::CommNtripSvrV2(std::string scheme, Settings s)
    : CommLine(std::move(scheme)), s_(std::move(s)) {}

CommNtripSvrV2::~CommNtripSvrV2() { Stop(); }

std::string CommNtripSvrV2::Request() const {
    return utils::Sprintf(
        "POST /%s HTTP/1.1\r\nHost: %s\r\nNtrip-Version: Ntrip/2.0\r\n"
        "Authorization: Basic %s\r\nUser-Agent: NTRIP %s\r\nContent-Type: gnss/data\r\n"
        "Transfer-Encoding: chunked\r\n\r\n",
        s_.MountPoint, s_.Address, s_.Authorization, detail::NtripAgent());
}

std::string CommNtripSvrV2::Who() const {
    return utils::Sprintf("[%s%s:***@%s/%s]", Scheme(), s_.User, s_.Address, s_.MountPoint);
}

utils::Error CommNtripSvrV2::Start() {
    // Made once and kept after a stop, so a Send racing a Stop never meets a freed connection.
    if (conn_) return conn_->Start();
    detail::NtripSourceConn::Proto proto;
    proto.request = Request();
    proto.replyEnd = "\r\n\r\n";
    proto.accepted = httpOk;
    proto.frame = chunk;
    detail::NtripSourceConn::Events ev;
    ev.connected = [this] { fireConnect(); };
    ev.disconnected = [this] { fireDisconnect(); };
    ev.received = [this](std::span<const uint8_t> b) { fireReceive(b); };
    ev.say = [this](const std::string& who, const std::string& reason) { sayOnce(who, reason); };
    ev.clearSaid = [this] { return clearSaid(); };
    conn_ = std::make_unique<detail::NtripSourceConn>(Who(), s_.Address, std::move(proto),
                                                      std::move(ev), 0);
    return conn_->Start();
}

void CommNtripSvrV2::Stop() {
    if (conn_) conn_->Stop();
}

int CommNtripSvrV2::Send(std::span<const uint8_t> data) {
    const int n = conn_ ? conn_->Send(data) : -1;
    if (n < 0) return refuseSend(utils::Errorf("%s not started: nothing is sent", Who()));
    return n;
}

}  // namespace gnssio
