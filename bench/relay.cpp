// Relay throughput with kClients connected loopback clients, in two ways:
//
// BM_RelayToClients: a loopback writer feeds a "tcp://" source line; a listener forwards every
// block the line receives to a "tcpsvr2://" server, which one poll thread drains. One iteration
// moves kBytes from the writer to every client.
//
// BM_RtcmscanRelay: the same path through the rtcmscan program itself, run as a child process:
//   rtcmscan -summary -for 300s -save tcpsvr://127.0.0.1:0 tcp://127.0.0.1:P
// reads a valid RTCM 3 stream from an in-process loopback writer (port P) and relays every byte
// to the clients of its server (the port it chose is read from its "listening on port" line);
// -for only bounds how long a child of a broken run can outlive it.
// The writer stays at most kWindow bytes ahead of the slowest client, so the stream goes at the
// pace the relay sustains. Every client must receive every byte, and rtcmscan's own summary must
// count every byte and frame of the stream with no CRC failure. Argument 1 (-summary) keeps the
// analysis to counting; argument 0 writes a report line per frame to /dev/null instead.
//
//   build/bin/bench_relay [--benchmark_filter=Rtcmscan]
//
// Figures: total_MBps (bytes received by all clients together per second), source_MBps (the
// stream's own rate, total over the client count) and cpu_ms_per_MB (user + system CPU per
// megabyte delivered to clients: the benchmark process, and for BM_RtcmscanRelay the child too,
// from wait4; rtcmscan_cpu_ms_per_MB is the child's share, rtcmscan_cpu_ms_per_source_MB the
// same per megabyte it read).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gnssio/lines.hpp"
#include "gnssio/registry.hpp"
#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/encode/station_encoder.hpp"
#include "utils/log/log.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 100;
constexpr size_t kBytes = 8 * 1024 * 1024;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Forwards what the source receives to the server; counts server clients.
class Relay final : public gnssio::I_CommListener {
public:
    explicit Relay(gnssio::I_Comm* to) : to_(to) {}
    void OnConnect(gnssio::I_Comm*) override { bump(); }
    void OnDisconnect(gnssio::I_Comm*) override {}
    void OnReceive(gnssio::I_Comm*, std::span<const uint8_t> d) override { to_->Send(d); }
    void bump() {
        std::lock_guard lk(mu);
        ++connects;
        cv.notify_all();
    }
    bool waitConnects(int n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return connects >= n; });
    }

private:
    gnssio::I_Comm* to_;  // non-owning
    std::mutex mu;
    std::condition_variable cv;
    int connects = 0;
};

class Counter final : public gnssio::I_CommListener {
public:
    void OnConnect(gnssio::I_Comm*) override {
        std::lock_guard lk(mu);
        ++connects;
        cv.notify_all();
    }
    void OnDisconnect(gnssio::I_Comm*) override {}
    void OnReceive(gnssio::I_Comm*, std::span<const uint8_t>) override {}
    bool wait(int n) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(30), [&] { return connects >= n; });
    }
    std::mutex mu;
    std::condition_variable cv;
    int connects = 0;
};

