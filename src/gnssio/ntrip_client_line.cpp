// The working of "ntripclt://" and "ntripcltex://": one thread per started line that connects
// when the configuration lets it, logs in (NTRIP 1 or 2, plain or TLS), hands the stream's body
// to the listeners, sends the position every 5 s and reconnects after any failure. Each failure
// is said once, in words, until the line works again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "ntrip/ntrip_client.hpp"
#include "gnssio/lines.hpp"
#include "gnssio/net_stream.hpp"
#include "gnssio/ntrip_http.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/text/process.hpp"

namespace gnssio {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kDialTimeout = seconds(10);
constexpr auto kGgaInterval = seconds(5);
// A caster that sends nothing for this long is dropped and asked again.
constexpr auto kRecvTimeout = seconds(60);
constexpr auto kFirstRetry = seconds(1);
constexpr auto kMaxRetry = seconds(30);
constexpr size_t kRecvBlock = 16 * 1024;

}  // namespace

class CommNtripClient::Runner {
public:
    Runner(CommNtripClient& line, std::shared_ptr<gis::GenPoint> track)
        : line_(line), s_(line.GetSettings()), track_(std::move(track)) {
        const auto& ua = s_.Conf.UserAgent;
        if (!ua.empty()) {
            userAgent_ = ua;
        } else {
            const auto all = gnss::NtripUserAgents();
            userAgent_ = std::string(
                all[static_cast<size_t>(utils::GlobalRand::Intn(static_cast<int>(all.size())))]);
        }
    }

    void Run() {
        started_ = Clock::now();
        auto retry = std::chrono::nanoseconds(kFirstRetry);
        while (!stop_.Stopped()) {
            std::string why;
            const bool permanent = blocked(&why);
            if (!why.empty()) {
                say(why);
                if (permanent) {
                    stop_.WaitFor(std::chrono::hours(24 * 365));
                    break;
                }
                stop_.WaitFor(seconds(1));
                continue;
            }
            const bool worked = session();
            if (stop_.Stopped()) break;
            retry = worked ? std::chrono::nanoseconds(kFirstRetry)
                           : std::min<std::chrono::nanoseconds>(retry * 2, kMaxRetry);
            stop_.WaitFor(retry);
        }
    }

    void RequestStop() { stop_.Stop(); }

    int Send(std::span<const uint8_t> data) {
        std::shared_ptr<NetStream> s;
        {
            std::lock_guard lk(mu_);
            s = conn_;
        }
        if (!s) {
            line_.setLastErr(utils::Errorf("[%s]not connected", line_.String()));
            return -1;
        }
        const auto err = s->Write(data);
        if (err) {
            line_.setLastErr(utils::Errorf("[%s]send failed: %s", line_.String(), err.Message()));
            return -1;
        }
        return static_cast<int>(data.size());
    }

private:
    // Why the line may not connect now ("" when it may); true when it never will again.
    bool blocked(std::string* why) {
        const auto& c = s_.Conf;
        const auto elapsed = Clock::now() - started_;
        if (c.Start.count() > 0 && elapsed < c.Start) {
            *why = utils::Sprintf("waits for the start of its working window (%s after start)",
                                  c.Start);
            return false;
        }
        if (c.End.count() > 0 && elapsed >= c.End) {
            *why = utils::Sprintf("its working window ended (%s after start); no more connects",
                                  c.End);
            return true;
        }
        if (c.HasTimeSections && c.TimeSections.IsNowIn().empty()) {
            *why =
                utils::Sprintf("outside its time sections (%s); waiting", c.TimeSections.String());
            return false;
        }
        if (offlinePhase(elapsed)) {
            *why = utils::Sprintf("offline for %d minutes after %d minutes online",
                                  c.OfflineMinutes, c.OnlineMinutes);
            return false;
        }
        return false;
    }

    // Online and offline minutes take turns from the line's start.
    bool offlinePhase(std::chrono::nanoseconds elapsed) const {
        const auto& c = s_.Conf;
        if (c.OnlineMinutes <= 0 || c.OfflineMinutes <= 0) return false;
        const auto on = std::chrono::minutes(c.OnlineMinutes);
        const auto cycle = on + std::chrono::minutes(c.OfflineMinutes);
        return elapsed % cycle >= on;
    }

