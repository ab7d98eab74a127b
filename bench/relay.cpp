// Relay throughput: a loopback writer feeds a "tcp://" source line; a listener forwards every
// block the line receives to a "tcpsvr2://" server with kClients connected loopback clients,
// which one poll thread drains. One iteration moves kBytes from the writer to every client.
//
//   build/bin/bench_relay
//
// Figures: total_MBps (bytes received by all clients together per second), source_MBps (the
// stream's own rate, total over the client count) and cpu_ms_per_MB (the process's user + system
// CPU per megabyte delivered to clients, relay and clients' reading together).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gnssio/lines.hpp"
#include "gnssio/registry.hpp"
#include "utils/log/log.hpp"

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
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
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

}  // namespace

BENCHMARK_MAIN();
