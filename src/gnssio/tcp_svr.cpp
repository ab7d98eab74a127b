// The TCP server line ("tcpsvr://", "tcpsvr2://"): one loop thread accepts clients, reads what
// they send and writes what waits in their queues; Send writes straight to every client whose
// queue is empty and queues only what a socket would not take at once, so a client that stops
// reading costs the others nothing.
#include <cerrno>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "dnet/sys.hpp"
#include "gnssio/lines.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"

namespace gnssio {

namespace {

using Block = std::shared_ptr<const std::vector<uint8_t>>;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace sys = dnet::sys;

// Turns a socket error number into the text used in log lines and drop reasons.
std::string errnoText(int e) { return sys::ErrorText(e); }

// "host:port", ":port" or "[v6]:port" into host ("" = every address) and port text.
bool splitListenAddress(const std::string& addr, std::string* host, std::string* port) {
    // Splits at the last colon, so "[::1]:5000" gives host "[::1]", stripped below to "::1", and
    // port "5000"; "5000" with no colon is refused.
    const auto colon = addr.rfind(':');
    if (colon == std::string::npos) return false;
    *host = addr.substr(0, colon);
    *port = addr.substr(colon + 1);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
        *host = host->substr(1, host->size() - 2);
    }
    // An address ending in ':' has no port and is refused as well.
    return !port->empty();
}

}  // namespace

struct CommTcpSvr::Impl {
    // One accepted connection; its fields are read and written under mu, by the loop thread and by
    // Send.
    struct Client {
        sys::Sock fd = sys::kNoSock;
        std::string addr;
        std::deque<Block> queue;  // what the socket has not taken yet
        // Only queue.front() can be partly written, so one offset is enough.
        size_t frontOff = 0;      // bytes of queue.front() already written
        // Sum of unwritten bytes over the whole queue, checked against kMaxClientQueue in Send.
        size_t queued = 0;        // bytes waiting in queue
        // Time of the last received bytes; the loop drops the client once it is older than
        // KickSeconds.
        SteadyTime lastRecv;
        // Send and the loop only mark a client; reapLocked closes and erases it, so the list
        // shrinks only on the loop thread while it runs.
        std::string dropReason;  // set: to be closed by the loop with this reason
    };

    CommTcpSvr* owner = nullptr;  // non-owning: the line that holds this

    mutable std::mutex mu;
    bool started = false;               // guarded by mu
    bool stopping = false;              // guarded by mu
    sys::Sock listenFd = sys::kNoSock;  // guarded by mu
    int port = 0;                       // guarded by mu
    // A std::list keeps the Client addresses the loop stores in its order vector valid while
    // accepts append.
    std::list<Client> clients;          // guarded by mu
    sys::WakePair wakeup;               // wakes the loop
    std::thread loop;

    std::string who() const {
        return utils::Sprintf("[%s%s]", owner->Scheme(), owner->GetSettings().ListenAddress);
    }

    // Called by Send and Stop to make the loop leave Poll and rebuild its descriptor list.
    void wake() const {
        // A full channel already holds a wake-up.
        sys::Wake(wakeup);
    }

    // Writes what the client's queue holds until the socket takes no more. False on a write
    // error (the reason is recorded).
    bool drain(Client& c) {
        while (!c.queue.empty()) {
            // Writes from frontOff in the front block; a partial write leaves the offset for the
            // next kOut event.
            const auto& b = *c.queue.front();
            // Client sockets are non-blocking.
            const std::ptrdiff_t n = sys::Send(c.fd, b.data() + c.frontOff, b.size() - c.frontOff);
            if (n < 0) {
                const int err = sys::LastError();
                if (err == EINTR) continue;
                // The socket is full: the rest stays queued and the loop keeps polling this client
                // for kOut.
                if (err == EAGAIN || err == EWOULDBLOCK) return true;
                c.dropReason = "write failed: " + errnoText(err);
                return false;
            }
            c.frontOff += static_cast<size_t>(n);
            c.queued -= static_cast<size_t>(n);
            // A 1000-byte block with frontOff 600 that takes 400 more is popped and the offset
            // reset to 0.
            if (c.frontOff == b.size()) {
                c.queue.pop_front();
                c.frontOff = 0;
            }
        }
        return true;
    }

