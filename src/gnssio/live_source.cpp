#include "gnssio/live_source.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "gnssio/lines.hpp"
#include "gnssio/registry.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/platform/platform.hpp"

namespace gnssio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSaveRetry = std::chrono::seconds(5);
constexpr auto kIdleTick = std::chrono::seconds(1);

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void sayErr(const std::string& prog, const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", prog.c_str(), text.c_str());
}

std::string lastErrOf(const std::shared_ptr<I_Comm>& line, const char* fallback) {
    if (const auto* c = dynamic_cast<const CommLine*>(line.get())) {
        const auto err = c->LastErr();
        if (err) return err.Message();
    }
    return fallback;
}

// Blocks received by the source line, handed from its thread to the scanning thread.
class Inbox final : public I_CommListener {
public:
    void OnConnect(I_Comm*) override {}
    void OnDisconnect(I_Comm*) override {}
    void OnReceive(I_Comm*, std::span<const uint8_t> data) override {
        Block b{std::vector<uint8_t>(data.begin(), data.end()), ArrivalNow()};
        std::lock_guard lk(mu_);
        q_.push_back(std::move(b));
        cv_.notify_one();
    }
    void Wake() {
        std::lock_guard lk(mu_);
        woken_ = true;
        cv_.notify_one();
    }

    struct Block {
        std::vector<uint8_t> data;
        LiveArrival at;
    };
    // Everything queued, after waiting up to d for something (or a wake).
    std::deque<Block> Take(std::chrono::nanoseconds d) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, d, [this] { return !q_.empty() || woken_; });
        woken_ = false;
        std::deque<Block> out;
        out.swap(q_);
        return out;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Block> q_;  // guarded by mu_
    bool woken_ = false;   // guarded by mu_
};

// A -save line: failures are said once and the line is tried again; a recovery is said too.
struct SaveTarget {
    std::string shown;
    std::shared_ptr<I_Comm> line;
    bool started = false;
    bool failing = false;
    Clock::time_point retryAt{};

    void fail(const std::string& prog, const std::string& why) {
        if (!failing) {
            sayErr(prog, utils::Sprintf("-save %s: %s; the scan goes on and the line is tried "
                                        "again",
                                        shown, why));
        }
        failing = true;
    }
    void ok(const std::string& prog) {
        if (failing) sayErr(prog, utils::Sprintf("-save %s: working again", shown));
        failing = false;
    }
    void tryStart(const std::string& prog) {
        if (started || Clock::now() < retryAt) return;
        const auto err = line->Start();
        if (err) {
            retryAt = Clock::now() + kSaveRetry;
            fail(prog, err.Message());
            return;
        }
        started = true;
    }
    void send(const std::string& prog, std::span<const uint8_t> data) {
        tryStart(prog);
        if (!started) return;
        if (line->Send(data) < 0) {
            fail(prog, lastErrOf(line, "cannot send"));
        } else {
            ok(prog);
        }
    }
};

// Wakes the inbox when a stop signal arrives, so a stop is seen at once.
class SignalWatch {
public:
    explicit SignalWatch(Inbox& in) : watch_([&in] { in.Wake(); }) {}

private:
    utils::platform::StopSignalWatch watch_;
};

class LiveLogger final : public utils::ILogger {
public:
    LiveLogger(std::shared_ptr<utils::ILogger> reports, std::string prog)
        : reports_(std::move(reports)),
          prog_(std::move(prog)),
          scanner_(std::this_thread::get_id()) {}
    void Close() override { reports_->Close(); }
    void Log(utils::LogCall call, std::string_view type, std::string_view format,
             std::span<const utils::FmtArg> args, const utils::SourceLocation& loc) override {
        const bool report =
            std::this_thread::get_id() == scanner_ &&
            ((call == utils::LogCall::Infof && args.empty()) || format == "[%d]RTCM ERR:%s");
        if (report) {
            reports_->Log(call, type, format, args, loc);
            return;
        }
        if (utils::LogCallLevel(call) < utils::LevelInfo) return;
        std::string text = prog_ + ": " + utils::LogMessageText(call, format, args) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
    }

private:
    std::shared_ptr<utils::ILogger> reports_;
    const std::string prog_;
    const std::thread::id scanner_;
};

// "user:pass@host:port/MOUNT" after the scheme, split; the port defaults to defPort.
bool splitUrl(std::string_view rest, std::string_view defPort, std::string* user, std::string* pass,
              std::string* address, std::string* mount) {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view auth_host = rest.substr(0, slash);
    *mount = std::string(rest.substr(slash + 1));
    const size_t at = auth_host.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view cred = auth_host.substr(0, at);
        const size_t colon = cred.find(':');
        *user = std::string(cred.substr(0, colon));
        *pass = colon == std::string_view::npos ? "" : std::string(cred.substr(colon + 1));
        auth_host = auth_host.substr(at + 1);
    }
    if (auth_host.empty()) return false;
    const bool hasPort =
        auth_host.back() != ']' && auth_host.find(':') != std::string_view::npos &&
        (auth_host.front() != '[' || auth_host.find("]:") != std::string_view::npos);
    *address = std::string(auth_host) + (hasPort ? "" : ":" + std::string(defPort));
    return !mount->empty() && mount->find('/') == std::string::npos;
}

}  // namespace

