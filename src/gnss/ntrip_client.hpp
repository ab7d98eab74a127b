// NtripClient logs in to an NTRIP caster as a rover (NTRIP version 1) and passes the caster's
// stream to its owner. It sits on one ASyncTcpClientEx, which reconnects after failures; on every
// connect the request is sent again, and the caster's first reply block is recorded, logged and
// (with trimNtripShake) stripped of its "ICY 200 OK" status line.
//
// Request sent on every connect, in one write:
//   GET /<mount point> HTTP/1.0\r\n
//   User-Agent:NTRIP <user agent>\r\n
//   Authorization: Basic <base64 of user:password>\r\n      (when authstr is not empty)
//   \r\n
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dnet/async_tcp_client_ex.hpp"
#include "utils/text/time.hpp"

namespace gnss {

class NtripClient;

// The caster's first reply as the debug log shows it: the leading text (printable ASCII, CR, LF,
// tab) as received, and for the binary stream that usually follows in the same block only its
// size, "<N bytes of binary data>". Raw stream bytes would otherwise reach the console, where
// control bytes from the network could drive the terminal.
std::string CasterReplyForLog(std::span<const uint8_t> block);

using EventNtripClientBuffer = std::function<void(NtripClient*, std::span<const uint8_t>)>;
using EventNtripClient = std::function<void(NtripClient*)>;

// The built-in user agent texts, one of which a new client picks at random.
std::span<const std::string_view> NtripUserAgents();

class NtripClient {
    struct Token {};
    friend std::shared_ptr<NtripClient> NewNtripClient();

public:
    explicit NtripClient(Token);
    // Stops the connection and waits for it; the TCP client's handlers point at this object.
    ~NtripClient();
    NtripClient(const NtripClient&) = delete;
    NtripClient& operator=(const NtripClient&) = delete;

    std::shared_ptr<dnet::ASyncTcpClientEx> TcpClient;
    // Type of the client's debug lines; empty: no debug lines.
    std::string LogTypeStr;
    std::string RemoteAddress;
    std::string MountPoint;
    std::string User, Pass;

    // Touched only by the TCP client's receive loop once the client is open.
    int state = 0;    // 0 until the first block after a connect has been handled
    int recvCnt = 0;  // blocks received since the last connect

    std::string authstr;    // Base64 of User:Pass; empty: no authorization line
    std::string userAgent;  // product text after "NTRIP " in the user agent line
    uint8_t trimNtripShake = 0;
    std::string LastFirstRecv;
    utils::Time LastFirstRecvT;

    EventNtripClientBuffer eventRecvBuffer;
    EventNtripClient eventOnDisconnected, eventOnConnected;

    // Stores the credentials; true when the authorization text changed.
    bool SetNtripClientUser(std::string_view user, std::string_view pass);
    bool SetRemoteAddress(std::string_view addr);
    bool SetRequestMountPoint(std::string_view mountPoint);
    void SetOnRecvBuffer(EventNtripClientBuffer handler);
    // Rebuilds the request and hands the address to the TCP client.
    void Reload();
    void Open();
    // Stops the connection, waits for it, and empties the request.
    void Close();
    // "[object id]user:***@address/mountpoint"; the password is never shown.
    std::string String() const;
    std::vector<uint8_t> GetPostHeader() const;

private:
    void onConnected();
    void onRecvBuffer(std::span<const uint8_t> block);
    void onDisconnected();
    bool onBeforeConnect();

    mutable std::mutex mu_;
    std::vector<uint8_t> postHeader;  // guarded by mu_
};

// A closed client: fresh TCP client (5 s reconnect interval, 1024-byte blocks, queued sending),
// a user agent picked at random, every other field empty.
std::shared_ptr<NtripClient> NewNtripClient();

}  // namespace gnss
