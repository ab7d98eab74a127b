// The line kinds. Each holds the settings its command gave, fixed at creation and read through
// GetSettings(); the working of each kind (Start, Stop, Send, listeners) belongs in the kind's
// own source file. Kinds whose working is not built answer Start and Send with an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gis/geodesy.hpp"
#include "gis/nmea.hpp"
#include "gnssio/comm.hpp"
#include "utils/container/monitor.hpp"
#include "utils/container/multi_time_section.hpp"
#include "utils/container/se_buf_pack.hpp"
#include "utils/task/clock.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace gnssio {

namespace detail {
class NtripSourceConn;
}

// "tcp://" address [ "/" GGA template ]: a reconnecting TCP client.
class CommTcpClient final : public CommLine {
public:
    struct Settings {
        uint32_t ObjectId = 0;  // process-wide connection number
        std::string Address;    // host, a colon, the port
        std::string GGATemplate;
        gis::NMEA GGA;           // the template parsed; zero when there is none
        bool GGAParsed = false;  // the template has a sentence frame and 15 fields
        std::chrono::nanoseconds ReconnectInterval{std::chrono::seconds(5)};
        bool QueueSend = false;  // direct writes
        int SendQueueSize = 1024;
        std::chrono::nanoseconds TimeOut{std::chrono::seconds(30)};
        int RecvBlockSize = 1024;
    };
    CommTcpClient(std::string scheme, Settings s);
    ~CommTcpClient() override;
    const char* Kind() const override { return "CommTcpClient"; }
    const Settings& GetSettings() const { return s_; }

    // Connects, and again ReconnectInterval after every failure or loss, each said once; while
    // connected, the GGA template (when there is one) goes out at once and every kGGAEvery with
    // the current UTC time.
    utils::Error Start() override;
    void Stop() override;
    // Writes the bytes now; -1 when not started or not connected (said once per outage).
    int Send(std::span<const uint8_t> data) override;
    static constexpr std::chrono::seconds kGGAEvery{5};

private:
    struct Impl;
    const Settings s_;
    std::unique_ptr<Impl> impl_;
};

// "tcpsvr://" / "tcpsvr2://": a TCP server. Its two speed monitors are registered with the
// monitor center for the line's life.
class CommTcpSvr final : public CommLine {
public:
    struct Settings {
        uint32_t ObjectId = 0;
        std::string Id;             // the listen address
        std::string ListenAddress;  // host:port or :port
        int8_t MaxClients = 0;
        int8_t KickSeconds = 0;
        bool Queued = false;
    };
    CommTcpSvr(std::string scheme, Settings s);
    ~CommTcpSvr() override;
    const char* Kind() const override { return "CommTcpSvr"; }
    const Settings& GetSettings() const { return s_; }
    std::string IoMonitorId() const;    // "%d_task_io"
    std::string SizeMonitorId() const;  // "%d_task_size"
    const std::shared_ptr<utils::MonitorSpeedNTimeRec>& IoMonitor() const { return io_; }
    const std::shared_ptr<utils::MonitorSpeedSizeRec>& SizeMonitor() const { return size_; }

    // A client queued more than this many bytes it has not read is dropped.
    static constexpr size_t kMaxClientQueue = 4 * 1024 * 1024;
    // Without queued sending, a client that takes nothing for this long is dropped.
    static constexpr std::chrono::seconds kDirectWriteTimeout{10};

    // Listens on the address; the error says why it cannot. Clients' connects and disconnects
    // raise OnConnect / OnDisconnect, what they send OnReceive.
    utils::Error Start() override;
    // Closes every client and the listening socket.
    void Stop() override;
    // Every connected client gets the bytes. Queued: each client has its own queue, so a client
    // that does not read never holds up the others (and is dropped past kMaxClientQueue);
    // otherwise the bytes are written before Send returns. The whole count; -1 when not started.
    int Send(std::span<const uint8_t> data) override;
    // The port listened on (the one the system chose for port 0); 0 when not started.
    int ListenPort() const;
    size_t ClientCount() const;

private:
    struct Impl;
    const Settings s_;
    std::shared_ptr<utils::MonitorSpeedNTimeRec> io_;
    std::shared_ptr<utils::MonitorSpeedSizeRec> size_;
    std::unique_ptr<Impl> impl_;
};

// "com://" device [ ":" baud rate [ "/" ... ] ]: a serial port.
class CommSerial final : public CommLine {
public:
    struct Settings {
        std::string Device;
        int BaudRate = 115200;
    };
    CommSerial(std::string scheme, Settings s);
    ~CommSerial() override;
    const char* Kind() const override { return "CommSerial"; }
    const Settings& GetSettings() const { return s_; }

