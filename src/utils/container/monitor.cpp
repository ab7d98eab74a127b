/*
 * Keeps event and byte counters with rates computed from their growth, plus a registry of such
 * records keyed by AnyKey. Counters rise through atomic adds on hot paths, while Calcu turns the
 * growth since the last Calcu into a per-second rate and moves the marks. MonitorCenter stores
 * entries in a hash map under one mutex and caches a listing in registration order, which each add
 * or remove drops and List rebuilds.
 */
#include "utils/container/monitor.hpp"

#include <algorithm>
#include <cmath>

#include "utils/fmt/fmt.hpp"

namespace utils {

namespace {

// Registration numbers for AnyKey entries across every MonitorCenter; the first registration gets
// 1.
std::atomic<uint32_t> monitor_addsn{0};

// (now − mark) / secs, rounded to the nearest whole number.
int64_t Rate(int64_t now, int64_t mark, double secs) {
    // Callers pass secs > 0 only. Example: now 250, mark 100, secs 2 gives 75.
    return static_cast<int64_t>(std::llround(static_cast<double>(now - mark) / secs));
}

}  // namespace

std::string MonitorSpeedNTimeRec::SpeedInfo() const {
    return Sprintf("%d(s) %d", LastSpeed.load(), CurrN.load());
}

void MonitorSpeedNTimeRec::Calcu(double secs) {
    // CurrN is read once so the rate and the new mark use the same count; events added after this
    // read fall into the next period.
    const int64_t n = CurrN.load();
    if (secs > 0) LastSpeed.store(Rate(n, LastN.load(), secs));
    LastN.store(n);
}

void MonitorSpeedNTimeRec::GetInfo(const GetInfoCbFunc& cb) const {
    if (!cb) return;
    // Figures are reported with the record as a const IMonitorRec* in std::any and each value as
    // int64_t.
    const std::any self = static_cast<const IMonitorRec*>(this);
    cb(self, Id, "n", CurrN.load());
    cb(self, Id, "speed", LastSpeed.load());
}

void MonitorSpeedNTimeRec::Reset() {
    CurrN.store(0);
    LastN.store(0);
    LastSpeed.store(0);
}

std::string MonitorSpeedSizeRec::LastSpeedCalcuInfo() const {
    std::lock_guard<std::mutex> lk(infoMu_);
    return lastSpeedCalcuInfo_;
}

void MonitorSpeedSizeRec::Calcu(double secs) {
    const int64_t n = CurrN.load();
    const int64_t size = CurrSize.load();
    // Growth is taken before the marks move, so the text shows this period's increase even when
    // secs <= 0 leaves the rates unchanged.
    const int64_t dn = n - LastN.load();
    const int64_t dsize = size - LastSize.load();
    if (secs > 0) {
        LastSpeedN.store(Rate(n, LastN.load(), secs));
        LastSpeedSize.store(Rate(size, LastSize.load(), secs));
    }
    LastN.store(n);
    LastSize.store(size);
    std::string info = Sprintf("n:%d(+%d) %d/s, size:%d(+%d) %d/s, in %.3fs", n, dn,
                               LastSpeedN.load(), size, dsize, LastSpeedSize.load(), secs);
    // Only the text assignment is under infoMu_; the counters are atomics and need no lock.
    std::lock_guard<std::mutex> lk(infoMu_);
    lastSpeedCalcuInfo_ = std::move(info);
}

void MonitorSpeedSizeRec::GetInfo(const GetInfoCbFunc& cb) const {
    if (!cb) return;
    const std::any self = static_cast<const IMonitorRec*>(this);
    cb(self, Id, "n", CurrN.load());
    cb(self, Id, "speed-n", LastSpeedN.load());
    cb(self, Id, "size", CurrSize.load());
    cb(self, Id, "speed-size", LastSpeedSize.load());
}

void MonitorSpeedSizeRec::Reset() {
    CurrSize.store(0);
    LastSize.store(0);
    LastSpeedSize.store(0);
    CurrN.store(0);
    LastN.store(0);
    LastSpeedN.store(0);
}

void MonitorCenter::AddMonitorRec(const AnyKey& id, std::shared_ptr<IMonitorRec> rec) {
    // The entry is built outside the lock to keep the critical section short.
    auto entry = std::make_shared<monitor_strorage_rec>();
    entry->addsn = monitor_addsn.fetch_add(1) + 1;
    entry->id = id;
    entry->sn = 0;
    entry->rec = std::move(rec);
    std::lock_guard<std::mutex> lk(mu_);
    // Re-adding an id replaces its entry with a new, higher addsn, so it moves to the end of
    // List's order.
    recs_.insert_or_assign(id, std::move(entry));
    list_.clear();
    listValid_ = false;
}

void MonitorCenter::RemoveMonitorRec(const AnyKey& id) {
    std::lock_guard<std::mutex> lk(mu_);
    recs_.erase(id);
    list_.clear();
    listValid_ = false;
}

std::shared_ptr<const monitor_strorage_rec> MonitorCenter::Get(const AnyKey& id) const {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = recs_.find(id);
    return it == recs_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const monitor_strorage_rec>> MonitorCenter::List() const {
    std::lock_guard<std::mutex> lk(mu_);
    if (!listValid_) {
        list_.clear();
        list_.reserve(recs_.size());
        for (const auto& [id, e] : recs_) list_.push_back(e);
        // The hash map's order is arbitrary; sorting by addsn gives registration order.
        std::sort(list_.begin(), list_.end(),
                  [](const auto& a, const auto& b) { return a->addsn < b->addsn; });
        listValid_ = true;
    }
    // A copy is returned, so callers keep their entries after later changes.
    return list_;
}

size_t MonitorCenter::Count() const {
    std::lock_guard<std::mutex> lk(mu_);
    return recs_.size();
}

MonitorCenter& DefaultMonitorCenter() {
    // Never deleted, so it is not destroyed at exit.
    static MonitorCenter* center = new MonitorCenter;  // used until the process ends
    return *center;
}

}  // namespace utils
