#include "gnssio/describe.hpp"

#include <chrono>

#include "gnssio/internal.hpp"
#include "gnssio/lines.hpp"
#include "gnssio/registry.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/strings.hpp"

namespace gnssio {

namespace {

using OJson = nlohmann::ordered_json;

std::string secret(const std::string& s) { return s.empty() ? "" : "***"; }
std::string dur(std::chrono::nanoseconds d) { return utils::DurationString(d); }

OJson nmea(const gis::NMEA& n, bool parsed) {
    OJson j;
    j["parsed"] = parsed;
    j["checksum_ok"] = n.IsOK;
    j["sentence"] = parsed ? n.Encode() : "";
    return j;
}

void describeNtripConf(OJson& j, const NtripClientConf& c) {
    OJson o;
    o["useragent"] = c.UserAgent;
    o["rand"] = c.Rand;
    o["rand-sec"] = c.RandSec;
    o["start"] = dur(c.Start);
    o["end"] = dur(c.End);
    o["online-m"] = c.OnlineMinutes;
    o["offline-m"] = c.OfflineMinutes;
    o["timesections"] = c.TimeSectionsText;
    o["timesections_parsed"] = c.TimeSections.String();
    o["gen-path"] = c.GenPath;
    o["gen-speed"] = c.GenSpeed;
    o["own_connect_permission"] = c.OwnConnectPermission;
    j["conf"] = std::move(o);
}

}  // namespace

OJson DescribeComm(const std::shared_ptr<I_Comm>& line) {
    OJson j;
    const auto* base = dynamic_cast<const CommLine*>(line.get());
    if (base == nullptr) {
        j["kind"] = line ? "unknown" : "none";
        return j;
    }
    j["kind"] = base->Kind();
    j["scheme"] = base->Scheme();
    if (const auto* tc = dynamic_cast<const CommTcpClient*>(base)) {
        const auto& s = tc->GetSettings();
        j["object_id"] = s.ObjectId;
        j["address"] = s.Address;
        j["gga_template"] = s.GGATemplate;
        j["gga"] = nmea(s.GGA, s.GGAParsed);
        j["reconnect_interval"] = dur(s.ReconnectInterval);
        j["queue_send"] = s.QueueSend;
        j["send_queue_size"] = s.SendQueueSize;
        j["timeout"] = dur(s.TimeOut);
        j["recv_block_size"] = s.RecvBlockSize;
    } else if (const auto* ts = dynamic_cast<const CommTcpSvr*>(base)) {
        const auto& s = ts->GetSettings();
        j["object_id"] = s.ObjectId;
        j["id"] = s.Id;
        j["listen_address"] = s.ListenAddress;
        j["max_clients"] = s.MaxClients;
        j["kick_seconds"] = s.KickSeconds;
        j["queued"] = s.Queued;
        j["monitors"] = {ts->IoMonitorId(), ts->SizeMonitorId()};
    } else if (const auto* se = dynamic_cast<const CommSerial*>(base)) {
        j["device"] = se->GetSettings().Device;
        j["baud_rate"] = se->GetSettings().BaudRate;
    } else if (const auto* ns = dynamic_cast<const CommNtripSvr*>(base)) {
        const auto& s = ns->GetSettings();
        j["object_id"] = s.ObjectId;
        j["authorization"] = secret(s.Authorization);
        j["address"] = s.Address;
        j["mount_point"] = s.MountPoint;
        j["recv_timeout_secs"] = s.RecvTimeOutSecs;
        j["timeout"] = dur(s.TimeOut);
        j["recv_block_size"] = s.RecvBlockSize;
    } else if (const auto* n2 = dynamic_cast<const CommNtripSvrV2*>(base)) {
        const auto& s = n2->GetSettings();
        j["object_id"] = s.ObjectId;
        j["user"] = s.User;
        j["password"] = secret(s.Password);
        j["authorization"] = "***";
        j["address"] = s.Address;
        j["mount_point"] = s.MountPoint;
        j["recv_block_size"] = s.RecvBlockSize;
    } else if (const auto* nc = dynamic_cast<const CommNtripClient*>(base)) {
        const auto& s = nc->GetSettings();
        j["object_id"] = s.ObjectId;
        j["user"] = s.User;
        j["password"] = secret(s.Pass);
        j["address"] = s.Address;
        j["mount_point"] = s.MountPoint;
        j["position"] = s.Position;
        j["position_kind"] = s.PosKind == CommNtripClient::PositionKind::None  ? "none"
                             : s.PosKind == CommNtripClient::PositionKind::GGA ? "gga"
                                                                               : "lnglat";
        if (s.PosKind != CommNtripClient::PositionKind::None) {
            j["gga"] = nmea(s.GGA, s.GGAParsed);
            j["origin"] = {{"lng", s.OriginLng}, {"lat", s.OriginLat}, {"height", s.OriginHeight}};
        }
        j["trim_ntrip_shake"] = s.TrimNtripShake;
        j["conf_text"] = s.ConfText;
        if (s.Conf.Given) describeNtripConf(j, s.Conf);
    } else if (const auto* fw = dynamic_cast<const CommRawFileWriter*>(base)) {
        const auto& s = fw->GetSettings();
        j["utc"] = s.IsUTC;
        j["file_template"] = s.FileTemplate;
        j["bufsize"] = s.BufSize;
        if (!s.ConfText.empty()) j["conf_text"] = s.ConfText;
    } else if (const auto* tk = dynamic_cast<const CommTaskSender*>(base)) {
        const auto& s = tk->GetSettings();
        j["interval_ms"] = s.IntervalMs;
        j["payload_hex"] = s.PayloadHex;
        j["payload"] = utils::BufToHexStr(s.Payload, 0, "");
        j["payload_size"] = s.Payload.size();
        j["inner"] = DescribeComm(tk->Inner());
    } else if (const auto* rs = dynamic_cast<const CommRSALayer*>(base)) {
        const auto& s = rs->GetSettings();
        j["key"] = rs->PrivateKey() ? secret(s.KeyText) : s.KeyText;
        j["key_bits"] = s.KeyBits;
        j["flag"] = s.Flag;
        j["inner"] = DescribeComm(rs->Inner());
    } else if (const auto* ng = dynamic_cast<const CommNMEAGetter*>(base)) {
        j["pack_size"] = ng->Packer().GetMaxSize();
        j["inner"] = DescribeComm(ng->Inner());
    } else if (const auto* mc = dynamic_cast<const CommMultiChannel*>(base)) {
        const auto& s = mc->GetSettings();
        j["caption"] = s.Caption;
        OJson list = OJson::array();
        for (const auto& ch : s.Channels) {
            OJson c;
            c["sn"] = ch.Sn;
            c["caption"] = ch.Caption;
            c["filterfirstrecv"] = ch.FilterFirstRecv;
            c["cmdline"] = ShowCmdLine(ch.CmdLine);
            c["cmdconf"] = ch.CmdConf;
            c["line"] = DescribeComm(ch.Line);
            list.push_back(std::move(c));
        }
        j["channels"] = std::move(list);
    }
    return j;
}

utils::Result<std::string> CheckCommandLine(const std::string& cmd, const std::string& conf) {
    auto r = CreateCommFromCmdLineAndConf(cmd, conf);
    if (r.err) return {"", std::move(r.err)};
    return {DescribeComm(r.value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            {}};
}

}  // namespace gnssio