    // Opens the device raw at the baud rate, 8 data bits, no parity, one stop bit, and opens it
    // again about every second after it went away (or while it cannot be opened), each failure
    // said once. A baud rate the system does not know is refused.
    utils::Error Start() override;
    void Stop() override;
    // Writes the bytes now (waiting up to kWriteTimeout for the device to take them); -1 when
    // not started or the device is not open.
    int Send(std::span<const uint8_t> data) override;
    static constexpr std::chrono::seconds kWriteTimeout{5};

private:
    struct Impl;
    const Settings s_;
    std::unique_ptr<Impl> impl_;
};

// "ntripsvr://" authorization "@" address "/" mount [ "/" receive time-out ]: an NTRIP 1.0
// source feeding a caster.
class CommNtripSvr final : public CommLine {
public:
    struct Settings {
        uint32_t ObjectId = 0;
        std::string Authorization;  // the caster's source password; secret
        std::string Address;
        std::string MountPoint;
        int RecvTimeOutSecs = 0;  // > 0: break a connection that received nothing for longer
        std::chrono::nanoseconds TimeOut{std::chrono::seconds(30)};
        int RecvBlockSize = 1024;
    };
    CommNtripSvr(std::string scheme, Settings s);
    ~CommNtripSvr() override;
    const char* Kind() const override { return "CommNtripSvr"; }
    const Settings& GetSettings() const { return s_; }

    // Connects and logs in ("SOURCE <password> <mount>"), and does so again after every failure;
    // OnConnect once the caster answered "ICY 200 OK".
    utils::Error Start() override;
    void Stop() override;
    // Relays the bytes while the caster has the source; otherwise they are counted and the
    // failure said once. -1 when not started.
    int Send(std::span<const uint8_t> data) override;
    // The login request, as sent after every connect.
    std::string Request() const;
    // "[ntripsvr://***@address/mount]": the password is never shown.
    std::string Who() const;

private:
    const Settings s_;
    std::unique_ptr<detail::NtripSourceConn> conn_;
};

// "ntrip2svr://" [ user [ ":" password ] "@" ] address "/" mount: an NTRIP 2.0 source.
class CommNtripSvrV2 final : public CommLine {
public:
    struct Settings {
        uint32_t ObjectId = 0;
        std::string User;
        std::string Password;       // secret
        std::string Authorization;  // Base64 of user ":" password; secret
        std::string Address;
        std::string MountPoint;
        int RecvBlockSize = 1024;
    };
    CommNtripSvrV2(std::string scheme, Settings s);
    ~CommNtripSvrV2() override;
    const char* Kind() const override { return "CommNtripSvrV2"; }
    const Settings& GetSettings() const { return s_; }

    // Connects and posts the stream ("POST /<mount> HTTP/1.1", "Ntrip-Version: Ntrip/2.0",
    // Basic authorization, chunked), and does so again after every failure; OnConnect once the
    // caster answered "HTTP/1.x 200".
    utils::Error Start() override;
    void Stop() override;
    // Relays the bytes as one chunk while the caster has the source; otherwise they are counted
    // and the failure said once. -1 when not started.
    int Send(std::span<const uint8_t> data) override;
    std::string Request() const;
    // "[ntrip2svr://user:***@address/mount]".
    std::string Who() const;

private:
    const Settings s_;
    std::unique_ptr<detail::NtripSourceConn> conn_;
};

// The configuration of an NTRIP client line (JSON after the position).
struct NtripClientConf {
    bool Given = false;     // a configuration was read
    std::string UserAgent;  // "": the NTRIP client's own pick
    int Rand = 0;
    int RandSec = 0;  // random shift of the time sections' bounds, seconds (600 when Rand > 0)
    std::chrono::nanoseconds Start{0}, End{0};  // working window
    int OnlineMinutes = 0, OfflineMinutes = 0;
    std::string TimeSectionsText;
    utils::MultiTimeSection TimeSections;  // shifted by RandSec
    bool HasTimeSections = false;
    std::string GenPath;    // file path, or an "http..." address, of the track's points
    double GenSpeed = 100;  // metres per minute along the generated track
    // The line decides itself when it may connect (Start > 0 or time sections given).
    bool OwnConnectPermission = false;
    int NtripVersion = 1;      // "ntrip-version": 1 (HTTP/1.0 request) or 2 (NTRIP 2.0)
    bool Tls = false;          // "tls": 1
    bool TlsInsecure = false;  // "tls-insecure": 1 skips the certificate and host-name checks
};