LiveArrival ArrivalNow() {
    return {std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()),
            utils::Time::Now().UTC()};
}

bool IsLiveSource(std::string_view arg) { return arg.find("://") != std::string_view::npos; }

utils::Result<LiveSourceCmd> LiveSourceCommand(std::string_view arg, std::string_view conf) {
    const bool https = startsWith(arg, "https://");
    if (!https && !startsWith(arg, "http://")) {
        std::string cmd(arg);
        // The configuration is the client's fourth part: an empty position keeps its place.
        const bool client = startsWith(arg, "ntripclt://") || startsWith(arg, "ntripcltex://");
        if (client && !conf.empty()) {
            const std::string_view rest = arg.substr(arg.find("://") + 3);
            if (std::count(rest.begin(), rest.end(), '/') == 1) cmd += "/";
        }
        return {{std::move(cmd), std::string(conf), ShowCmdLine(arg)}, {}};
    }
    std::string user, pass, address, mount;
    if (!splitUrl(arg.substr(https ? 8 : 7), https ? "443" : "80", &user, &pass, &address,
                  &mount)) {
        return {{},
                utils::Error("not an NTRIP address: want http(s)://[user[:password]@]host"
                             "[:port]/MOUNT")};
    }
    if (!conf.empty()) {
        return {{}, utils::Error("-conf goes with a line command, not with an http(s):// address")};
    }
    LiveSourceCmd c;
    c.cmd = "ntripclt://" + (user.empty() && pass.empty() ? "" : user + ":" + pass + "@") +
            address + "/" + mount + "/";
    c.conf = https ? R"({"ntrip-version":2,"tls":1})" : R"({"ntrip-version":2})";
    c.shown = std::string(https ? "https://" : "http://") +
              (user.empty() ? "" : user + (pass.empty() ? "" : ":***") + "@") + address + "/" +
              mount;
    return {std::move(c), {}};
}

utils::Result<LiveResult> RunLiveSource(
    const std::string& arg, const LiveRunOptions& opt,
    const std::function<void(std::span<const uint8_t>, const LiveArrival&)>& on_data,
    const std::function<void(const LiveArrival&)>& on_idle) {
    auto src = LiveSourceCommand(arg, opt.conf);
    if (src.err) return {{}, utils::Errorf("%s: %s", ShowCmdLine(arg), src.err.Message())};
    auto line = CreateCommFromCmdLineAndConf(src.value.cmd, src.value.conf);
    if (line.err) return {{}, utils::Errorf("%s: %s", src.value.shown, line.err.Message())};
    std::vector<SaveTarget> saves;
    for (const auto& cmd : opt.saves) {
        auto s = CreateCommFromCmdLine(cmd);
        if (s.err) return {{}, utils::Errorf("-save %s: %s", ShowCmdLine(cmd), s.err.Message())};
        saves.push_back({ShowCmdLine(cmd), s.value});
    }
    for (auto& s : saves) s.tryStart(opt.prog);

    auto inbox = std::make_shared<Inbox>();
    line.value->AddListener(inbox);
    if (auto err = line.value->Start()) {
        for (auto& s : saves) s.line->Stop();
        return {{}, utils::Errorf("%s: %s", src.value.shown, err.Message())};
    }
    LiveResult res;
    const auto until =
        opt.duration.count() > 0 ? Clock::now() + opt.duration : Clock::time_point::max();
    const auto handle = [&](std::deque<Inbox::Block>& blocks) {
        for (const auto& b : blocks) {
            // Saved first: a scan that stops on the next block has still saved this one.
            for (auto& s : saves) s.send(opt.prog, b.data);
            res.bytes += b.data.size();
            on_data(b.data, b.at);
        }
    };
    {
        SignalWatch watch(*inbox);
        for (;;) {
            if (utils::platform::StopSignalReceived() != 0) {
                res.by_signal = true;
                break;
            }
            const auto now = Clock::now();
            if (now >= until) break;
            const auto wait = std::min<Clock::duration>(kIdleTick, until - now);
            auto blocks = inbox->Take(wait);
            if (blocks.empty()) {
                for (auto& s : saves) s.tryStart(opt.prog);
                on_idle(ArrivalNow());
                continue;
            }
            handle(blocks);
        }
    }
    // The source first, so that nothing arrives after the last block is handed on.
    line.value->Stop();
    line.value->RemoveListener(inbox);
    auto rest = inbox->Take(std::chrono::nanoseconds(0));
    handle(rest);
    for (auto& s : saves) s.line->Stop();
    return {res, {}};
}

std::shared_ptr<utils::ILogger> NewLiveLogger(std::shared_ptr<utils::ILogger> reports,
                                              std::string prog) {
    return std::make_shared<LiveLogger>(std::move(reports), std::move(prog));
}

}  // namespace gnssio
