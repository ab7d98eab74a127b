// The grammar of the sixteen schemes. Each parser gets the whole command (its scheme included)
// and gives a line, an error in the users' words, or an empty line (CreateCommFromCmdLine then
// answers "创建(%s)I_COMM失败").
#include "gnssio/schemes.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "dnet/async_tcp_client_ex.hpp"
#include "ntrip/base64.hpp"
#include "ntrip/ntrip_source.hpp"
#include "gnssio/internal.hpp"
#include "gnssio/lines.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/text/split.hpp"
#include "utils/text/strings.hpp"

namespace gnssio::detail {

using utils::SplitN;

namespace {

using Parsed = utils::Result<std::any>;

Parsed made(std::shared_ptr<I_Comm> line) { return {std::any(std::move(line)), {}}; }
// The parser refused the command without words of its own.
Parsed rejected() { return {std::any(std::shared_ptr<I_Comm>()), {}}; }
Parsed failed(utils::Error err) { return {std::any(), std::move(err)}; }

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Go's strconv.ParseInt(s, 10, bits) as the schemes read numbers: the value, saturated on a
// range error, 0 on a syntax error.
int64_t parseIntSat(std::string_view s, int bits, utils::NumError* err = nullptr) {
    int64_t v = 0;
    const auto e = utils::ParseInt(s, 10, bits, &v);
    if (err != nullptr) *err = e;
    return e == utils::NumError::Syntax ? 0 : v;
}

std::string strconvErr(std::string_view s, utils::NumError e) {
    return utils::Sprintf("strconv.ParseInt: parsing %q: %s", s,
                          e == utils::NumError::Range ? "value out of range" : "invalid syntax");
}

bool isTrueText(std::string_view s) {
    return s == "true" || s == "TRUE" || s == "1" || s == "YES" || s == "yes" || s == "是";
}

// An inner line of a layer: the inner command's own error is passed on.
utils::Result<std::shared_ptr<I_Comm>> innerLine(std::string_view cmd) {
    return CreateCommFromCmdLine(std::string(cmd));
}

// ---- tcp:// ----
Parsed parseTcp(const std::string& cmd) {
    if (cmd.size() <= 8 || !startsWith(cmd, "tcp://")) {
        return failed(utils::Errorf("创建TcpClient失败: 命令参数(%s)非法", ShowCmdLine(cmd)));
    }
    const auto parts = SplitN(std::string_view(cmd).substr(6), "/", 2);
    CommTcpClient::Settings s;
    s.ObjectId = dnet::NextConnObjectId();
    s.Address = std::string(parts[0]);
    if (parts.size() > 1 && !parts[1].empty()) {
        s.GGATemplate = std::string(parts[1]);
        s.GGAParsed = s.GGA.ParseText(s.GGATemplate) == 0;
    }
    return made(std::make_shared<CommTcpClient>("tcp://", std::move(s)));
}

CreateFunc tcpCreateFunc() {
    return [](std::span<const std::any> values) -> Parsed {
        if (values.empty()) return failed(utils::Error("至少要传入一个参数"));
        const auto* cmd = std::any_cast<std::string>(&values[0]);
        if (cmd == nullptr) return failed(utils::Error("命令参数非法"));
        if (cmd->empty()) return failed(utils::Error("创建TcpClient失败: 命令参数为空"));
        return parseTcp(*cmd);
    };
}

// ---- tcpsvr:// and tcpsvr2:// ----
TCreateCommFromCmdLineFunc tcpSvrParser(std::string scheme, bool always_queued) {
    return [scheme = std::move(scheme), always_queued](const std::string& cmd) -> Parsed {
        if (!startsWith(cmd, scheme)) return rejected();
        const auto parts = SplitN(std::string_view(cmd).substr(scheme.size()), "/", 2);
        CommTcpSvr::Settings s;
        s.ObjectId = dnet::NextConnObjectId();
        s.ListenAddress = std::string(parts[0]);
        s.Id = s.ListenAddress;
        if (parts.size() > 1) {
            const auto opts = SplitN(parts[1], "/", 0);
            s.MaxClients = static_cast<int8_t>(parseIntSat(opts[0], 8));
            if (opts.size() > 1) s.KickSeconds = static_cast<int8_t>(parseIntSat(opts[1], 8));
            if (!always_queued && opts.size() > 2) s.Queued = isTrueText(opts[2]);
        }
        if (always_queued) s.Queued = true;
        return made(std::make_shared<CommTcpSvr>(scheme, std::move(s)));
    };
}

// ---- com:// ----
Parsed parseCom(const std::string& cmd) {
    if (cmd.size() <= 5 || !startsWith(cmd, "com://")) return rejected();
    const std::string_view rest = std::string_view(cmd).substr(6);
    CommSerial::Settings s;
    const auto colon = rest.find(':');
    s.Device = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
        const std::string_view after = rest.substr(colon + 1);
        const std::string_view baud = after.substr(0, after.find('/'));
        utils::NumError e{};
        const int64_t v = parseIntSat(baud, 32, &e);
        if (e != utils::NumError::None) {
            utils::GlobalLogger()->Errf("str to int erro:%v", strconvErr(baud, e));
        } else {
            s.BaudRate = static_cast<int>(v);
        }
    }
    return made(std::make_shared<CommSerial>("com://", std::move(s)));
}

// ---- ntripsvr:// ----
Parsed parseNtripSvr(const std::string& cmd) {
    if (cmd.size() <= 10 || !startsWith(cmd, "ntripsvr://")) return rejected();
    const auto auth = SplitN(std::string_view(cmd).substr(11), "@", 2);
    if (auth.size() != 2) return rejected();
    const auto parts = SplitN(auth[1], "/", 3);
    if (parts.size() < 2) return rejected();
    CommNtripSvr::Settings s;
    s.ObjectId = dnet::NextConnObjectId();
    s.Authorization = std::string(auth[0]);
    s.Address = std::string(parts[0]);
    s.MountPoint = std::string(parts[1]);
    if (parts.size() > 2) s.RecvTimeOutSecs = utils::StrToIntDef(parts[2], 0);
    return made(std::make_shared<CommNtripSvr>("ntripsvr://", std::move(s)));
}

// ---- ntrip2svr:// ----
Parsed parseNtrip2Svr(const std::string& cmd) {
    if (cmd.size() <= 11 || !startsWith(cmd, "ntrip2svr://")) return rejected();
    std::string_view rest = std::string_view(cmd).substr(12);
    CommNtripSvrV2::Settings s;
    const auto at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view cred = rest.substr(0, at);
        const auto colon = cred.find(':');
        s.User = std::string(cred.substr(0, colon));
        if (colon != std::string_view::npos) s.Password = std::string(cred.substr(colon + 1));
        rest.remove_prefix(at + 1);
    }
    const auto parts = SplitN(rest, "/", 0);
    if (parts.size() != 2) return rejected();
    s.ObjectId = dnet::NextConnObjectId();
    s.Address = std::string(parts[0]);
    s.MountPoint = std::string(parts[1]);
    s.Authorization = gnss::Base64Encode(s.User + ":" + s.Password);
    return made(std::make_shared<CommNtripSvrV2>("ntrip2svr://", std::move(s)));
}

