// The "ntripclt://" configuration and the generated track it names.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "gis/geodesy.hpp"
#include "gnssio/internal.hpp"
#include "gnssio/lines.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/text/time.hpp"
#include "utils/text/time_util.hpp"

namespace gnssio {

namespace detail {

namespace {

constexpr long kHttpTimeoutSecs = 10;
constexpr size_t kHttpMaxBytes = 1 << 20;
constexpr size_t kFileMaxBytes = 16 << 20;

class ConfReader {
public:
    ConfReader(const nlohmann::json& o, const std::string& who) : o_(o), who_(who) {}

    bool Has(const char* key) const { return o_.contains(key); }

    // A whole number within [lo, hi]; anything else is reported and gives def.
    int Int(const char* key, int def, int lo, int hi) const {
        const auto it = o_.find(key);
        if (it == o_.end()) return def;
        if (it->is_number()) {
            const double v = it->get<double>();
            if (v == std::floor(v) && v >= lo && v <= hi) return static_cast<int>(v);
        }
        bad(key, *it, utils::Sprint(def));
        return def;
    }

    double Positive(const char* key, double def) const {
        const auto it = o_.find(key);
        if (it == o_.end()) return def;
        if (it->is_number()) {
            const double v = it->get<double>();
            if (std::isfinite(v) && v > 0) return v;
        }
        bad(key, *it, utils::Sprint(def));
        return def;
    }

    std::string Text(const char* key) const {
        const auto it = o_.find(key);
        if (it == o_.end()) return "";
        if (it->is_string()) return it->get<std::string>();
        bad(key, *it, "\"\"");
        return "";
    }

    // A text or a list of texts (joined by ",").
    std::string TextOrList(const char* key) const {
        const auto it = o_.find(key);
        if (it == o_.end() || !it->is_array()) return Text(key);
        std::string out;
        for (const auto& e : *it) {
            if (!e.is_string()) {
                bad(key, *it, "\"\"");
                return "";
            }
            if (!out.empty()) out += ',';
            out += e.get<std::string>();
        }
        return out;
    }

    std::chrono::nanoseconds Duration(const char* key) const {
        const std::string t = Text(key);
        if (t.empty()) return {};
        auto d = utils::ParseDurationStrict(t);
        if (d.err) {
            bad(key, o_[key], "0s");
            return {};
        }
        return d.value;
    }

private:
    void bad(const char* key, const nlohmann::json& v, const std::string& used) const {
        utils::GlobalLogger()->Warnf("[%s]配置项%s的值%s非法, 使用%s", who_, key, DumpJson(v),
                                     used);
    }

    const nlohmann::json& o_;
    const std::string& who_;
};

}  // namespace

void ReadNtripClientConf(std::string_view text, const std::string& who, NtripClientConf* conf) {
    if (text.size() < 2) return;
    auto j = ParseJsonBounded(text);
    if (j.err || !j.value.is_object()) {
        utils::GlobalLogger()->Warnf("配置是非法的JSON:%s", text);
        return;
    }
    conf->Given = true;
    const ConfReader r(j.value, who);
    conf->UserAgent = r.Text("useragent");
    conf->Rand = r.Int("rand", 0, INT32_MIN, INT32_MAX);
    conf->RandSec = conf->Rand > 0 ? r.Int("rand-sec", 600, 1, INT32_MAX) : 0;
    conf->Start = r.Duration("start");
    conf->End = r.Duration("end");
    conf->OnlineMinutes = r.Int("online-m", 0, INT32_MIN, INT32_MAX);
    conf->OfflineMinutes = r.Int("offline-m", 0, INT32_MIN, INT32_MAX);
    if (r.Has("online-m") || r.Has("offline-m")) {
        utils::GlobalLogger()->Infof("[%s]:online-m:%d, offline-m:%d", who, conf->OnlineMinutes,
                                     conf->OfflineMinutes);
    }
    if (conf->Start.count() <= 0) {
        std::string ts = r.Text("timesection");
        if (ts.empty()) ts = r.TextOrList("timesections");
        if (!ts.empty()) {
            conf->TimeSectionsText = ts;
            conf->TimeSections.Parse(ts);
            if (conf->RandSec > 0) {
                conf->TimeSections.AddRandSecForStart(conf->RandSec);
                conf->TimeSections.AddRandSecForEnd(conf->RandSec);
            }
            conf->HasTimeSections = conf->TimeSections.Count() > 0;
            utils::GlobalLogger()->Infof("[now:%v]设定多工作时间段:%s", utils::Time::Now(),
                                         conf->TimeSections.String());
            for (const auto& b : conf->TimeSections.UnreadableBounds()) {
                utils::GlobalLogger()->Warnf("[%s]时间段的界限(%s)不是时间, 视为不限", who, b);
            }
        }
    }
    conf->GenPath = r.Text("gen-path");
    conf->GenSpeed = r.Positive("gen-speed", 100);
    conf->OwnConnectPermission = conf->Start.count() > 0 || conf->HasTimeSections;
    conf->NtripVersion = r.Int("ntrip-version", 1, 1, 2);
    conf->Tls = r.Int("tls", 0, 0, 1) == 1;
    conf->TlsInsecure = r.Int("tls-insecure", 0, 0, 1) == 1;
    if (conf->TlsInsecure) {
        utils::GlobalLogger()->Warnf(
            "[%s]tls-insecure: the caster's certificate and name are not checked; anyone on the "
            "way can read the password and change the stream",
            who);
    }
}

namespace {

utils::Result<std::string> readFileCapped(const std::string& path, size_t max) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {"", utils::Error(std::strerror(errno))};
    std::string data;
    char buf[65536];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        data.append(buf, n);
        if (data.size() > max) {
            std::fclose(f);
            return {"", utils::Errorf("file larger than %d bytes", max)};
        }
        if (n < sizeof buf) break;
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) return {"", utils::Error(std::strerror(err))};
    return {std::move(data), {}};
}

}  // namespace

}  // namespace detail