int ListenLoopback(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads every client until each has `want` bytes in all.
void DrainClients(const std::vector<int>& fds, std::vector<size_t>& got, size_t want) {
    std::vector<uint8_t> buf(256 * 1024);
    std::vector<pollfd> p;
    for (;;) {
        p.clear();
        for (size_t i = 0; i < fds.size(); ++i) {
            if (got[i] < want) p.push_back({fds[i], POLLIN, static_cast<short>(0)});
        }
        if (p.empty()) return;
        if (::poll(p.data(), p.size(), 30000) <= 0) return;
        for (auto& e : p) {
            if (!(e.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(e.fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i] == e.fd) got[i] += static_cast<size_t>(n);
            }
        }
    }
}

void BM_RelayToClients(benchmark::State& state) {
    auto svrR = gnssio::CreateCommFromCmdLine("tcpsvr2://127.0.0.1:0");
    auto svr = std::dynamic_pointer_cast<gnssio::CommTcpSvr>(svrR.value);
    auto counter = std::make_shared<Counter>();
    svr->AddListener(counter);
    if (svr->Start()) {
        state.SkipWithError("server did not start");
        return;
    }
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(ConnectLoopback(svr->ListenPort()));
    counter->wait(kClients);

    int port = 0;
    const int lfd = ListenLoopback(&port);
    auto src = gnssio::CreateCommFromCmdLine("tcp://127.0.0.1:" + std::to_string(port)).value;
    auto relay = std::make_shared<Relay>(svr.get());
    src->AddListener(relay);
    src->Start();
    const int feed = ::accept(lfd, nullptr, nullptr);
    relay->waitConnects(1);

    std::vector<uint8_t> block(64 * 1024);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<size_t> got(clients.size(), 0);
    size_t sent = 0;
    double cpu = 0, secs = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds();
        const auto t0 = Clock::now();
        std::thread writer([&] {
            for (size_t off = 0; off < kBytes; off += block.size()) {
                size_t done = 0;
                while (done < block.size()) {
                    const ssize_t n =
                        ::send(feed, block.data() + done, block.size() - done, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    done += static_cast<size_t>(n);
                }
            }
        });
        sent += kBytes;
        DrainClients(clients, got, sent);
        writer.join();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        secs += s;
        cpu += CpuSeconds() - c0;
    }
    size_t delivered = 0;
    for (size_t g : got) delivered += g;
    const double mb = static_cast<double>(delivered) / 1e6;
    state.counters["total_MBps"] = mb / secs;
    state.counters["source_MBps"] = mb / secs / kClients;
    state.counters["cpu_ms_per_MB"] = cpu * 1000 / mb;
    state.counters["lost_bytes"] = static_cast<double>(sent * clients.size() - delivered);
    std::printf(
        "relay: %d clients, %.1f MB delivered in %.2f s: %.1f MB/s total, %.2f MB/s "
        "from the source, %.3f ms CPU per MB\n",
        kClients, mb, secs, mb / secs, mb / secs / kClients, cpu * 1000 / mb);

    src->Stop();
    ::close(feed);
    ::close(lfd);
    svr->Stop();
    for (int fd : clients) ::close(fd);
}

BENCHMARK(BM_RelayToClients)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the same relay through the rtcmscan program ----

constexpr size_t kScanBytes = 8 * 1024 * 1024;
// How far the writer may run ahead of the slowest client: well under the server's per-client
// queue bound, so that the server in queued form would not drop anyone either.
constexpr size_t kWindow = 2 * 1024 * 1024;
constexpr int kWaitMs = 30000;  // the longest any step may take before the run is given up
constexpr uint16_t kStation = 1024;

struct RtcmStream {
    std::vector<uint8_t> bytes;
    size_t frames = 0;
};

// A valid RTCM 3 stream of at least `bytes`: one epoch a second, each with MSM7 of GPS,
// GLONASS, Galileo and BeiDou (8 satellites each) stamped in the constellation's own time, then
// 1005; 1033 every tenth epoch. It is made once, before anything is timed.
RtcmStream MakeRtcmStream(size_t bytes) {
    using gnss::encode::kLightMs;
    using gnss::encode::MsmRaw;
    using gnss::encode::MsmSatObs;
    struct Sys {
        uint16_t msg_id;
        std::vector<uint8_t> sigs;
    };
    const Sys systems[] = {
        {1077, {2, 10, 16, 23}}, {1087, {2, 3, 8, 9}}, {1097, {2, 8, 15, 23}}, {1127, {2, 8, 14}}};
    constexpr int64_t kDayMs = 86400000;
    constexpr int64_t kFirstTowMs = 2 * kDayMs + 3 * 3600000;  // a Tuesday, 03:00 GPS time
    const auto epochField = [](uint16_t id, int64_t tow) -> uint32_t {
        if (id == 1087) {
            // Day of week and time of day in Moscow time (UTC + 3 h; GPS - UTC is 18 s).
            const int64_t moscow = tow - 18000 + 3 * 3600000;
            return static_cast<uint32_t>(((moscow / kDayMs) % 7) << 27 | moscow % kDayMs);
        }
        return static_cast<uint32_t>(id == 1127 ? tow - 14000 : tow);  // BeiDou: 14 s behind
    };
    gnss::encode::Station1005 st;
    st.sta_id = kStation;
    st.gps = st.glonass = st.galileo = 1;
    st.x = gnss::encode::MetresToDF025(-2267750.2117);
    st.y = gnss::encode::MetresToDF025(5009154.5663);
    st.z = gnss::encode::MetresToDF025(3221290.6766);
    const gnss::encode::Desc1033 desc{.sta_id = kStation,
                                      .ant_descriptor = "TRM59800.00     NONE",
                                      .ant_serial = "1441035991",
                                      .rcv_type = "BENCH RELAY",
                                      .rcv_firmware = "1.0",
                                      .rcv_serial = "0000000001"};

    RtcmStream s;
    const auto add = [&s](const std::vector<uint8_t>& f) {
        s.bytes.insert(s.bytes.end(), f.begin(), f.end());
        ++s.frames;
    };
    for (int64_t epoch = 0; s.bytes.size() < bytes; ++epoch) {
        const int64_t tow = kFirstTowMs + epoch * 1000;
        for (size_t k = 0; k < std::size(systems); ++k) {
            MsmRaw hdr;
            hdr.msg_id = systems[k].msg_id;
            hdr.sta_id = kStation;
            hdr.epoch = epochField(hdr.msg_id, tow);
            hdr.multiple_msg = k + 1 < std::size(systems) ? 1 : 0;
            std::vector<MsmSatObs> sats;
            for (int i = 0; i < 8; ++i) {
                MsmSatObs o;
                o.prn = static_cast<uint8_t>(3 * i + 2);
                o.rate_mps = 120.0 * i - 450;
                const double range_m = 21000e3 + 600e3 * i + 300e3 * static_cast<double>(k) +
                                       o.rate_mps * static_cast<double>(epoch);
                o.range_ms = range_m / kLightMs;
                for (const uint8_t sig : systems[k].sigs) {
                    o.sigs.push_back(
                        {sig, o.range_ms + 2e-6, o.range_ms - 4e-7, 600, 0, 38.0 + i, o.rate_mps});
                }
                sats.push_back(o);
            }
            add(gnss::encode::EncodeMsm7Frame(gnss::encode::MsmFromObs(hdr, sats, true)));
        }
        add(gnss::encode::EncodeStationFrame(st));
        if (epoch % 10 == 0) add(gnss::encode::Encode1033Frame(desc));
    }
    return s;
}

double CpuOf(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A program run as a child: standard output (or /dev/null) and standard error are each read by
// a thread of their own, so the child never blocks on a full pipe; its end is collected with
// wait4 for its CPU time. The destructor kills a child that is still running.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        for (auto& t : readers_) {
            if (t.joinable()) t.join();
        }
    }

    // False (with the reason in *why) when the program cannot be started.
    bool Start(const std::vector<std::string>& args, bool read_stdout, std::string* why) {
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        if (::pipe2(err, O_CLOEXEC) != 0) {
            *why = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        if (read_stdout && ::pipe2(out, O_CLOEXEC) != 0) {
            *why = std::string("pipe: ") + std::strerror(errno);
            ::close(err[0]);
            ::close(err[1]);
            return false;
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (read_stdout) {
            posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
        const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(err[1]);
        if (read_stdout) ::close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(err[0]);
            if (read_stdout) ::close(out[0]);
            *why = args[0] + ": " + std::strerror(rc);
            return false;
        }
        readers_.emplace_back([this, fd = err[0]] { readAll(fd, &err_); });
        if (read_stdout) readers_.emplace_back([this, fd = out[0]] { readAll(fd, &out_); });
        return true;
    }

    // Waits up to ms for done(standard error so far) to hold, or for the child's end.
    bool WaitErr(const std::function<bool(const std::string&)>& done, int ms) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            return done(err_) || closed_ > 0;
        }) && done(err_);
    }

    // Sends SIGTERM and waits for the end (SIGKILL after kWaitMs); the child's CPU seconds go
    // to *cpu. False when it did not end by itself with status 0.
    bool Stop(double* cpu, std::string* why) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        rusage ru{};
        const auto give_up = Clock::now() + std::chrono::milliseconds(kWaitMs);
        pid_t r = 0;
        while ((r = ::wait4(pid_, &status, WNOHANG, &ru)) == 0 && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (r == 0) {
            ::kill(pid_, SIGKILL);
            r = ::wait4(pid_, &status, 0, &ru);
        }
        pid_ = -1;
        for (auto& t : readers_) t.join();
        readers_.clear();
        if (r < 0) {
            *why = std::string("wait4: ") + std::strerror(errno);
            return false;
        }
        *cpu = CpuOf(ru);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            *why = "it did not end cleanly on SIGTERM; its standard error: " + Err();
            return false;
        }
        return true;
    }

    std::string Err() {
        std::lock_guard lk(mu_);
        return err_;
    }
    std::string Out() {
        std::lock_guard lk(mu_);
        return out_;
    }