    // Said once: the same text again is not repeated until something else was said.
    void say(const std::string& what, bool warn = true) {
        if (what == said_) return;
        said_ = what;
        if (warn) {
            utils::GlobalLogger()->Warnf("[%s]%s", line_.String(), what);
        } else {
            utils::GlobalLogger()->Infof("[%s]%s", line_.String(), what);
        }
    }

    std::string gga() {
        if (s_.PosKind == PositionKind::None || !s_.GGAParsed) return "";
        gis::NMEA n = s_.GGA;
        if (track_) {
            double lng = 0, lat = 0;
            const auto t = std::chrono::duration_cast<seconds>(Clock::now() - started_).count();
            if (track_->PosAt(static_cast<uint64_t>(t), &lng, &lat)) {
                n.SetLng(lng);
                n.SetLat(lat);
            }
        }
        n.UpdateUTCTime();
        return n.Encode() + "\r\n";
    }

    // One connection: true when it delivered data (the next retry starts short again).
    bool session() {
        const bool tls = s_.Conf.Tls;
        auto d = NetStream::Dial(s_.Address, {tls, s_.Conf.TlsInsecure}, stop_, kDialTimeout);
        if (d.err) {
            if (d.err.Message() != "stopped") {
                say(utils::Sprintf("cannot connect to %s: %s; retrying", s_.Address,
                                   d.err.Message()));
            }
            return false;
        }
        std::shared_ptr<NetStream> conn = std::move(d.value);
        NtripRequestParams p;
        p.version = s_.Conf.NtripVersion;
        p.host = s_.Address;
        p.mount = s_.MountPoint;
        p.user = s_.User;
        p.pass = s_.Pass;
        p.user_agent = userAgent_;
        const std::string req = BuildNtripRequest(p);
        if (auto err = conn->Write({reinterpret_cast<const uint8_t*>(req.data()), req.size()})) {
            say(utils::Sprintf("cannot send the request to %s: %s; retrying", s_.Address,
                               err.Message()));
            return false;
        }
        utils::GlobalLogger()->Debugf("[%s]request:\n%s", line_.String(), HideAuthorization(req));

        std::string head;
        std::vector<uint8_t> buf(kRecvBlock);
        NtripReplyHead h;
        while (h.state == NtripReplyHead::State::NeedMore) {
            auto r = conn->Read(buf, kRecvTimeout);
            if (r.err || r.value == 0) {
                if (r.err && r.err.Message() == "stopped") return false;
                if (r.err && r.err.Message() == "timed out") {
                    say(utils::Sprintf("%s did not answer the request within %s; retrying",
                                       s_.Address, std::chrono::nanoseconds(kRecvTimeout)));
                } else {
                    say(utils::Sprintf("%s closed the connection before answering%s; retrying",
                                       s_.Address, r.err ? ": " + r.err.Message() : ""));
                }
                return false;
            }
            head.append(reinterpret_cast<const char*>(buf.data()), r.value);
            h = ParseNtripReplyHead(head, s_.MountPoint);
        }
        if (h.state == NtripReplyHead::State::Refused) {
            say(h.err.Message() + "; retrying");
            return false;
        }
        // What follows the head in the first bytes is already stream.
        std::vector<uint8_t> first;
        if (s_.Conf.NtripVersion == 1 && s_.TrimNtripShake == 0 && h.icy) {
            first.assign(head.begin(), head.end());  // passed on whole, status line included
        } else {
            size_t from = h.head_len;
            if (h.icy) {
                while (from < head.size() && (head[from] == '\r' || head[from] == '\n')) ++from;
            }
            first.assign(head.begin() + static_cast<std::ptrdiff_t>(from), head.end());
        }
        {
            std::lock_guard lk(mu_);
            conn_ = conn;
        }
        say(utils::Sprintf("connected to %s%s (%s)", s_.Address, tls ? " over TLS" : "", h.status),
            false);
        line_.fireConnect();
        const bool worked = pump(*conn, h.chunked, std::move(first));
        {
            std::lock_guard lk(mu_);
            conn_.reset();
        }
        line_.fireDisconnect();
        return worked;
    }