// ---- ntripclt:// and ntripcltex:// ----
constexpr std::string_view kBuiltinGGA =
    "$GNGGA,010918.00,3025.36715396,N,11427.95302424,E,2,12,0.9,28.743,M,-13.869,M,85.0,0129*71";

bool readLngLat(std::string_view pos, double* lng, double* lat) {
    const auto xy = SplitN(pos, ",", 0);
    if (xy.size() != 2) return false;
    return utils::ParseFloat(xy[0], lng) == utils::NumError::None &&
           utils::ParseFloat(xy[1], lat) == utils::NumError::None && std::isfinite(*lng) &&
           std::isfinite(*lat);
}

double heightOf(const gis::NMEA& n) {
    double h = 0;
    if (utils::ParseFloat(n.Height, &h) != utils::NumError::None || !std::isfinite(h)) return 0;
    return h;
}

TCreateCommFromCmdLineFunc ntripCltParser(std::string scheme, bool ex) {
    return [scheme = std::move(scheme), ex](const std::string& cmd) -> Parsed {
        if (!startsWith(cmd, scheme)) return rejected();
        const std::string_view rest = std::string_view(cmd).substr(scheme.size());
        const auto parts = SplitN(rest, "/", 4);
        if (parts.size() < 2) {
            if (ex) return failed(utils::Errorf("非法的命令行参数(%s)", ShowCmdLine(cmd)));
            return rejected();
        }
        // The source string's own reader gives the credentials, address, mount point and the
        // unescaped configuration exactly as the live program reads them.
        const auto src = gnss::ParseNtripClientConnectString("ntripclt://" + std::string(rest));
        CommNtripClient::Settings s;
        s.ObjectId = dnet::NextConnObjectId();
        s.User = src.User;
        s.Pass = src.Pass;
        s.Address = src.Addr;
        s.MountPoint = src.MountPoint;
        s.TrimNtripShake = ex ? 1 : 0;
        const std::string who = CommNtripClient::StringOf(s);
        if (parts.size() > 2 && !parts[2].empty()) {
            s.Position = std::string(parts[2]);
            double lng = 0, lat = 0;
            if (readLngLat(s.Position, &lng, &lat) && std::fabs(lng) <= 180 &&
                std::fabs(lat) <= 90) {
                s.PosKind = CommNtripClient::PositionKind::LngLat;
                s.GGA.ParseText(kBuiltinGGA);
                s.GGA.SetLng(lng);
                s.GGA.SetLat(lat);
                s.GGA.UpdateUTCTime();
                s.GGAParsed = true;
                utils::GlobalLogger()->Infof("[%s]经纬度转换GGA:%s", who, s.GGA.Encode());
            } else {
                s.PosKind = CommNtripClient::PositionKind::GGA;
                s.GGAParsed = s.GGA.ParseText(s.Position) == 0;
                if (!s.GGAParsed) {
                    utils::GlobalLogger()->Warnf("[%s]位置(%s)既不是GGA语句也不是经纬度", who,
                                                 s.Position);
                }
            }
            s.OriginLng = s.GGA.GetLng();
            s.OriginLat = s.GGA.GetLat();
            s.OriginHeight = heightOf(s.GGA);
        }
        if (parts.size() > 3) {
            auto conf = utils::UnescapeEx(parts[3], 3);
            if (conf.err) {
                utils::GlobalLogger()->Warnf("[%s]配置无法解码, 已忽略:%s", who,
                                             conf.err.Message());
            } else {
                s.ConfText = std::move(conf.value);
                ReadNtripClientConf(s.ConfText, who, &s.Conf);
            }
        }
        return made(std::make_shared<CommNtripClient>(scheme, std::move(s)));
    };
}