private:
    void readAll(int fd, std::string* to) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lk(mu_);
            to->append(buf, static_cast<size_t>(n));
            cv_.notify_all();
        }
        ::close(fd);
        std::lock_guard lk(mu_);
        ++closed_;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    std::vector<std::thread> readers_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_, err_;  // guarded by mu_
    int closed_ = 0;         // guarded by mu_: pipes at their end
};

// Writes the stream into feed, never more than kWindow ahead of the slowest client, and reads
// every client until each has it all, comparing what arrives with what was sent. False (with
// the reason in *why) when a client closes, receives something else, or nothing moves for
// kWaitMs.
bool Pump(int feed, const std::vector<uint8_t>& stream, const std::vector<int>& clients,
          std::vector<size_t>& got, std::string* why) {
    std::vector<uint8_t> buf(256 * 1024);
    std::vector<pollfd> p;
    std::vector<size_t> who;
    size_t sent = 0;
    for (;;) {
        const size_t least = *std::min_element(got.begin(), got.end());
        if (least == stream.size()) return true;
        p.clear();
        who.clear();
        const bool may_send = sent < stream.size() && sent - least < kWindow;
        if (may_send) p.push_back({feed, POLLOUT, 0});
        for (size_t i = 0; i < clients.size(); ++i) {
            if (got[i] == stream.size()) continue;
            p.push_back({clients[i], POLLIN, 0});
            who.push_back(i);
        }
        const int n = ::poll(p.data(), p.size(), kWaitMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = "nothing moved for " + std::to_string(kWaitMs / 1000) +
                   " s: " + std::to_string(sent) + " bytes sent, the slowest client has " +
                   std::to_string(least);
            return false;
        }
        size_t k = 0;
        if (may_send) {
            if (p[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
                const size_t len =
                    std::min({size_t{64 * 1024}, stream.size() - sent, kWindow - (sent - least)});
                const ssize_t w =
                    ::send(feed, stream.data() + sent, len, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0) {
                    sent += static_cast<size_t>(w);
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    *why = std::string("the source connection failed: ") + std::strerror(errno);
                    return false;
                }
            }
            k = 1;
        }
        for (; k < p.size(); ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const size_t i = who[k - (may_send ? 1 : 0)];
            const ssize_t r = ::recv(clients[i], buf.data(),
                                     std::min(buf.size(), stream.size() - got[i]), MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                *why = "client " + std::to_string(i) + " was closed after " +
                       std::to_string(got[i]) + " bytes";
                return false;
            }
            if (r < 0) continue;
            if (std::memcmp(buf.data(), stream.data() + got[i], static_cast<size_t>(r)) != 0) {
                *why = "client " + std::to_string(i) +
                       " received other bytes than were sent, after " + std::to_string(got[i]);
                return false;
            }
            got[i] += static_cast<size_t>(r);
        }
    }
}

// The figure after `key` in text ("bytes 123" → 123); -1 when it is not there.
long long FigureAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::atoll(text.c_str() + at + key.size());
}

