// The TCP server line ("tcpsvr://", "tcpsvr2://"): one loop thread accepts clients, reads what
// they send and writes what waits in their queues; Send writes straight to every client whose
// queue is empty and queues only what a socket would not take at once, so a client that stops
// reading costs the others nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "gnssio/lines.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"

namespace gnssio {

namespace {

using Block = std::shared_ptr<const std::vector<uint8_t>>;
using SteadyTime = std::chrono::steady_clock::time_point;

std::string errnoText(int e) { return std::strerror(e); }

// Formats the peer for log text: "a.b.c.d:port" for IPv4, and "[addr]:port" for any other family,
// which is read as IPv6.
std::string peerText(const sockaddr_storage& sa) {
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (sa.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return utils::Sprintf("%s:%d", host, port);
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return utils::Sprintf("[%s]:%d", host, port);
}

// "host:port", ":port" or "[v6]:port" into host ("" = every address) and port text.
bool splitListenAddress(const std::string& addr, std::string* host, std::string* port) {
    // Takes the last colon, so the colons inside a bracketed IPv6 address stay in the host.
    // Example: "[::1]:5000" gives host "[::1]", then "::1", and port "5000".
    const auto colon = addr.rfind(':');
    if (colon == std::string::npos) return false;
    *host = addr.substr(0, colon);
    *port = addr.substr(colon + 1);
    // Brackets are removed only when both are present and enclose the whole host.
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
        *host = host->substr(1, host->size() - 2);
    }
    // ":" alone or "host:" fails because the port is empty. ":5000" succeeds with an empty host.
    return !port->empty();
}

}  // namespace

// State shared between callers' threads (Send, Stop and the count queries) and the loop thread,
// nearly all under mu. The owner's fire* callbacks are called only after mu has been released.
struct CommTcpSvr::Impl {
    struct Client {
        int fd = -1;
        std::string addr;
        std::deque<Block> queue;  // what the socket has not taken yet
        size_t frontOff = 0;      // bytes of queue.front() already written
        size_t queued = 0;        // bytes waiting in queue
        // Time of the last byte read from this client, starting at accept. run drops a client once
        // this is more than KickSeconds old.
        SteadyTime lastRecv;
        std::string dropReason;  // set: to be closed by the loop with this reason
    };

    CommTcpSvr* owner = nullptr;  // non-owning: the line that holds this

    mutable std::mutex mu;
    bool started = false;          // guarded by mu
    bool stopping = false;         // guarded by mu
    int listenFd = -1;             // guarded by mu
    int port = 0;                  // guarded by mu
    std::list<Client> clients;     // guarded by mu
    // The loop polls wakeRd first. A byte written to wakeWr ends its poll so it rebuilds its
    // descriptor set, for example after Send queued data or Stop set stopping. Both ends are set
    // before the thread starts and closed only after it has been joined.
    int wakeRd = -1, wakeWr = -1;  // the loop's wake-up pipe
    std::thread loop;

    // Log prefix: the scheme followed by the configured listen address.
    std::string who() const {
        return utils::Sprintf("[%s%s]", owner->Scheme(), owner->GetSettings().ListenAddress);
    }

    void wake() const {
        const char c = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t n = ::write(wakeWr, &c, 1);
    }

    // Writes what the client's queue holds until the socket takes no more. False on a write
    // error (the reason is recorded).
    bool drain(Client& c) {
        // frontOff carries a partly written front block across calls. Example: a 100-byte block of
        // which send takes 60 leaves frontOff 60 and queued reduced by 60; the next call sends the
        // last 40 and pops the block.
        while (!c.queue.empty()) {
            const auto& b = *c.queue.front();
            const ssize_t n = ::send(c.fd, b.data() + c.frontOff, b.size() - c.frontOff,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The kernel buffer is full; the queue stays non-empty, so run keeps POLLOUT on
                // this socket.
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                c.dropReason = "write failed: " + errnoText(errno);
                return false;
            }
            c.frontOff += static_cast<size_t>(n);
            c.queued -= static_cast<size_t>(n);
            if (c.frontOff == b.size()) {
                c.queue.pop_front();
                c.frontOff = 0;
            }
        }
        return true;
    }