// ---- filew://, fileREW://, filewEx:// ----
template <class Line>
TCreateCommFromCmdLineFunc fileParser(std::string scheme) {
    return [scheme = std::move(scheme)](const std::string& cmd) -> Parsed {
        if (cmd.size() <= scheme.size() || !startsWith(cmd, scheme)) return rejected();
        const auto parts = SplitN(std::string_view(cmd).substr(scheme.size()), "/", 2);
        if (parts.size() < 2) return rejected();
        CommRawFileWriter::Settings s;
        s.IsUTC = utils::StrToIntDef(parts[0], 1) == 1;
        s.FileTemplate = std::string(parts[1]);
        return made(std::make_shared<Line>(scheme, std::move(s)));
    };
}

Parsed parseFileWEx(const std::string& cmd) {
    constexpr std::string_view kScheme = "filewEx://";
    if (cmd.size() <= kScheme.size() || !startsWith(cmd, kScheme)) return rejected();
    const auto parts = SplitN(std::string_view(cmd).substr(kScheme.size()), "/", 2);
    if (parts.size() < 2) return rejected();
    CommRawFileWriter::Settings s;
    s.IsUTC = false;
    s.FileTemplate = std::string(parts[1]);
    auto conf = utils::UnescapeEx(parts[0], 3);
    auto j = conf.err ? utils::Result<nlohmann::json>{{}, conf.err} : ParseJsonBounded(conf.value);
    if (!j.err && j.value.is_object()) {
        s.ConfText = conf.value;
        const auto& o = j.value;
        if (auto it = o.find("isutc"); it != o.end() && it->is_number()) {
            s.IsUTC = it->get<double>() == 1;
        }
        if (auto it = o.find("bufsize"); it != o.end() && it->is_number()) {
            const double v = it->get<double>();
            s.BufSize = v > 0 && v < (1 << 30) ? static_cast<int>(v) : 0;
        }
    } else if (!parts[0].empty()) {
        // Ignored as the grammar says, but not silently.
        utils::GlobalLogger()->Warnf("配置是非法的JSON:%s",
                                     conf.err ? std::string(parts[0]) : conf.value);
    }
    return made(std::make_shared<CommRawFileWriter>(std::string(kScheme), std::move(s)));
}

