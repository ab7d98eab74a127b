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

#include <chrono>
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

// What the client does about trouble, in one place: a caster silent for kStallWarnAfter is
// reported, one silent for kStallReconnectAfter is dropped and dialled again; after a refusal the
// pause before the next attempt doubles from kRetryInterval up to kMaxRetryInterval; the same
// failure is reported again at most every kRepeatReportEvery.
inline constexpr std::chrono::seconds kStallWarnAfter{30};
inline constexpr std::chrono::seconds kStallReconnectAfter{120};
inline constexpr std::chrono::seconds kRetryInterval{1};
inline constexpr std::chrono::seconds kMaxRetryInterval{300};
inline constexpr std::chrono::seconds kRepeatReportEvery{60};

// A duration as people read it: "30 s", "0.2 s".
std::string SecondsText(std::chrono::steady_clock::duration d);

// The caster's answer to the request, judged from its first bytes.
struct CasterReply {
    enum Verdict { Pending, Accepted, Refused };
    Verdict verdict = Pending;
    std::string reason;  // for Refused, in words; caster text in it is made safe for a terminal
};
// Accepted: a status line "ICY 200 ..." or "HTTP/1.x 200 ...". Refused: any other complete first
// line, a source table, or bytes that cannot begin a status line. Pending: more bytes needed.
CasterReply JudgeCasterReply(std::string_view head, std::string_view mountPoint);

// Which failure reports are written: a reason different from the last one at once; the same one
// again only after kRepeatReportEvery, with the number of times it came meanwhile.
class FailureReports {
public:
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> Now;  // empty: the steady clock

    // The text to write for this failure, or the empty text when it is held back.
    std::string Note(const std::string& reason);
    // After a success: the next failure is written at once.
    void Clear();

private:
    std::string last_;
    Clock::time_point lastAt_;
    int held_ = 0;
};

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

    // Set before Open; tests shorten them.
    std::chrono::milliseconds StallWarnAfter = kStallWarnAfter;
    std::chrono::milliseconds StallReconnectAfter = kStallReconnectAfter;
    std::chrono::milliseconds StallCheckEvery{1000};
    std::chrono::milliseconds RetryInterval = kRetryInterval;
    std::chrono::milliseconds MaxRetryInterval = kMaxRetryInterval;
    FailureReports Reports;  // receive loop only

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
    void onConnectFail();
    void onRecvIdle(std::chrono::steady_clock::duration idle);
    // Writes the failure as a warning line, when Reports lets it through; `then` is appended.
    void warnFailure(const std::string& reason, const std::string& then);
    void refuse(const std::string& reason);

    // Receive loop only: the caster's answer on this connection, the refusal pause.
    std::vector<uint8_t> reply_;
    CasterReply::Verdict verdict_ = CasterReply::Pending;
    bool closing_ = false;  // the client itself is closing this connection
    bool stallWarned_ = false;
    std::chrono::steady_clock::duration retryDelay_{};
    std::chrono::steady_clock::time_point retryAt_{};

    mutable std::mutex mu_;
    std::vector<uint8_t> postHeader;  // guarded by mu_
};

// A closed client: fresh TCP client (5 s reconnect interval, 1024-byte blocks, queued sending),
// a user agent picked at random, every other field empty.
std::shared_ptr<NtripClient> NewNtripClient();

}  // namespace gnss