    // Without queueing: the whole buffer, waiting for the socket up to kDirectWriteTimeout.
    bool writeAll(Client& c, std::span<const uint8_t> data) {
        // Used when Queued is off; it runs under mu, so the loop and other Send callers wait up to
        // kDirectWriteTimeout for each client it serves.
        size_t off = 0;
        const auto deadline = std::chrono::steady_clock::now() + kDirectWriteTimeout;
        while (off < data.size()) {
            const std::ptrdiff_t n = sys::Send(c.fd, data.data() + off, data.size() - off);
            if (n >= 0) {
                off += static_cast<size_t>(n);
                continue;
            }
            const int err = sys::LastError();
            if (err == EINTR) continue;
            if (err != EAGAIN && err != EWOULDBLOCK) {
                c.dropReason = "write failed: " + errnoText(err);
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            sys::PollFd p{c.fd, sys::kOut, 0};
            // The deadline covers the whole buffer, not each poll; a zero return or a passed
            // deadline marks the client for dropping.
            if (left.count() <= 0 || sys::Poll(&p, 1, static_cast<int>(left.count())) == 0) {
                c.dropReason = utils::Sprintf("it took nothing for %s",
                                              std::chrono::nanoseconds(kDirectWriteTimeout));
                return false;
            }
        }
        return true;
    }

    // Closes the clients marked for dropping; their disconnects are raised by the caller after
    // the lock is released. Returns how many were closed.
    int reapLocked() {
        int n = 0;
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->dropReason.empty()) {
                ++it;
                continue;
            }
            // A peer that closed on its own is logged as info; every other reason is logged as a
            // warning.
            const bool quiet = it->dropReason == "disconnected";
            if (quiet) {
                // clients.size() - 1 is the count after this client is erased below.
                utils::GlobalLogger()->Infof("%s client %s disconnected (%d left)", who(), it->addr,
                                             clients.size() - 1);
            } else {
                utils::GlobalLogger()->Warnf("%s client %s dropped: %s", who(), it->addr,
                                             it->dropReason);
            }
            sys::Close(it->fd);
            it = clients.erase(it);
            ++n;
        }
        return n;
    }

    void acceptAll() {
        for (;;) {
            // Accepts until nothing is pending; EINTR and ECONNABORTED retry, and any failure
            // other than EAGAIN or EWOULDBLOCK is logged before returning.
            const sys::Sock fd = sys::Accept(listenFd, true);
            if (fd == sys::kNoSock) {
                const int err = sys::LastError();
                if (err == EINTR || err == ECONNABORTED) continue;
                if (err != EAGAIN && err != EWOULDBLOCK) {
                    utils::GlobalLogger()->Warnf("%s accept failed: %s", who(), errnoText(err));
                }
                return;
            }
            const std::string addr = sys::EndText(fd, true);
            const int most = owner->GetSettings().MaxClients;
            // A MaxClients of 0 or less means no limit; clients already marked for dropping still
            // count toward it.
            if (most > 0 && clients.size() >= static_cast<size_t>(most)) {
                utils::GlobalLogger()->Warnf(
                    "%s client %s refused: %d clients connected, the most "
                    "allowed",
                    who(), addr, clients.size());
                sys::Close(fd);
                continue;
            }
            // Small writes go out without the Nagle delay.
            sys::SetNoDelay(fd);
            Client c;
            c.fd = fd;
            c.addr = addr;
            c.lastRecv = std::chrono::steady_clock::now();
            clients.push_back(std::move(c));
            utils::GlobalLogger()->Infof("%s client %s connected (%d clients)", who(), addr,
                                         clients.size());
            // Counted rather than raised here because mu is held; run fires one connect event each
            // after unlocking.
            pendingConnects++;
        }
    }

    int pendingConnects = 0;  // guarded by mu; raised as OnConnect outside the lock

    void run() {
        std::vector<sys::PollFd> fds;
        std::vector<Client*> order;
        std::vector<uint8_t> buf(64 * 1024);
        // A KickSeconds of 0 or less turns idle dropping off.
        const int kick = owner->GetSettings().KickSeconds;
        for (;;) {
            int connects = 0, disconnects = 0;
            {
                std::lock_guard lk(mu);
                if (stopping) return;
                fds.clear();
                order.clear();
                // fds[0] is the wake pair, fds[1] the listening socket and fds[i + 2] the client
                // at order[i].
                fds.push_back({wakeup.rd, sys::kIn, 0});
                fds.push_back({listenFd, sys::kIn, 0});
                for (auto& c : clients) {
                    short ev = sys::kIn;
                    // Write readiness is asked for only while bytes are queued; a writable socket
                    // would otherwise end every Poll at once.
                    if (!c.queue.empty()) ev |= sys::kOut;
                    fds.push_back({c.fd, ev, 0});
                    order.push_back(&c);
                }
            }
            // With idle dropping on, Poll returns at least once a second so quiet clients are
            // checked; otherwise it waits for an event.
            const int rc = sys::Poll(fds.data(), fds.size(), kick > 0 ? 1000 : -1);
            if (rc < 0 && sys::LastError() != EINTR) {
                utils::GlobalLogger()->Errf("%s poll failed: %s", who(),
                                            errnoText(sys::LastError()));
            }
            // Emptied so the same wake-up does not end the next Poll at once.
            if (fds[0].revents & sys::kIn) sys::Drain(wakeup);
            // What the clients sent is gathered under the lock and heard by the listeners
            // after it is released.
            {
                std::lock_guard lk(mu);
                // Stop may have been requested while Poll waited.
                if (stopping) return;
                // Clients accepted here are not in order and are first polled in the next round.
                if (fds[1].revents & sys::kIn) acceptAll();
                const auto now = std::chrono::steady_clock::now();
                for (size_t i = 0; i < order.size(); ++i) {
                    Client& c = *order[i];
                    const short re = fds[i + 2].revents;
                    // Clients already marked, for example by Send, are left for reapLocked.
                    if (!c.dropReason.empty()) continue;
                    if (re & sys::kOut) drain(c);
                    if (re & (sys::kIn | sys::kHup | sys::kErr)) {
                        // One read of up to 64 KiB per client per round, and more waiting data is
                        // read in the next round; hang-up and error events are read too so the
                        // failure shows as 0 or as an error.
                        const std::ptrdiff_t n = sys::Recv(c.fd, buf.data(), buf.size());
                        const int err = n < 0 ? sys::LastError() : 0;
                        if (n > 0) {
                            c.lastRecv = now;
                            received.insert(received.end(), buf.begin(), buf.begin() + n);
                        } else if (n == 0) {
                            // A zero-byte read means the peer closed; reapLocked logs this reason
                            // as info.
                            c.dropReason = "disconnected";
                        } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
                            c.dropReason = "read failed: " + errnoText(err);
                        }
                    }
                    if (kick > 0 && c.dropReason.empty() &&
                        now - c.lastRecv > std::chrono::seconds(kick)) {
                        c.dropReason = utils::Sprintf("it sent nothing for %d s", kick);
                    }
                }
                // Reaping comes after every client was served, so marks made by Send since the
                // last round are reaped too.
                disconnects = reapLocked();
                connects = pendingConnects;
                pendingConnects = 0;
            }
            // Listeners run without mu, so they may call Send; events arrive as connects, then
            // received bytes of all clients joined in one buffer, then disconnects.
            for (int i = 0; i < connects; ++i) owner->fireConnect();
            if (!received.empty()) {
                owner->fireReceive(received);
                received.clear();
            }
            for (int i = 0; i < disconnects; ++i) owner->fireDisconnect();
        }
    }

    // Filled under mu and emptied after each round; only the loop thread touches it.
    std::vector<uint8_t> received;  // loop thread only
};

