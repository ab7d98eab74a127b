// "ntripsvr://": an NTRIP 1.0 source. The request is the one RTKLIB's str2str sends as an NTRIP
// server, which casters are known to take: "SOURCE <password> <mount>", "Source-Agent:" and an
// empty "STR:" line.
#include "gnssio/lines.hpp"
#include "gnssio/ntrip_source.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio {

CommNtripSvr::CommNtripSvr(std::string scheme, Settings s)
    : CommLine(std::move(scheme)), s_(std::move(s)) {}

CommNtripSvr::~CommNtripSvr() { Stop(); }

std::string CommNtripSvr::Request() const {
    return utils::Sprintf("SOURCE %s %s\r\nSource-Agent: NTRIP %s\r\nSTR: \r\n\r\n",
                          s_.Authorization, s_.MountPoint, detail::NtripAgent());
}

std::string CommNtripSvr::Who() const {
    return utils::Sprintf("[%s***@%s/%s]", Scheme(), s_.Address, s_.MountPoint);
}

utils::Error CommNtripSvr::Start() {
    // Made once and kept after a stop, so a Send racing a Stop never meets a freed connection.
    if (conn_) return conn_->Start();
    detail::NtripSourceConn::Proto proto;
    proto.request = Request();
    proto.replyEnd = "\r\n";
    proto.accepted = [](std::string_view reply) { return reply.starts_with("ICY 200 OK"); };
    detail::NtripSourceConn::Events ev;
    ev.connected = [this] { fireConnect(); };
    ev.disconnected = [this] { fireDisconnect(); };
    ev.received = [this](std::span<const uint8_t> b) { fireReceive(b); };
    ev.say = [this](const std::string& who, const std::string& reason) { sayOnce(who, reason); };
    ev.clearSaid = [this] { return clearSaid(); };
    conn_ = std::make_unique<detail::NtripSourceConn>(Who(), s_.Address, std::move(proto),
                                                      std::move(ev), s_.RecvTimeOutSecs);
    return conn_->Start();
}

void CommNtripSvr::Stop() {
    if (conn_) conn_->Stop();
}

int CommNtripSvr::Send(std::span<const uint8_t> data) {
    const int n = conn_ ? conn_->Send(data) : -1;
    if (n < 0) return refuseSend(utils::Errorf("%s not started: nothing is sent", Who()));
    return n;
}

}  // namespace gnssio