// "ntripclt://" / "ntripcltex://": an NTRIP rover client.
class CommNtripClient final : public CommLine {
public:
    enum class PositionKind { None, GGA, LngLat };
    struct Settings {
        uint32_t ObjectId = 0;
        std::string User;
        std::string Pass;  // secret
        std::string Address;
        std::string MountPoint;
        std::string Position;  // the third part as written
        PositionKind PosKind = PositionKind::None;
        gis::NMEA GGA;  // the sentence sent to the caster (when PosKind != None)
        bool GGAParsed = false;
        double OriginLng = 0, OriginLat = 0, OriginHeight = 0;
        std::string ConfText;  // the fourth part, unescaped
        NtripClientConf Conf;
        uint8_t TrimNtripShake = 0;  // 1 for "ntripcltex://"
    };
    CommNtripClient(std::string scheme, Settings s)
        : CommLine(std::move(scheme)), s_(std::move(s)) {}
    ~CommNtripClient() override;
    const char* Kind() const override { return "CommNtripClient"; }
    // Connects (and reconnects) on a thread of its own whenever the configuration lets it; the
    // listeners get the stream's body. An error only for a line that cannot work at all.
    utils::Error Start() override;
    // Closes the connection and joins the thread; no listener is called after it returns.
    void Stop() override;
    // Writes to the caster while connected; -1 otherwise (LastErr says why).
    int Send(std::span<const uint8_t> data) override;
    const Settings& GetSettings() const { return s_; }
    // "[%d]%s:***@%s/%s": number, user, address, mount point; the password is never shown.
    std::string String() const { return StringOf(s_); }
    static std::string StringOf(const Settings& s);

    // Loads the "gen-path" track (a file, or an "http..." address read with a 10 s time-out and
    // at most 1 MiB), the time between two points being CalcuDis / GenSpeed x 60 seconds.
    // Every failure is logged at warning level and returned; success logs the track's total
    // time. Not done at creation, which must not touch files or the network.
    utils::Result<std::shared_ptr<gis::GenPoint>> LoadGenPath() const;

    class Runner;

private:
    const Settings s_;
    std::mutex runMu_;
    std::shared_ptr<Runner> run_;  // guarded by runMu_; set while started
};

// "filew://" / "filewEx://": a raw file writer; "fileREW://" (CommRawFileReWriter) rewrites the
// file whenever its name changes instead of appending.
class CommRawFileWriter : public CommLine {
public:
    struct Settings {
        bool IsUTC = true;  // file times in UTC, else local
        std::string FileTemplate;
        int BufSize = 0;       // write buffer size; 0: the writer's default
        std::string ConfText;  // "filewEx://": the configuration, unescaped
    };
    CommRawFileWriter(std::string scheme, Settings s);
    ~CommRawFileWriter() override;
    const char* Kind() const override { return "CommRawFileWriter"; }
    const Settings& GetSettings() const { return s_; }

    // Opens the file the template names now (creating missing folders); a path that is not a
    // regular file, or one that cannot be opened, is refused with the reason.
    utils::Error Start() override;
    // Writes what is buffered and closes the file.
    void Stop() override;
    // Buffers the bytes for the file the template names at this moment; the whole count, or -1
    // when the line is not started. Failures to write are logged once and retried; the bytes
    // wait for the retry (up to a bound, past which they are counted as lost and said so).
    int Send(std::span<const uint8_t> data) override;
    // Writes what is buffered now.
    void Flush();
    // The clock that names the files; set before Start (tests move time by hand).
    void SetClock(utils::Clock* clock);
    // The file the bytes go to now ("" when not started).
    std::string CurrentPath() const;

protected:
    // "fileREW://": a file is truncated when the writer first opens it under a new name.
    virtual bool Rewrites() const { return false; }

private:
    struct Impl;
    const Settings s_;
    std::unique_ptr<Impl> impl_;
};

class CommRawFileReWriter final : public CommRawFileWriter {
public:
    using CommRawFileWriter::CommRawFileWriter;
    const char* Kind() const override { return "CommRawFileReWriter"; }

protected:
    bool Rewrites() const override { return true; }
};

// A line over another line.
class CommLayer : public CommLine {
public:
    CommLayer(std::string scheme, std::shared_ptr<I_Comm> inner)
        : CommLine(std::move(scheme)), inner_(std::move(inner)) {}
    // The line below; null only for an RSA layer created without a command.
    const std::shared_ptr<I_Comm>& Inner() const { return inner_; }

private:
    const std::shared_ptr<I_Comm> inner_;
};