CommTcpSvr::CommTcpSvr(std::string scheme, Settings s)
    : CommLine(std::move(scheme)),
      s_(std::move(s)),
      io_(std::make_shared<utils::MonitorSpeedNTimeRec>(IoMonitorId())),
      size_(std::make_shared<utils::MonitorSpeedSizeRec>(SizeMonitorId())),
      impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    // The line's speed and size counters stay registered for its whole life.
    utils::DefaultMonitorCenter().AddMonitorRec(io_->Id, io_);
    utils::DefaultMonitorCenter().AddMonitorRec(size_->Id, size_);
}

CommTcpSvr::~CommTcpSvr() {
    Stop();
    // A server that is gone must not stay listed (nor keep its counters alive).
    utils::DefaultMonitorCenter().RemoveMonitorRec(io_->Id);
    utils::DefaultMonitorCenter().RemoveMonitorRec(size_->Id);
}

utils::Error CommTcpSvr::Start() {
    auto& m = *impl_;
    // The whole start runs under mu; the new loop thread blocks on mu until Start returns.
    std::lock_guard lk(m.mu);
    if (m.started) return {};
    auto fail = [&](utils::Error err) {
        setLastErr(err);
        return err;
    };
    std::string host, port;
    if (!splitListenAddress(s_.ListenAddress, &host, &port)) {
        return fail(
            utils::Errorf("%s cannot listen: the address needs a port (\":5000\", "
                          "\"127.0.0.1:5000\")",
                          m.who()));
    }
    addrinfo hints{};
    // A wildcard listen uses IPv4 only; a named host may resolve to any family.
    hints.ai_family = host.empty() ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be numeric, and a null host with AI_PASSIVE gives the wildcard address.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    const sys::Lookup found =
        sys::Resolve(host.empty() ? nullptr : host.c_str(), port.c_str(), hints);
    if (found.fail != sys::LookupFail::kNone) {
        return fail(
            utils::Errorf("%s cannot listen on %s: %s", m.who(), s_.ListenAddress, found.why));
    }
    sys::Sock fd = sys::kNoSock;
    int lastErr = 0;
    // Tries each resolved address until one binds and listens with a backlog of 128; lastErr keeps
    // the last failure for the message.
    for (auto* ai = found.list; ai != nullptr && fd == sys::kNoSock; ai = ai->ai_next) {
        fd = sys::Open(ai->ai_family, ai->ai_socktype, ai->ai_protocol, true);
        if (fd == sys::kNoSock) {
            lastErr = sys::LastError();
            continue;
        }
        sys::SetReuseAddr(fd);
        lastErr = sys::BindListen(fd, ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen), 128);
        if (lastErr != 0) {
            sys::Close(fd);
            fd = sys::kNoSock;
        }
    }
    ::freeaddrinfo(found.list);
    if (fd == sys::kNoSock) {
        return fail(utils::Errorf("%s cannot listen on %s: %s", m.who(), s_.ListenAddress,
                                  errnoText(lastErr)));
    }
    // Read back from the socket, so a port of 0 reports the port the system chose.
    m.port = sys::LocalPort(fd);
    // The wake pair must exist before the loop starts because fds[0] is always it.
    if (!sys::MakeWakePair(&m.wakeup)) {
        const int e = sys::LastError();
        sys::Close(fd);
        return fail(utils::Errorf("%s cannot start: %s", m.who(), errnoText(e)));
    }
    m.listenFd = fd;
    m.started = true;
    m.stopping = false;
    m.loop = std::thread([&m] { m.run(); });
    utils::GlobalLogger()->Infof("%s listening on port %d", m.who(), m.port);
    return {};
}