utils::Result<std::shared_ptr<gis::GenPoint>> CommNtripClient::LoadGenPath() const {
    const std::string& path = s_.Conf.GenPath;
    auto log = utils::GlobalLogger();
    auto fail = [&log](utils::Error err) -> utils::Result<std::shared_ptr<gis::GenPoint>> {
        log->Warnf("%s", err.Message());
        return {nullptr, std::move(err)};
    };
    if (path.empty()) return {nullptr, utils::Errorf("[%s]没有配置gen-path", String())};
    std::string data;
    if (path.rfind("http", 0) == 0) {
        auto r = detail::HttpGet(path, detail::kHttpTimeoutSecs, detail::kHttpMaxBytes);
        if (r.err && r.value.bodyFailed) {
            return fail(utils::Errorf("gen-path Http(%s), 解析Body异常:%s", path, r.err.Message()));
        }
        if (r.err) {
            return fail(utils::Errorf("gen-path Http读取(%s)读取异常:%s", path, r.err.Message()));
        }
        data = std::move(r.value.body);
    } else {
        auto r = detail::readFileCapped(path, detail::kFileMaxBytes);
        if (r.err)
            return fail(utils::Errorf("gen-path文件(%s)读取异常: %s", path, r.err.Message()));
        data = std::move(r.value);
    }
    if (data.empty()) return fail(utils::Errorf("gen-path 未知的路径:%s, 读取失败", path));

    auto track = std::make_shared<gis::GenPoint>();
    const double speed = s_.Conf.GenSpeed;
    track->onCalcuTEvent = [speed](double x1, double y1, double x2, double y2) -> uint64_t {
        const double t = gis::CalcuDis(x1, y1, x2, y2) / speed * 60;
        if (!(t > 0)) return 0;
        if (t >= 1.8e19) return std::numeric_limits<uint64_t>::max();
        return static_cast<uint64_t>(t);
    };
    int bad = 0;
    std::string firstBad;
    const int n = track->AddFxiedPointFromParseText(data, [&](std::string_view line) {
        if (bad++ == 0) firstBad = std::string(line.substr(0, 80));
        return true;
    });
    if (n == 0) {
        return fail(utils::Errorf("gen-path 未知的路径:%s, 解析路径失败, 无法解析点", path));
    }
    if (bad > 0) {
        log->Warnf("gen-path(%s)有%d行不是点, 已跳过, 第一行:%s", path, bad, firstBad);
    }
    const uint64_t total = std::min<uint64_t>(track->MaxT(), 9'000'000'000ULL);
    log->Infof("gen-path 路径解析成功, 全程需要:%s",
               std::chrono::nanoseconds(std::chrono::seconds(static_cast<int64_t>(total))));
    return {std::move(track), {}};
}

}  // namespace gnssio