    // Without queueing: the whole buffer, waiting for the socket up to kDirectWriteTimeout.
    bool writeAll(Client& c, std::span<const uint8_t> data) {
        // Send calls this with mu held, so the loop and other senders wait while it waits for the
        // socket.
        size_t off = 0;
        const auto deadline = std::chrono::steady_clock::now() + kDirectWriteTimeout;
        while (off < data.size()) {
            const ssize_t n =
                ::send(c.fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                off += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                c.dropReason = "write failed: " + errnoText(errno);
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{c.fd, POLLOUT, 0};
            // A deadline already past or a poll that timed out drops the client. A ready or
            // interrupted poll goes back to send, which recomputes what time is left.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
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
        // The caller holds mu. Closes each client that has a drop reason, logs it, and erases it.
        int n = 0;
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->dropReason.empty()) {
                ++it;
                continue;
            }
            // Only the exact text set by run on a zero-byte recv counts as an orderly disconnect
            // and is logged at info level; any other reason is a warning.
            const bool quiet = it->dropReason == "disconnected";
            if (quiet) {
                // The client is still in the list here, so size()-1 is the number that remain.
                utils::GlobalLogger()->Infof("%s client %s disconnected (%d left)", who(), it->addr,
                                             clients.size() - 1);
            } else {
                utils::GlobalLogger()->Warnf("%s client %s dropped: %s", who(), it->addr,
                                             it->dropReason);
            }
            ::close(it->fd);
            // erase returns the next element, which keeps the iteration valid.
            it = clients.erase(it);
            ++n;
        }
        return n;
    }

    // Called from run with mu held when the listening socket is readable. Because that socket is
    // non-blocking, it keeps accepting until EAGAIN.
    void acceptAll() {
        for (;;) {
            sockaddr_storage sa{};
            socklen_t len = sizeof sa;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // ECONNABORTED means one pending connection vanished before it was accepted; the
                // next one may still be waiting.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    utils::GlobalLogger()->Warnf("%s accept failed: %s", who(), errnoText(errno));
                }
                return;
            }
            const std::string addr = peerText(sa);
            const int most = owner->GetSettings().MaxClients;
            // MaxClients of 0 or less means no limit. At the limit the connection is accepted and
            // closed at once, so it does not keep the listening socket readable. Example:
            // MaxClients 2 with two clients connected refuses the third. The count includes
            // clients already marked for dropping.
            if (most > 0 && clients.size() >= static_cast<size_t>(most)) {
                utils::GlobalLogger()->Warnf(
                    "%s client %s refused: %d clients connected, the most "
                    "allowed",
                    who(), addr, clients.size());
                ::close(fd);
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Client c;
            c.fd = fd;
            c.addr = addr;
            c.lastRecv = std::chrono::steady_clock::now();
            clients.push_back(std::move(c));
            utils::GlobalLogger()->Infof("%s client %s connected (%d clients)", who(), addr,
                                         clients.size());
            // Counted here and turned into OnConnect calls by run once mu is released.
            pendingConnects++;
        }
    }

    int pendingConnects = 0;  // guarded by mu; raised as OnConnect outside the lock

    // Each round builds the poll set under mu, polls without the lock, then handles events under
    // mu and raises connects, received bytes and disconnects in that order with mu released.
    void run() {
        std::vector<pollfd> fds;
        std::vector<Client*> order;
        std::vector<uint8_t> buf(64 * 1024);
        // Read once when the thread starts; a later settings change does not affect a running
        // loop.
        const int kick = owner->GetSettings().KickSeconds;
        for (;;) {
            int connects = 0, disconnects = 0;
            {
                std::lock_guard lk(mu);
                if (stopping) return;
                fds.clear();
                order.clear();
                // Slot 0 is the wake pipe, slot 1 the listener, and client i is at slot i+2. order
                // records the same clients in the same sequence. std::list keeps these pointers
                // valid while acceptAll appends; only reapLocked on this thread erases, and Stop
                // clears the list only after the join.
                fds.push_back({wakeRd, POLLIN, 0});
                fds.push_back({listenFd, POLLIN, 0});
                for (auto& c : clients) {
                    short ev = POLLIN;
                    // POLLOUT is asked for only while data waits, since an idle writable socket
                    // would end every poll at once.
                    if (!c.queue.empty()) ev |= POLLOUT;
                    fds.push_back({c.fd, ev, 0});
                    order.push_back(&c);
                }
            }
            // With kicking on, poll wakes at least every second so silent clients are timed out
            // even when no event arrives. Otherwise it waits until an event or a wake-up.
            const int rc = ::poll(fds.data(), fds.size(), kick > 0 ? 1000 : -1);
            if (rc < 0 && errno != EINTR) {
                utils::GlobalLogger()->Errf("%s poll failed: %s", who(), errnoText(errno));
            }
            // All pending wake bytes are read at once, so any number of wake-ups costs one round.
            if (fds[0].revents & POLLIN) {
                char drainBuf[64];
                while (::read(wakeRd, drainBuf, sizeof drainBuf) > 0) {
                }
            }
            // What the clients sent is gathered under the lock and heard by the listeners
            // after it is released.
            {
                std::lock_guard lk(mu);
                // Stop may have set stopping while poll was waiting.
                if (stopping) return;
                // Clients accepted here are not in order, so they are first polled in the next
                // round.
                if (fds[1].revents & POLLIN) acceptAll();
                const auto now = std::chrono::steady_clock::now();
                for (size_t i = 0; i < order.size(); ++i) {
                    Client& c = *order[i];
                    const short re = fds[i + 2].revents;
                    // Skips clients already marked, for example by Send, so they are neither read
                    // nor written again before reapLocked closes them.
                    if (!c.dropReason.empty()) continue;
                    if (re & POLLOUT) drain(c);
                    // Hang-up and error events are read too, so that recv returns 0 or the error
                    // that marks the client. At most 64 KiB is read per client per round.
                    if (re & (POLLIN | POLLHUP | POLLERR)) {
                        const ssize_t n = ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
                        if (n > 0) {
                            c.lastRecv = now;
                            // Bytes from all clients are appended to one buffer in client order
                            // and reach OnReceive as a single block.
                            received.insert(received.end(), buf.begin(), buf.begin() + n);
                        } else if (n == 0) {
                            c.dropReason = "disconnected";
                        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                            c.dropReason = "read failed: " + errnoText(errno);
                        }
                    }
                    // Example: with KickSeconds 30, a client whose last byte came 31 s ago is
                    // marked and closed by reapLocked in this same round.
                    if (kick > 0 && c.dropReason.empty() &&
                        now - c.lastRecv > std::chrono::seconds(kick)) {
                        c.dropReason = utils::Sprintf("it sent nothing for %d s", kick);
                    }
                }
                disconnects = reapLocked();
                connects = pendingConnects;
                pendingConnects = 0;
            }
            // Connects are raised before received data and disconnects after, so a listener sees a
            // client counted before its bytes.
            for (int i = 0; i < connects; ++i) owner->fireConnect();
            if (!received.empty()) {
                owner->fireReceive(received);
                received.clear();
            }
            for (int i = 0; i < disconnects; ++i) owner->fireDisconnect();
        }
    }