void BM_RtcmscanRelay(benchmark::State& state) {
    const bool summary = state.range(0) == 1;
    static const RtcmStream stream = MakeRtcmStream(kScanBytes);
    const std::string program = std::string(NW_BIN_DIR) + "/rtcmscan";
    size_t delivered = 0;
    double secs = 0, self_cpu = 0, child_cpu = 0;
    for (auto _ : state) {
        int port = 0;
        const int lfd = ListenLoopback(&port);
        std::vector<std::string> args = {program};
        if (summary) args.push_back("-summary");
        for (const char* a : {"-for", "300s", "-save", "tcpsvr://127.0.0.1:0"}) args.push_back(a);
        args.push_back("tcp://127.0.0.1:" + std::to_string(port));
        std::vector<int> clients;
        std::string why;
        const auto fail = [&](const std::string& text) {
            for (int fd : clients) ::close(fd);
            ::close(lfd);
            state.SkipWithError(text.c_str());
        };
        Child child;
        if (!child.Start(args, summary, &why)) return fail(why);

        // rtcmscan starts its -save server first ("... listening on port Q"), then the source.
        const std::string kListening = "listening on port ";
        if (!child.WaitErr(
                [&](const std::string& e) { return e.find(kListening) != std::string::npos; },
                kWaitMs)) {
            return fail("rtcmscan did not start its server: " + child.Err());
        }
        const int svr_port = static_cast<int>(FigureAfter(child.Err(), kListening));
        pollfd lp{lfd, POLLIN, 0};
        const int feed = ::poll(&lp, 1, kWaitMs) == 1
                             ? ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)
                             : -1;
        if (feed < 0) return fail("rtcmscan did not connect to its source: " + child.Err());
        for (int i = 0; i < kClients; ++i) {
            const int fd = ConnectLoopback(svr_port);
            if (fd < 0) {
                ::close(feed);
                return fail("cannot connect to rtcmscan's server on port " +
                            std::to_string(svr_port));
            }
            clients.push_back(fd);
        }
        // Bytes sent before the server has taken a client in would not reach that client.
        const std::string all_in = "connected (" + std::to_string(kClients) + " clients)";
        if (!child.WaitErr(
                [&](const std::string& e) { return e.find(all_in) != std::string::npos; },
                kWaitMs)) {
            ::close(feed);
            return fail("rtcmscan's server did not take every client in: " + child.Err());
        }

        std::vector<size_t> got(clients.size(), 0);
        const double c0 = CpuSeconds();
        const auto t0 = Clock::now();
        const bool moved = Pump(feed, stream.bytes, clients, got, &why);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        self_cpu += CpuSeconds() - c0;
        if (!moved) {
            ::close(feed);
            return fail(why + "; rtcmscan said: " + child.Err());
        }
        double cpu = 0;
        const bool clean = child.Stop(&cpu, &why);
        ::close(feed);
        if (!clean) return fail(why);
        state.SetIterationTime(s);
        secs += s;
        child_cpu += cpu;
        for (size_t g : got) delivered += g;

        // rtcmscan must have read (and with -summary counted) the whole stream.
        const auto total = static_cast<long long>(stream.bytes.size());
        if (FigureAfter(child.Err(), "stopped by SIGTERM after ") != total) {
            return fail("rtcmscan did not read every byte: " + child.Err());
        }
        const std::string out = child.Out();
        if (summary && (FigureAfter(out, "\nbytes ") != total ||
                        FigureAfter(out, ", frames ") != static_cast<long long>(stream.frames) ||
                        FigureAfter(out, "CRC failures ") != 0)) {
            return fail("rtcmscan's summary does not count the stream sent: " + out);
        }
        for (int fd : clients) ::close(fd);
        ::close(lfd);
    }
    const double mb = static_cast<double>(delivered) / 1e6;
    const double source_mb = mb / kClients;
    state.counters["total_MBps"] = mb / secs;
    state.counters["source_MBps"] = source_mb / secs;
    state.counters["cpu_ms_per_MB"] = (self_cpu + child_cpu) * 1000 / mb;
    state.counters["rtcmscan_cpu_ms_per_MB"] = child_cpu * 1000 / mb;
    state.counters["rtcmscan_cpu_ms_per_source_MB"] = child_cpu * 1000 / source_mb;
    std::printf(
        "rtcmscan relay (%s): %d clients, %.1f MB delivered in %.2f s: %.1f MB/s total, "
        "%.2f MB/s from the source; CPU per MB delivered %.3f ms (rtcmscan %.3f ms, the "
        "clients' side %.3f ms); rtcmscan's CPU per source MB %.1f ms\n",
        summary ? "-summary" : "report lines to /dev/null", kClients, mb, secs, mb / secs,
        source_mb / secs, (self_cpu + child_cpu) * 1000 / mb, child_cpu * 1000 / mb,
        self_cpu * 1000 / mb, child_cpu * 1000 / source_mb);
}

BENCHMARK(BM_RtcmscanRelay)
    ->ArgName("summary")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
