#include "gnssio/lines.hpp"

#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"

namespace gnssio {

void CommLine::AddListener(std::shared_ptr<I_CommListener> listener) {
    if (listener) listeners_.Add(std::move(listener));
}

void CommLine::RemoveListener(const std::shared_ptr<I_CommListener>& listener) {
    listeners_.Remove(listener);
}

utils::Error CommLine::notBuilt(const char* op) const {
    return utils::Errorf("%s(%s)不能%s: 这种线路的收发尚未实现", Kind(), scheme_, op);
}

utils::Error CommLine::Start() {
    auto err = notBuilt("启动");
    std::lock_guard lk(errMu_);
    lastErr_ = err;
    return err;
}

int CommLine::Send(std::span<const uint8_t>) { return refuseSend(notBuilt("发送")); }

void CommLine::setLastErr(utils::Error err) const {
    std::lock_guard lk(errMu_);
    lastErr_ = std::move(err);
}

void CommLine::sayOnce(const std::string& who, const std::string& reason) const {
    auto err = utils::Error(who + " " + reason);
    {
        std::lock_guard lk(errMu_);
        lastErr_ = err;
        if (reason == lastSaid_) return;
        lastSaid_ = reason;
    }
    utils::GlobalLogger()->Warnf("%s", err.Message());
}

bool CommLine::clearSaid() const {
    std::lock_guard lk(errMu_);
    const bool said = !lastSaid_.empty();
    lastSaid_.clear();
    return said;
}

int CommLine::refuseSend(utils::Error err) const {
    bool first = false;
    {
        std::lock_guard lk(errMu_);
        lastErr_ = err;
        first = !sendWarned_;
        sendWarned_ = true;
    }
    // Once per line: a sender in a loop must not flood the log.
    if (first) utils::GlobalLogger()->Warnf("%s", err.Message());
    return -1;
}

utils::Error CommLine::LastErr() const {
    std::lock_guard lk(errMu_);
    return lastErr_;
}

std::string CommTcpSvr::IoMonitorId() const { return utils::Sprintf("%d_task_io", s_.ObjectId); }

std::string CommTcpSvr::SizeMonitorId() const {
    return utils::Sprintf("%d_task_size", s_.ObjectId);
}

std::string CommNtripClient::StringOf(const Settings& s) {
    return utils::Sprintf("[%d]%s:***@%s/%s", s.ObjectId, s.User, s.Address, s.MountPoint);
}

}  // namespace gnssio