    std::vector<uint8_t> received;  // loop thread only
};

// Registers the speed and size monitors under the line's ids; the destructor removes them.
CommTcpSvr::CommTcpSvr(std::string scheme, Settings s)
    : CommLine(std::move(scheme)),
      s_(std::move(s)),
      io_(std::make_shared<utils::MonitorSpeedNTimeRec>(IoMonitorId())),
      size_(std::make_shared<utils::MonitorSpeedSizeRec>(SizeMonitorId())),
      impl_(std::make_unique<Impl>()) {
    // Set before Start can run, because who() and run read the settings through owner.
    impl_->owner = this;
    utils::DefaultMonitorCenter().AddMonitorRec(io_->Id, io_);
    utils::DefaultMonitorCenter().AddMonitorRec(size_->Id, size_);
}

CommTcpSvr::~CommTcpSvr() {
    // Joins the loop thread before impl_ and the monitors go away.
    Stop();
    // A server that is gone must not stay listed (nor keep its counters alive).
    utils::DefaultMonitorCenter().RemoveMonitorRec(io_->Id);
    utils::DefaultMonitorCenter().RemoveMonitorRec(size_->Id);
}

utils::Error CommTcpSvr::Start() {
    auto& m = *impl_;
    std::lock_guard lk(m.mu);
    // A second Start while running does nothing and reports success.
    if (m.started) return {};
    // Records the error on the line as well as returning it.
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
    // Without a host only IPv4 wildcard addresses are asked for. With a host, either family may be
    // resolved.
    hints.ai_family = host.empty() ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE gives wildcard addresses when host is null. AI_NUMERICSERV requires the port to
    // be digits, so no service name is looked up.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (const int e =
            ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
        e != 0) {
        return fail(utils::Errorf("%s cannot listen on %s: %s", m.who(), s_.ListenAddress,
                                  ::gai_strerror(e)));
    }
    int fd = -1;
    int lastErr = 0;
    // Tries each resolved address until one binds and listens. lastErr keeps the errno of the last
    // failure for the message.
    for (auto* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
            lastErr = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(res);
    if (fd < 0) {
        return fail(utils::Errorf("%s cannot listen on %s: %s", m.who(), s_.ListenAddress,
                                  errnoText(lastErr)));
    }
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // Read back from the socket, so a listen address with port 0 reports the port the kernel
    // chose.
    m.port = sa.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port)
                                     : ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    int p[2];
    // A non-blocking pipe keeps wake from ever blocking and lets run's read loop end once the pipe
    // is empty.
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(utils::Errorf("%s cannot start: %s", m.who(), errnoText(e)));
    }
    m.wakeRd = p[0];
    m.wakeWr = p[1];
    m.listenFd = fd;
    m.started = true;
    m.stopping = false;
    // The thread starts while mu is still held here, so its first lock waits until Start has
    // finished setting the state.
    m.loop = std::thread([&m] { m.run(); });
    utils::GlobalLogger()->Infof("%s listening on port %d", m.who(), m.port);
    return {};
}