void CommTcpSvr::Stop() {
    auto& m = *impl_;
    std::thread t;
    {
        std::lock_guard lk(m.mu);
        if (!m.started) return;
        m.stopping = true;
        // The thread is moved out under the lock and joined without it, since run needs mu to see
        // stopping.
        t = std::move(m.loop);
    }
    m.wake();
    if (t.joinable()) t.join();
    int closed = 0;
    {
        std::lock_guard lk(m.mu);
        // Each client still held is closed here, and one disconnect is raised for each below, as
        // the loop would have done.
        for (auto& c : m.clients) {
            sys::Close(c.fd);
            ++closed;
        }
        m.clients.clear();
        sys::Close(m.listenFd);
        sys::CloseWakePair(&m.wakeup);
        m.listenFd = sys::kNoSock;
        m.port = 0;
        m.started = false;
        // Connects not yet raised by the loop are dropped together with their clients.
        m.pendingConnects = 0;
    }
    for (int i = 0; i < closed; ++i) fireDisconnect();
}

int CommTcpSvr::Send(std::span<const uint8_t> data) {
    auto& m = *impl_;
    // Counters are updated before the started check, so refused sends are counted too.
    io_->Delta(1);
    size_->DeltaBuf(static_cast<int64_t>(data.size()));
    bool wake = false;
    {
        std::lock_guard lk(m.mu);
        if (!m.started || m.stopping) {
            // refuseSend takes its own lock; none of ours is needed for it.
        } else {
            // One copy of data, made only if some client needs queueing, is shared by every queue
            // it enters.
            Block shared;
            for (auto& c : m.clients) {
                if (!c.dropReason.empty()) continue;
                if (!s_.Queued) {
                    if (!m.writeAll(c, data)) wake = true;
                    continue;
                }
                size_t off = 0;
                // Direct writes are tried only with an empty queue, so new bytes never overtake
                // bytes already waiting.
                if (c.queue.empty()) {
                    // The common case: the socket takes it all now, nothing is copied.
                    for (;;) {
                        const std::ptrdiff_t n =
                            sys::Send(c.fd, data.data() + off, data.size() - off);
                        if (n > 0) {
                            off += static_cast<size_t>(n);
                            if (off == data.size()) break;
                            continue;
                        }
                        const int err = n < 0 ? sys::LastError() : 0;
                        if (n < 0 && err == EINTR) continue;
                        if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) {
                            c.dropReason = "write failed: " + errnoText(err);
                            wake = true;
                        }
                        break;
                    }
                }
                // Nothing is left to queue, or the client was just marked for dropping.
                if (off == data.size() || !c.dropReason.empty()) continue;
                // With 3 MiB queued and 2 MiB still to write, the client is dropped whenever
                // kMaxClientQueue is under 5 MiB.
                if (c.queued + (data.size() - off) > kMaxClientQueue) {
                    c.dropReason =
                        utils::Sprintf("more than %d MiB waiting unsent (it does not read)",
                                       kMaxClientQueue / (1024 * 1024));
                    wake = true;
                    continue;
                }
                if (!shared)
                    shared = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
                // With an empty queue the loop is not polling this socket for kOut; waking it
                // rebuilds fds with kOut set.
                if (c.queue.empty()) wake = true;  // the loop must watch for room now
                c.queue.push_back(shared);
                // Only a block that starts the queue can be partly written: a 1000-byte buffer of
                // which 600 went out directly gets frontOff 600 and adds 400 to queued.
                c.frontOff = c.queue.size() == 1 ? off : c.frontOff;
                c.queued += data.size() - off;
            }
            if (wake) m.wake();
            // The full size is returned even when some clients were marked for dropping.
            return static_cast<int>(data.size());
        }
    }
    return refuseSend(utils::Errorf("%s not started: nothing is sent", m.who()));
}

int CommTcpSvr::ListenPort() const {
    std::lock_guard lk(impl_->mu);
    return impl_->port;
}

size_t CommTcpSvr::ClientCount() const {
    std::lock_guard lk(impl_->mu);
    size_t n = 0;
    // Clients marked for dropping but not yet reaped are left out of the count.
    for (const auto& c : impl_->clients) n += c.dropReason.empty() ? 1 : 0;
    return n;
}

}  // namespace gnssio
