/*
 * Implements the reconnecting client. Start launches one guarded thread running handRecv, which
 * loops through checkConnect (reuse the held TcpConn or dial a new one), blocking reads and
 * OnRecvBuffer, and falls back to a one-second pause after any failure. A stop (innerCheckClose)
 * flips startflag, sets IsTerminated and wakes the pause under mu_, shuts the socket down through
 * RequestDisconnect, then waits on closeWg and joins the thread. closeWg is raised by the loop and
 * by each queued write that finds the client started, so the stop returns only after those have
 * ended. mu_ guards the connection pointer and the status texts and times; counters and flags are
 * atomics.
 */
#include "dnet/async_tcp_client_ex.hpp"

#include <thread>
#include <utility>

#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/task/debug_mode.hpp"
#include "utils/task/guarded.hpp"
#include "utils/task/multi_group_task.hpp"
#include "utils/text/time_util.hpp"

namespace dnet {

namespace {

std::atomic<uint32_t> g_objectId{0};
// Numbers the stop requests while DebugMode is 1, so a log can tell which stop
// closed what.
std::atomic<int32_t> g_closeSn{0};

// Lowers a wait counter when it goes out of scope, also when a handler throws.
class DoneOnExit {
public:
    explicit DoneOnExit(std::shared_ptr<utils::WaitGroup> wg) : wg_(std::move(wg)) {}
    // Copying is deleted, so each object gives exactly one Done for the one Add made before it.
    ~DoneOnExit() { wg_->Done(); }
    DoneOnExit(const DoneOnExit &) = delete;
    DoneOnExit &operator=(const DoneOnExit &) = delete;

private:
    std::shared_ptr<utils::WaitGroup> wg_;
};

// A function-local static, built on first use and shared by directWrite (no socket) and
// queuedWrite (client stopped or no socket).
const utils::Error &closedErr() {
    static const utils::Error e("连接已经被关闭");
    return e;
}

}  // namespace

// fetch_add returns the value before the increment, so the first call yields 1 and concurrent
// callers never receive the same number.
uint32_t NextConnObjectId() { return g_objectId.fetch_add(1) + 1; }

ASyncTcpClientEx::ASyncTcpClientEx(Token) {}

// Only a started client is stopped here; the join then covers any loop thread still held in loop_.
ASyncTcpClientEx::~ASyncTcpClientEx() {
    if (startflag.load() == 1) innerCheckClose();
    std::lock_guard lk(threadMu_);
    if (loop_.joinable()) loop_.join();
}

std::shared_ptr<ASyncTcpClientEx> NewASyncTcpClientEx() {
    auto c = std::make_shared<ASyncTcpClientEx>(ASyncTcpClientEx::Token{});
    c->object_id = NextConnObjectId();
    c->IsTerminated = false;
    c->startflag = 0;
    c->reconnectInterval = std::chrono::seconds(5);
    c->RecvBlockSize = 1024;
    c->UseQueueSend = true;
    return c;
}

// Returns a copy of the shared_ptr taken under mu_, so the caller keeps the socket alive even if
// the loop clears Conn right after.
std::shared_ptr<TcpConn> ASyncTcpClientEx::conn() const {
    std::lock_guard lk(mu_);
    return Conn;
}

void ASyncTcpClientEx::setConn(std::shared_ptr<TcpConn> c) {
    std::lock_guard lk(mu_);
    Conn = std::move(c);
}

std::string ASyncTcpClientEx::LastDisMsg() const {
    std::lock_guard lk(mu_);
    return lastDisMsg_;
}

utils::Error ASyncTcpClientEx::LastConnectErr() const {
    std::lock_guard lk(mu_);
    return lastConnectErr_;
}

std::string ASyncTcpClientEx::LastConnectReason() const {
    std::lock_guard lk(mu_);
    return lastConnectReason_;
}

utils::Time ASyncTcpClientEx::lastSendTime() const {
    std::lock_guard lk(mu_);
    return lastSendTime_;
}

utils::Time ASyncTcpClientEx::connectTime() const {
    std::lock_guard lk(mu_);
    return connectTime_;
}

utils::Time ASyncTcpClientEx::LastRecvTime() const {
    std::lock_guard lk(mu_);
    return lastRecvTime_;
}

// The compare-exchange turns startflag from 0 to 1 in one step, so of two concurrent Start calls
// only one proceeds and the other finds 1 and just warns.
void ASyncTcpClientEx::Start() {
    int32_t stopped = 0;
    if (!startflag.compare_exchange_strong(stopped, 1)) {
        utils::GlobalLogger()->Warnf("连接已经打开！请勿重复启动");
        return;
    }
    {
        std::lock_guard lk(mu_);
        start_t = utils::Time::Now();
    }
    IsTerminated = false;
    // Raised here rather than inside the loop, so that a stop issued before the
    // new task has begun still waits for it.
    closeWg->Add(1);
    // The thread holds its own copy of closeWg, and DoneOnExit lowers it however handRecv ends.
    std::thread loop = utils::StartGuardedThread([this, wg = closeWg] {
        DoneOnExit done(wg);
        handRecv();
    });
    std::thread previous;
    {
        std::lock_guard lk(threadMu_);
        // Normally joined by its stop; a stop racing with a start may have found nothing yet.
        previous = std::exchange(loop_, std::move(loop));
    }
    // Joined outside threadMu_, so a stop or the destructor is not held on that lock while the old
    // thread finishes.
    if (previous.joinable()) previous.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The predicate is checked under mu_ before waiting, and innerCheckClose sets IsTerminated under
// the same mutex, so a stop either is seen at once or wakes the wait.
void ASyncTcpClientEx::pause(std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    wake_.wait_for(lk, d, [this] { return IsTerminated.load(); });
}

// nullptr means no socket this round, and handRecv then pauses or exits. Refusals come in order:
// stopped, BeforeConnectCb returned false, or too soon after disTime.
std::shared_ptr<TcpConn> ASyncTcpClientEx::checkConnect() {
    if (auto c = conn()) return c;
    if (IsTerminated) return nullptr;
    if (BeforeConnectCb && !BeforeConnectCb(this)) return nullptr;
    // With reconnectInterval 5 s, a call 3 s after disTime returns nullptr without dialing; a zero
    // disTime skips this check.
    if (!disTime.IsZero() && utils::Time::Now().Sub(disTime) < reconnectInterval) return nullptr;

    std::string reason;
    // A DailCb leaves reason empty, so lastConnectReason_ below falls back to the error text.
    auto r = DailCb ? DailCb("tcp", RemoteAddress) : DialTCP("tcp", RemoteAddress, &reason);
    // A dialer that returns neither a connection nor an error counts as a failure, so the success
    // path can rely on r.value.
    if (!r.err && !r.value) r.err = utils::Error("dial tcp " + RemoteAddress + ": no connection");
    if (r.err) {
        if (OnErrEvent) OnErrEvent(this, r.err, 3);
        {
            std::lock_guard lk(mu_);
            lastConnectErr_ = r.err;
            lastConnectReason_ = reason.empty() ? r.err.String() : reason;
        }
        if (OnConnectFail) OnConnectFail(this);
        return nullptr;
    }
    // Makes a blocking read return 0 bytes after the time-out, which handRecv turns into an
    // OnRecvIdle call.
    if (RecvIdleTimeout.count() > 0) r.value->SetReadTimeout(RecvIdleTimeout);
    // The idle clock starts at the connect, so idle time before the first byte is measured from
    // here.
    lastByteAt_ = std::chrono::steady_clock::now();
    setConn(r.value);
    // Arms RequestDisconnect, whose compare-exchange lets only the first request per connection
    // close it.
    connectflag = 1;
    // A stop that ran while the connect was under way found no socket to close;
    // without this the loop would now block in a read that may never return.
    if (IsTerminated) RequestDisconnect("任务终止,请求断线");
    if (OnConnected) OnConnected(this);
    {
        std::lock_guard lk(mu_);
        connectTime_ = utils::Time::Now();
        // Zero until the first byte of this connection arrives.
        lastRecvTime_ = utils::Time();
    }
    return r.value;
}

// A successful read of 0 bytes only comes from the read time-out and counts as idle, not as a
// close.
void ASyncTcpClientEx::handRecv() {
    std::vector<uint8_t> buf;
    for (;;) {
        auto c = checkConnect();
        if (!c) {
            if (IsTerminated) break;
            pause(std::chrono::seconds(1));
            continue;
        }
        // Resized each round because RecvBlockSize is a public field; only the first r.value bytes
        // are handed on.
        buf.resize(RecvBlockSize);
        auto r = c->Read(buf);
        if (!r.err) {
            // The stop shuts the socket down; the next round's read then fails and the error path
            // ends the loop.
            if (IsTerminated) {
                RequestDisconnect("任务终止,请求断线");
                continue;
            }
            if (r.value == 0) {  // the read time-out passed without a byte
                if (OnRecvIdle) OnRecvIdle(this, std::chrono::steady_clock::now() - lastByteAt_);
                continue;
            }
            lastByteAt_ = std::chrono::steady_clock::now();
            {
                std::lock_guard lk(mu_);
                lastRecvTime_ = utils::Time::Now();
            }
            if (OnRecvBuffer) OnRecvBuffer(this, std::span<const uint8_t>(buf.data(), r.value));
            continue;
        }
        // The handlers run before the socket is closed and cleared, so GetRemoteAddress still
        // reports the old peer inside them.
        if (OnErrEvent) OnErrEvent(this, r.err, 1);
        if (OnDisconnected) OnDisconnected(this);
        RequestDisconnect(utils::Sprintf("接收数据出现异常:%s", r.err.String()));
        // Clearing Conn makes the next checkConnect dial again.
        setConn(nullptr);
        if (IsTerminated) break;
        pause(std::chrono::seconds(1));
    }
    utils::GlobalLogger()->Debugf("[%d][%s]循环接收任务工作退出！", object_id, RemoteAddress);
}

// Returns without recording anything when there is no connection or connectflag is already 0 from
// an earlier request since the last connect.
void ASyncTcpClientEx::RequestDisconnect(std::string_view reason) {
    auto c = conn();
    if (!c) return;
    int32_t connected = 1;
    if (!connectflag.compare_exchange_strong(connected, 0)) return;
    {
        std::lock_guard lk(mu_);
        lastDisMsg_ =
            "[" + utils::DateTimeStringForShortShow(utils::Time::Now()) + "]" + std::string(reason);
    }
    // Close only shuts the socket down; the descriptor stays with the TcpConn until its last
    // holder drops it.
    c->Close();
}

// A second stop, or a stop on a client never started, finds startflag 0 and only logs.
void ASyncTcpClientEx::innerCheckClose() {
    int32_t started = 1;
    if (!startflag.compare_exchange_strong(started, 0)) {
        utils::GlobalLogger()->Debugf("[%d]连接尚未开启", object_id);
        return;
    }
    {
        std::lock_guard lk(mu_);
        stop_t = utils::Time::Now();
        IsTerminated = true;
        wake_.notify_all();
    }
    if (utils::DebugMode.load() == 1) {
        RequestDisconnect(utils::Sprintf("连接请求关闭, sn:%d", g_closeSn.fetch_add(1) + 1));
    } else {
        RequestDisconnect("连接请求关闭");
    }
    // Would wait on itself if called from a handler on the loop thread, since the loop holds
    // closeWg until handRecv returns.
    closeWg->Wait();
    // loop_ is moved out under threadMu_ and joined outside it; an empty loop_ is skipped.
    std::thread loop;
    {
        std::lock_guard lk(threadMu_);
        loop = std::move(loop_);
    }
    if (loop.joinable()) loop.join();
}

// Queued mode reports the whole buffer as accepted before any byte is written; a later failure
// reaches only OnErrEvent.
int ASyncTcpClientEx::PostSendBuffer(std::vector<uint8_t> buf) {
    if (startflag.load() != 1) {
        utils::GlobalLogger()->Debugf("连接(%s)已经断开，不投递到发送队列！", RemoteAddress);
        return 0;
    }
    if (!UseQueueSend) {
        int written = 0;
        directWrite(buf, &written);
        return written;
    }
    if (!utils::checkDefaultWorkers()) throw utils::Panic("DefaultWorkers创建失败!!!");
    const int n = static_cast<int>(buf.size());
    // A shared const vector keeps the bytes alive until the task runs, and shared_from_this keeps
    // the client alive while the task waits.
    auto data = std::make_shared<const std::vector<uint8_t>>(std::move(buf));
    utils::DefaultWorkers()->PostTaskFunc(
        utils::AnyKey(object_id), [self = shared_from_this(), data] { self->queuedWrite(*data); });
    return n;
}

void ASyncTcpClientEx::directWrite(const std::vector<uint8_t> &buf, int *written) {
    auto c = conn();
    utils::Result<size_t> r;
    if (c) {
        r = c->Write(buf);
    } else {
        // Nothing to write on (the loop is between connections): a failure, not a
        // crash.
        r.err = closedErr();
    }
    if (r.err) {
        if (OnErrEvent) OnErrEvent(this, r.err, 2);
        RequestDisconnect(r.err.String());
    }
    // On a Write error r.value holds the bytes sent before the failure, so partial writes are
    // still counted.
    sendBytes += static_cast<int64_t>(r.value);
    {
        std::lock_guard lk(mu_);
        lastSendTime_ = utils::Time::Now();
    }
    *written = static_cast<int>(r.value);
}

void ASyncTcpClientEx::queuedWrite(const std::vector<uint8_t> &buf) {
    // Raised before startflag is read: a stop stores startflag before it waits,
    // so either the stop waits for this write or this write sees the client
    // stopped.
    closeWg->Add(1);
    std::shared_ptr<TcpConn> c;
    if (startflag.load() != 0) c = conn();
    // Done is called by hand here because DoneOnExit is built only on the path that writes.
    if (!c) {
        closeWg->Done();
        if (OnErrEvent) OnErrEvent(this, closedErr(), 2);
        return;
    }
    DoneOnExit done(closeWg);
    auto r = c->Write(buf);
    // On failure neither sendBytes nor lastSendTime_ changes.
    if (r.err) {
        if (OnErrEvent) OnErrEvent(this, r.err, 2);
        RequestDisconnect(r.err.String());
        return;
    }
    sendBytes += static_cast<int64_t>(r.value);
    std::lock_guard lk(mu_);
    lastSendTime_ = utils::Time::Now();
}

// While connected, the peer text captured at connect time; otherwise the configured RemoteAddress.
std::string ASyncTcpClientEx::GetRemoteAddress() const {
    if (auto c = conn()) return c->RemoteAddr();
    return RemoteAddress;
}

}  // namespace dnet