    void deliver(std::span<const uint8_t> data) {
        if (data.empty()) return;
        line_.fireReceive(data);
    }

    bool pump(NetStream& conn, bool chunked, std::vector<uint8_t> first) {
        ChunkDecoder chunks;
        std::vector<uint8_t> body;
        bool any = false;
        const auto take = [&](std::span<const uint8_t> in) -> bool {
            if (!chunked) {
                deliver(in);
                any = any || !in.empty();
                return true;
            }
            body.clear();
            if (auto err = chunks.Feed(in, &body)) {
                say(err.Message() + "; reconnecting");
                return false;
            }
            deliver(body);
            any = any || !body.empty();
            return !chunks.Done();
        };
        if (!take(first)) return any;
        std::vector<uint8_t> buf(kRecvBlock);
        auto nextGga = Clock::now();
        auto lastData = Clock::now();
        for (;;) {
            const auto now = Clock::now();
            if (now >= nextGga) {
                const std::string g = gga();
                if (!g.empty()) {
                    (void)Send({reinterpret_cast<const uint8_t*>(g.data()), g.size()});
                }
                nextGga = now + kGgaInterval;
            }
            std::string why;
            (void)blocked(&why);
            if (!why.empty()) {
                say(why);
                return any;
            }
            auto r = conn.Read(buf, milliseconds(1000));
            if (r.err) {
                if (r.err.Message() == "stopped") return any;
                if (r.err.Message() == "timed out") {
                    if (Clock::now() - lastData >= kRecvTimeout) {
                        say(utils::Sprintf("no data from %s for %s; reconnecting", s_.Address,
                                           std::chrono::nanoseconds(kRecvTimeout)));
                        return any;
                    }
                    continue;
                }
                say(utils::Sprintf("connection to %s lost: %s; reconnecting", s_.Address,
                                   r.err.Message()));
                return any;
            }
            if (r.value == 0) {
                say(utils::Sprintf("%s closed the connection; reconnecting", s_.Address));
                return any;
            }
            lastData = Clock::now();
            if (!take({buf.data(), r.value})) return any;
        }
    }

    CommNtripClient& line_;
    const Settings& s_;
    const std::shared_ptr<gis::GenPoint> track_;
    std::string userAgent_;
    StopSignal stop_;
    Clock::time_point started_;
    std::string said_;  // run thread only
    std::mutex mu_;
    std::shared_ptr<NetStream> conn_;  // guarded by mu_

public:
    std::thread thread;
};

CommNtripClient::~CommNtripClient() { Stop(); }

utils::Error CommNtripClient::Start() {
    std::lock_guard lk(runMu_);
    if (run_) return {};
    if (s_.Address.empty()) {
        auto err = utils::Errorf("[%s]no caster address", String());
        setLastErr(err);
        return err;
    }
    std::shared_ptr<gis::GenPoint> track;
    if (!s_.Conf.GenPath.empty()) {
        // A track that cannot be read leaves the fixed position; LoadGenPath said why.
        auto t = LoadGenPath();
        if (!t.err) track = std::move(t.value);
    }
    run_ = std::make_shared<Runner>(*this, std::move(track));
    run_->thread = std::thread([r = run_] { r->Run(); });
    return {};
}

void CommNtripClient::Stop() {
    std::shared_ptr<Runner> r;
    {
        std::lock_guard lk(runMu_);
        r = std::move(run_);
        run_.reset();
    }
    if (!r) return;
    r->RequestStop();
    if (r->thread.joinable()) r->thread.join();
}

int CommNtripClient::Send(std::span<const uint8_t> data) {
    std::shared_ptr<Runner> r;
    {
        std::lock_guard lk(runMu_);
        r = run_;
    }
    if (!r) {
        setLastErr(utils::Errorf("[%s]not started", String()));
        return -1;
    }
    return r->Send(data);
}

}  // namespace gnssio