// The thread is moved out under mu and joined without it, because run needs mu to see stopping and
// return.
void CommTcpSvr::Stop() {
    auto& m = *impl_;
    std::thread t;
    {
        std::lock_guard lk(m.mu);
        if (!m.started) return;
        m.stopping = true;
        t = std::move(m.loop);
    }
    m.wake();
    if (t.joinable()) t.join();
    int closed = 0;
    {
        std::lock_guard lk(m.mu);
        for (auto& c : m.clients) {
            ::close(c.fd);
            ++closed;
        }
        m.clients.clear();
        ::close(m.listenFd);
        ::close(m.wakeRd);
        ::close(m.wakeWr);
        m.listenFd = m.wakeRd = m.wakeWr = -1;
        m.port = 0;
        m.started = false;
        m.pendingConnects = 0;
    }
    // One disconnect is raised per client closed here, after mu is released, even for clients
    // whose connect was never raised.
    for (int i = 0; i < closed; ++i) fireDisconnect();
}

int CommTcpSvr::Send(std::span<const uint8_t> data) {
    auto& m = *impl_;
    // The monitors count every call, including calls refused because the server is not started.
    io_->Delta(1);
    size_->DeltaBuf(static_cast<int64_t>(data.size()));
    bool wake = false;
    {
        std::lock_guard lk(m.mu);
        // refuseSend is called only after this block has released mu.
        if (!m.started || m.stopping) {
            // refuseSend takes its own lock; none of ours is needed for it.
        } else {
            // One copy of data is made lazily and shared by every client that has to queue part of
            // it.
            Block shared;
            for (auto& c : m.clients) {
                if (!c.dropReason.empty()) continue;
                // In unqueued mode each client gets the whole buffer or is marked for dropping,
                // with a wake-up so run closes it.
                if (!s_.Queued) {
                    if (!m.writeAll(c, data)) wake = true;
                    continue;
                }
                size_t off = 0;
                // A client that already has data waiting gets the new data queued behind it, so
                // bytes stay in order.
                if (c.queue.empty()) {
                    // The common case: the socket takes it all now, nothing is copied.
                    for (;;) {
                        const ssize_t n = ::send(c.fd, data.data() + off, data.size() - off,
                                                 MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (n > 0) {
                            off += static_cast<size_t>(n);
                            if (off == data.size()) break;
                            continue;
                        }
                        // A zero-byte send, or EAGAIN, ends the attempt with off at whatever the
                        // socket took; the rest is queued below.
                        if (n < 0 && errno == EINTR) continue;
                        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                            c.dropReason = "write failed: " + errnoText(errno);
                            wake = true;
                        }
                        break;
                    }
                }
                if (off == data.size() || !c.dropReason.empty()) continue;
                // Example: with 1 MiB already waiting, 300 more bytes are refused only if the
                // total would pass kMaxClientQueue. The client is marked instead of queuing.
                if (c.queued + (data.size() - off) > kMaxClientQueue) {
                    c.dropReason =
                        utils::Sprintf("more than %d MiB waiting unsent (it does not read)",
                                       kMaxClientQueue / (1024 * 1024));
                    wake = true;
                    continue;
                }
                // The whole buffer is copied even when this client already took part of it;
                // frontOff skips that part.
                if (!shared)
                    shared = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
                // Waking only on the first queued block is enough, because run keeps POLLOUT set
                // while the queue is non-empty.
                if (c.queue.empty()) wake = true;  // the loop must watch for room now
                c.queue.push_back(shared);
                // Only a block that becomes the front can have a partial offset. Example: 1000
                // bytes with 700 sent directly are queued with frontOff 700 and queued grows by
                // 300.
                c.frontOff = c.queue.size() == 1 ? off : c.frontOff;
                c.queued += data.size() - off;
            }
            if (wake) m.wake();
            // Reports the full size even when some clients queued the data or were marked for
            // dropping.
            return static_cast<int>(data.size());
        }
    }
    return refuseSend(utils::Errorf("%s not started: nothing is sent", m.who()));
}

// 0 while the server is not started.
int CommTcpSvr::ListenPort() const {
    std::lock_guard lk(impl_->mu);
    return impl_->port;
}

// Clients marked for dropping but not yet closed are not counted.
size_t CommTcpSvr::ClientCount() const {
    std::lock_guard lk(impl_->mu);
    size_t n = 0;
    for (const auto& c : impl_->clients) n += c.dropReason.empty() ? 1 : 0;
    return n;
}

}  // namespace gnssio