// ---- tasksender:// ----
Parsed parseTaskSender(const std::string& cmd) {
    constexpr std::string_view kScheme = "tasksender://";
    if (!startsWith(cmd, kScheme)) return rejected();
    const auto parts = SplitN(std::string_view(cmd).substr(kScheme.size()), "/", 3);
    if (parts.size() < 3) return rejected();
    CommTaskSender::Settings s;
    s.IntervalMs = utils::StrToIntDef(parts[0], 1000);
    const std::string_view payload = parts[1];
    if (startsWith(payload, "hex:")) {
        s.PayloadHex = true;
        const std::string_view hex = payload.substr(4);
        auto isHex = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        };
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            if (!isHex(hex[i]) || !isHex(hex[i + 1])) break;
            s.Payload.push_back(static_cast<uint8_t>(utils::HexToInt(hex.substr(i, 2)) & 0xFF));
        }
        if (s.Payload.size() * 2 != hex.size()) {
            return failed(utils::Errorf("tasksender:hex载荷非法:%s", hex));
        }
    } else {
        auto un = utils::UnescapeEx(payload, 3);
        const std::string text = un.err ? std::string(payload) : std::move(un.value);
        s.Payload.assign(text.begin(), text.end());
        utils::GlobalLogger()->Infof("tasksender:[%s]", text);
    }
    auto inner = innerLine(parts[2]);
    if (inner.err) return failed(std::move(inner.err));
    return made(std::make_shared<CommTaskSender>(std::string(kScheme), std::move(s),
                                                 std::move(inner.value)));
}

// ---- rsa-en-pub:// and rsa-de-pri:// ----
template <class Layer>
CreateFunc rsaCreateFunc(std::string scheme, bool private_key) {
    return [scheme = std::move(scheme), private_key](std::span<const std::any> values) -> Parsed {
        const auto* cmd = values.empty() ? nullptr : std::any_cast<std::string>(&values[0]);
        if (cmd != nullptr && cmd->empty()) return failed(utils::Error("命令参数非法"));
        if (cmd == nullptr) {
            // Without a command: a bare layer, as callers that fill it themselves expect.
            return made(std::make_shared<Layer>(scheme, CommRSALayer::Settings{}, nullptr));
        }
        if (!startsWith(*cmd, scheme)) return rejected();
        const std::string_view rest = std::string_view(*cmd).substr(scheme.size());
        if (rest.empty()) return failed(utils::Error("缺少配置参数"));
        const auto parts = SplitN(rest, "/", 3);
        if (parts.size() < 3) return failed(utils::Errorf("缺少配置参数(%s)", ShowCmdLine(*cmd)));
        auto inner = innerLine(parts[2]);
        if (inner.err) {
            if (inner.err.Message() == kNestingErr) return failed(std::move(inner.err));
            return failed(utils::Errorf("缺少INNERCOMM(%s)", ShowCmdLine(parts[2])));
        }
        CommRSALayer::Settings s;
        s.KeyText = std::string(parts[0]);
        const std::string shownKey = private_key ? "***" : ShowCmdLine(s.KeyText);
        auto un = utils::UnescapeEx(parts[0], 3);
        if (un.err) return failed(utils::Errorf("rsa(%s) key异常:%s", shownKey, un.err.Message()));
        auto der = Base64Decode(un.value);
        if (der.err) {
            return failed(utils::Errorf("rsa(%s) key异常:%s", shownKey, der.err.Message()));
        }
        auto key = LoadRsaKey(
            std::string_view(reinterpret_cast<const char*>(der.value.data()), der.value.size()),
            private_key);
        if (key.err)
            return failed(utils::Errorf("rsa(%s) key异常:%s", shownKey, key.err.Message()));
        s.Key = std::move(key.value);
        s.KeyBits = EvpPkeyBits(s.Key);
        s.Flag = utils::StrToIntDef(parts[1], 0);
        return made(std::make_shared<Layer>(scheme, std::move(s), std::move(inner.value)));
    };
}

// ---- nmeagetter:// ----
Parsed parseNmeaGetter(const std::string& cmd) {
    constexpr std::string_view kScheme = "nmeagetter://";
    if (!startsWith(cmd, kScheme) || cmd.size() == kScheme.size()) return rejected();
    auto inner = innerLine(std::string_view(cmd).substr(kScheme.size()));
    if (inner.err) return failed(std::move(inner.err));
    return made(std::make_shared<CommNMEAGetter>(std::string(kScheme), std::move(inner.value)));
}

