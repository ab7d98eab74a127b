// ASyncTcpClientEx keeps one TCP connection to a fixed address alive while it is started.
//
// One receive loop (a guarded background task) connects, reads blocks of RecvBlockSize bytes and
// hands each to OnRecvBuffer; after any failure it drops the socket, pauses about a second and
// connects again. Queued sends run on DefaultWorkers under the client's own group (object_id),
// so the writes of one connection keep their order, never overlap and never block the loop.
//
//   auto c = dnet::NewASyncTcpClientEx();
//   c->RemoteAddress = "127.0.0.1:2101";
//   c->OnRecvBuffer = [](dnet::ASyncTcpClientEx*, std::span<const uint8_t> block) { ... };
//   c->Start();
//   c->PostSendBuffer(bytes);
//   c->innerCheckClose();   // never from the client's own event handlers
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dnet/socket.hpp"
#include "utils/fmt/error.hpp"
#include "utils/task/wait_group.hpp"
#include "utils/text/time.hpp"

namespace dnet {

class ASyncTcpClientEx;

// A stopped client with a fresh object number, a 5 s reconnect interval, 1024-byte blocks and
// queued sending on.
std::shared_ptr<ASyncTcpClientEx> NewASyncTcpClientEx();

using EventTcpClientEx = std::function<void(ASyncTcpClientEx*)>;
// The block is valid for the call only; a handler that keeps it copies it.
using EventBufferEx = std::function<void(ASyncTcpClientEx*, std::span<const uint8_t>)>;
using EventTcpClientResultEx = std::function<bool(ASyncTcpClientEx*)>;
// kind 1: read failure, 2: write failure or send on a closed client, 3: connect failure.
using EventTcpClientErr = std::function<void(ASyncTcpClientEx*, const utils::Error&, int)>;
using DialFunc = std::function<utils::Result<std::shared_ptr<TcpConn>>(std::string_view network,
                                                                       std::string_view address)>;
// Called when RecvIdleTimeout passed without a byte; idle is the time since the last byte (or
// since the connect, before the first one).
using EventRecvIdle =
    std::function<void(ASyncTcpClientEx*, std::chrono::steady_clock::duration idle)>;

// Next number of the process-wide counter shared by all connection objects; the first is 1.
uint32_t NextConnObjectId();

class ASyncTcpClientEx : public std::enable_shared_from_this<ASyncTcpClientEx> {
    struct Token {};
    friend std::shared_ptr<ASyncTcpClientEx> NewASyncTcpClientEx();

public:
    // Made only through NewASyncTcpClientEx: queued writes keep the client alive while they
    // wait on the worker pool.
    explicit ASyncTcpClientEx(Token);
    // Stops the client (and waits for it) if it is still started.
    ~ASyncTcpClientEx();
    ASyncTcpClientEx(const ASyncTcpClientEx&) = delete;
    ASyncTcpClientEx& operator=(const ASyncTcpClientEx&) = delete;

    // Starts the receive loop; a second start while started only logs a warning.
    void Start();
    // Stops the client and waits until the receive loop and every queued write that has begun
    // have ended. Must not be called from the client's own event handlers.
    void innerCheckClose();
    // Closes the current socket and records the reason; the receive loop then reconnects. Any
    // thread; a second request before the next connect does nothing.
    void RequestDisconnect(std::string_view reason);
    // Queues (UseQueueSend) or writes the bytes; the count accepted or written, 0 when stopped.
    int PostSendBuffer(std::vector<uint8_t> buf);
    // The live socket's peer address, else RemoteAddress.
    std::string GetRemoteAddress() const;

    std::atomic<int64_t> sendBytes{0};
    std::atomic<int32_t> connectflag{0};
    std::atomic<int32_t> startflag{0};
    uint32_t object_id = 0;
    utils::Time start_t, stop_t;  // written by Start and the stop
    std::atomic<bool> IsTerminated{false};
    std::string RemoteAddress;  // set before Start
    uint16_t RecvBlockSize = 1024;

    EventTcpClientEx OnConnected;
    EventTcpClientEx OnDisconnected;
    EventTcpClientEx OnConnectFail;
    EventBufferEx OnRecvBuffer;
    EventTcpClientErr OnErrEvent;
    // Set before Start: with RecvIdleTimeout above zero, OnRecvIdle is called from the receive
    // loop after every RecvIdleTimeout without a byte, so the owner can notice a stalled peer.
    EventRecvIdle OnRecvIdle;
    std::chrono::milliseconds RecvIdleTimeout{0};

    bool UseQueueSend = false;

    // Reason of the last disconnect request and error of the last failed connect; copies,
    // since other threads write them.
    std::string LastDisMsg() const;
    utils::Error LastConnectErr() const;
    // The cause of the last failed connect in a few words ("connection refused", "host not
    // found"); the error text itself when a DailCb made the attempt.
    std::string LastConnectReason() const;
    utils::Time lastSendTime() const;
    utils::Time connectTime() const;
    utils::Time LastRecvTime() const;

    std::chrono::nanoseconds reconnectInterval{0};
    // Not recorded by this client (0 = never), so only the loop's one-second pause applies.
    utils::Time disTime;

    EventTcpClientResultEx BeforeConnectCb;
    DialFunc DailCb;

    // Held by the receive loop for its life and by every queued write while it runs.
    std::shared_ptr<utils::WaitGroup> closeWg = std::make_shared<utils::WaitGroup>();

private:
    std::shared_ptr<TcpConn> conn() const;
    void setConn(std::shared_ptr<TcpConn> c);
    std::shared_ptr<TcpConn> checkConnect();
    void handRecv();
    void queuedWrite(const std::vector<uint8_t>& buf);
    void directWrite(const std::vector<uint8_t>& buf, int* written);
    // Sleeps up to d; a stop wakes it early.
    void pause(std::chrono::milliseconds d);

    mutable std::mutex mu_;
    std::shared_ptr<TcpConn> Conn;   // guarded by mu_; set and cleared by the receive loop only
    std::string lastDisMsg_;         // guarded by mu_
    utils::Error lastConnectErr_;    // guarded by mu_
    std::string lastConnectReason_;  // guarded by mu_
    std::chrono::steady_clock::time_point lastByteAt_;  // receive loop only
    utils::Time lastSendTime_;                          // guarded by mu_
    utils::Time connectTime_;                           // guarded by mu_
    utils::Time lastRecvTime_;                          // guarded by mu_
    std::condition_variable wake_;                      // with mu_: ends the loop's pause at a stop
    std::mutex threadMu_;
    std::thread loop_;  // guarded by threadMu_; the receive loop, joined by the stop
};

}  // namespace dnet
