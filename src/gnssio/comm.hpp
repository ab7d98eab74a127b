// Comm lines: byte-stream endpoints (serial port, TCP client and server, NTRIP client and source,
// file writers, layers over another line) reached through I_Comm and created from one-line
// commands ("tcp://host:port", "ntripclt://user:pass@host:2101/MOUNT", ...) by the scheme
// registry (registry.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "utils/container/safe_list.hpp"
#include "utils/fmt/error.hpp"

namespace gnssio {

class I_Comm;

// Receives a line's events. Called on the line's own threads; the data is valid for the call.
class I_CommListener {
public:
    virtual ~I_CommListener() = default;
    virtual void OnConnect(I_Comm* line) = 0;
    virtual void OnDisconnect(I_Comm* line) = 0;
    virtual void OnReceive(I_Comm* line, std::span<const uint8_t> data) = 0;
};

class I_Comm {
public:
    virtual ~I_Comm() = default;
    virtual void AddListener(std::shared_ptr<I_CommListener> listener) = 0;
    virtual void RemoveListener(const std::shared_ptr<I_CommListener>& listener) = 0;
    // The count of bytes accepted; below 0 when the line cannot send (see the line's LastErr).
    virtual int Send(std::span<const uint8_t> data) = 0;
    // Starts the line's working; an error says in words why it cannot.
    virtual utils::Error Start() = 0;
    virtual void Stop() = 0;
};

// Common base of the line kinds: the listener list, the kind's name, and the answers of a line
// whose working is not built yet (Start and Send fail and say so; they never pretend success).
// The settings a command gave are fixed at creation and read through each kind's GetSettings().
class CommLine : public I_Comm {
public:
    explicit CommLine(std::string scheme) : scheme_(std::move(scheme)) {}
    CommLine(const CommLine&) = delete;
    CommLine& operator=(const CommLine&) = delete;

    void AddListener(std::shared_ptr<I_CommListener> listener) override;
    void RemoveListener(const std::shared_ptr<I_CommListener>& listener) override;
    int Send(std::span<const uint8_t> data) override;
    utils::Error Start() override;
    void Stop() override {}

    // The class name of the kind ("CommTcpSvr").
    virtual const char* Kind() const = 0;
    // The scheme the line was created from ("tcpsvr2://").
    const std::string& Scheme() const { return scheme_; }
    size_t ListenerCount() const { return listeners_.Count(); }
    // The reason of the last failed Start or Send.
    utils::Error LastErr() const;

protected:
    // Calls fn for every listener registered at the moment of the call.
    template <class F>
    void forEachListener(F&& fn) const {
        listeners_.ForEach(fn);
    }
    void fireConnect() {
        forEachListener([this](const std::shared_ptr<I_CommListener>& l) { l->OnConnect(this); });
    }
    void fireDisconnect() {
        forEachListener(
            [this](const std::shared_ptr<I_CommListener>& l) { l->OnDisconnect(this); });
    }
    void fireReceive(std::span<const uint8_t> data) {
        forEachListener(
            [this, data](const std::shared_ptr<I_CommListener>& l) { l->OnReceive(this, data); });
    }
    utils::Error notBuilt(const char* op) const;
    // Records err as the line's LastErr.
    void setLastErr(utils::Error err) const;
    // Says a failure in words once: a warning with who in front, kept as LastErr; the same
    // reason again stays quiet until clearSaid().
    void sayOnce(const std::string& who, const std::string& reason) const;
    // After a success: true when a failure had been said (the next one is said again).
    bool clearSaid() const;
    // A refused Send: records err and logs it once per line (a sender in a loop must not flood
    // the log); always -1.
    int refuseSend(utils::Error err) const;

private:
    std::string scheme_;
    utils::SafeList<std::shared_ptr<I_CommListener>> listeners_;
    mutable std::mutex errMu_;
    mutable utils::Error lastErr_;     // guarded by errMu_
    mutable bool sendWarned_ = false;  // guarded by errMu_
    mutable std::string lastSaid_;     // guarded by errMu_
};

}  // namespace gnssio