// "tasksender://" interval "/" payload "/" inner command: sends the payload to the inner line
// every interval.
class CommTaskSender final : public CommLayer {
public:
    struct Settings {
        int IntervalMs = 1000;
        std::vector<uint8_t> Payload;
        bool PayloadHex = false;  // given as "hex:..."
    };
    CommTaskSender(std::string scheme, Settings s, std::shared_ptr<I_Comm> inner);
    ~CommTaskSender() override;
    const char* Kind() const override { return "CommTaskSender"; }
    const Settings& GetSettings() const { return s_; }

    // Starts the inner line; while it is connected the payload goes to it every interval (the
    // first time at the connect). The inner line's events are this line's.
    utils::Error Start() override;
    void Stop() override;
    // To the inner line.
    int Send(std::span<const uint8_t> data) override;

private:
    struct Impl;
    const Settings s_;
    std::unique_ptr<Impl> impl_;
};

// An RSA key held by a layer.
using EvpPkeyPtr = std::shared_ptr<EVP_PKEY>;

// "rsa-en-pub://" key "/" flag "/" inner command (public key, encrypting) and "rsa-de-pri://"
// (private key, decrypting).
class CommRSALayer : public CommLayer {
public:
    struct Settings {
        std::string KeyText;  // Base64 as given (escaped); secret for the private layer
        EvpPkeyPtr Key;       // null for a layer created without a command
        int KeyBits = 0;
        int Flag = 0;
    };
    CommRSALayer(std::string scheme, Settings s, std::shared_ptr<I_Comm> inner)
        : CommLayer(std::move(scheme), std::move(inner)), s_(std::move(s)) {}
    const Settings& GetSettings() const { return s_; }
    virtual bool PrivateKey() const = 0;

    // Not supported: Start and Send refuse with the reason (see rsa_layer.cpp).
    utils::Error Start() override;
    int Send(std::span<const uint8_t> data) override;

private:
    const Settings s_;
};

class CommRSAEncrptPublic final : public CommRSALayer {
public:
    using CommRSALayer::CommRSALayer;
    const char* Kind() const override { return "CommRSAEncrptPublic"; }
    bool PrivateKey() const override { return false; }
};

class CommRSADecrptPrivate final : public CommRSALayer {
public:
    using CommRSALayer::CommRSALayer;
    const char* Kind() const override { return "CommRSADecrptPrivate"; }
    bool PrivateKey() const override { return true; }
};

// "nmeagetter://" inner command: cuts the inner line's stream into NMEA sentences.
class CommNMEAGetter final : public CommLayer {
public:
    static constexpr int kPackSize = 1024;
    CommNMEAGetter(std::string scheme, std::shared_ptr<I_Comm> inner);
    ~CommNMEAGetter() override;
    const char* Kind() const override { return "CommNMEAGetter"; }
    const utils::SEBufPack& Packer() const { return pack_; }

    // Starts the inner line; OnReceive then gets one whole sentence ("$" ... "*" and the two
    // checksum digits) per call, whatever pieces the inner line delivered it in. Bytes between
    // sentences are skipped.
    utils::Error Start() override;
    void Stop() override;
    // To the inner line.
    int Send(std::span<const uint8_t> data) override;

private:
    void onInner(std::span<const uint8_t> data);
    utils::SEBufPack pack_;  // guarded by packMu_
    std::mutex packMu_;
    int tailLeft_ = 0;  // guarded by packMu_; checksum digits still to come
    std::shared_ptr<I_CommListener> forward_;
};

// "multichannel://" JSON: several lines used as numbered channels.
class CommMultiChannel final : public CommLine {
public:
    struct Channel {
        int Sn = 0;
        std::string Caption;
        int FilterFirstRecv = 1;
        std::string CmdLine;
        std::string CmdConf;
        std::shared_ptr<I_Comm> Line;
    };
    struct Settings {
        std::string Caption;
        std::vector<Channel> Channels;
    };
    CommMultiChannel(std::string scheme, Settings s);
    ~CommMultiChannel() override;
    const char* Kind() const override { return "CommMultiChannel"; }
    const Settings& GetSettings() const { return s_; }

    // Starts every channel; a channel that cannot start is said and the others run. An error
    // only when none can.
    utils::Error Start() override;
    void Stop() override;
    // To every channel; the count when at least one took the bytes, else -1.
    int Send(std::span<const uint8_t> data) override;

private:
    struct Impl;
    const Settings s_;
    std::unique_ptr<Impl> impl_;
};

// A listener of a "multichannel://" line that wants to know which channel received the bytes;
// other listeners get them through OnReceive.
class I_MultiChannelListener : public I_CommListener {
public:
    virtual void OnChannelReceive(I_Comm* line, int sn, std::span<const uint8_t> data) = 0;
};

}  // namespace gnssio