// ---- multichannel:// ----
Parsed parseMultiChannel(const std::string& cmd) {
    constexpr std::string_view kScheme = "multichannel://";
    if (!startsWith(cmd, kScheme)) return rejected();
    const std::string_view rest = std::string_view(cmd).substr(kScheme.size());
    auto j = rest.empty() ? utils::Result<nlohmann::json>{{}, utils::Error("empty")}
                          : ParseJsonBounded(rest);
    if (j.err || !j.value.is_object()) {
        return failed(utils::Errorf("非法的[multichannel]配置:%s", ShowCmdLine(rest)));
    }
    const auto& conf = j.value;
    const auto list = conf.find("list");
    if (list == conf.end() || !list->is_array()) {
        return failed(
            utils::Errorf("multichannel:配置非法, 缺少channel(list):%s", ShowCmdLine(rest)));
    }
    CommMultiChannel::Settings s;
    if (auto c = conf.find("caption"); c != conf.end() && c->is_string()) {
        s.Caption = c->get<std::string>();
    }
    int idx = 0;
    for (const auto& item : *list) {
        const int i = idx++;
        CommMultiChannel::Channel ch;
        ch.Sn = i;
        ch.Caption = utils::Sprintf("%.2d", i);
        utils::Error err;
        if (!item.is_object()) {
            err = utils::Error("channel不是JSON对象");
        } else {
            auto text = [&item](const char* key, std::string* out) {
                if (auto it = item.find(key); it != item.end() && it->is_string()) {
                    *out = it->get<std::string>();
                }
            };
            auto number = [&item](const char* key, int* out) {
                if (auto it = item.find(key); it != item.end() && it->is_number()) {
                    const double v = it->get<double>();
                    if (v >= INT32_MIN && v <= INT32_MAX) *out = static_cast<int>(v);
                }
            };
            text("cmdline", &ch.CmdLine);
            text("cmdconf", &ch.CmdConf);
            text("caption", &ch.Caption);
            number("sn", &ch.Sn);
            number("filterfirstrecv", &ch.FilterFirstRecv);
            auto line = CreateCommFromCmdLineAndConf(ch.CmdLine, ch.CmdConf);
            err = std::move(line.err);
            ch.Line = std::move(line.value);
        }
        if (err) {
            utils::GlobalLogger()->Warnf("channel配置[%s]非法:%s", ShowCmdLine(DumpJson(item)),
                                         err.Message());
            continue;
        }
        utils::GlobalLogger()->Infof("添加Channel[%d][%s]", ch.Sn, ch.Caption);
        s.Channels.push_back(std::move(ch));
    }
    return made(std::make_shared<CommMultiChannel>(std::string(kScheme), std::move(s)));
}

}  // namespace

void RegisterCommSchemes(CreateFactory& f) {
    f.RegisterCreate("tcp://", tcpCreateFunc());
    f.RegisterCreate("tcpsvr://", MakeCreateCommLineFunc(tcpSvrParser("tcpsvr://", false)));
    f.RegisterCreate("tcpsvr2://", MakeCreateCommLineFunc(tcpSvrParser("tcpsvr2://", true)));
    f.RegisterCreate("com://", MakeCreateCommLineFunc(parseCom));
    f.RegisterCreate("ntripsvr://", MakeCreateCommLineFunc(parseNtripSvr));
    f.RegisterCreate("ntrip2svr://", MakeCreateCommLineFunc(parseNtrip2Svr));
    f.RegisterCreate("ntripclt://", MakeCreateCommLineFunc(ntripCltParser("ntripclt://", false)));
    f.RegisterCreate("ntripcltex://",
                     MakeCreateCommLineFunc(ntripCltParser("ntripcltex://", true)));
    f.RegisterCreate("filew://", MakeCreateCommLineFunc(fileParser<CommRawFileWriter>("filew://")));
    f.RegisterCreate("filewEx://", MakeCreateCommLineFunc(parseFileWEx));
    f.RegisterCreate("fileREW://",
                     MakeCreateCommLineFunc(fileParser<CommRawFileReWriter>("fileREW://")));
    f.RegisterCreate("tasksender://", MakeCreateCommLineFunc(parseTaskSender));
    f.RegisterCreate("rsa-en-pub://", rsaCreateFunc<CommRSAEncrptPublic>("rsa-en-pub://", false));
    f.RegisterCreate("rsa-de-pri://", rsaCreateFunc<CommRSADecrptPrivate>("rsa-de-pri://", true));
    f.RegisterCreate("nmeagetter://", MakeCreateCommLineFunc(parseNmeaGetter));
    f.RegisterCreate("multichannel://", MakeCreateCommLineFunc(parseMultiChannel));
}

}  // namespace gnssio::detail
