// Speed monitors: event and byte counters that queues and pools raise on their push and pop
// paths with atomic adds, and a registry of such records by id. A periodic Calcu (run by whoever
// shows rates; nothing in this program does) turns the growth of a count into a rate.
//
//   auto pushes = std::make_shared<MonitorSpeedNTimeRec>();
//   pushes->CurrN.fetch_add(1);           // per accepted push
//   status += pushes->SpeedInfo();       // "0(s) 1"
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/container/any_key.hpp"

namespace utils {

class IMonitorRec;

// Receives a record's figures one by one: (the record as const IMonitorRec*, the record's Id,
// the figure's name, the figure's value as int64_t).
using GetInfoCbFunc = std::function<void(const std::any& rec, const std::string& id,
                                         const std::string& name, const std::any& value)>;

class IMonitorRec {
public:
    virtual ~IMonitorRec() = default;
    // Turns the growth of the counts since the last call into rates per second over secs
    // seconds; secs <= 0 only moves the marks. One caller at a time.
    virtual void Calcu(double secs) = 0;
    virtual void GetInfo(const GetInfoCbFunc& cb) const = 0;
    virtual void Reset() = 0;
};

class MonitorSpeedNTimeRec : public IMonitorRec {
public:
    explicit MonitorSpeedNTimeRec(std::string id = "") : Id(std::move(id)) {}
    MonitorSpeedNTimeRec(const MonitorSpeedNTimeRec&) = delete;
    MonitorSpeedNTimeRec& operator=(const MonitorSpeedNTimeRec&) = delete;

    std::atomic<int64_t> CurrN{0};      // events counted so far
    std::atomic<int64_t> LastN{0};      // CurrN at the last Calcu
    std::atomic<int64_t> LastSpeed{0};  // events per second found by the last Calcu
    std::string Id;                     // set before the record is shared

    // Counts n events.
    void Delta(int64_t n = 1) { CurrN.fetch_add(n); }
    // "%d(s) %d" of LastSpeed and CurrN, the form status texts show.
    std::string SpeedInfo() const;

    void Calcu(double secs) override;
    // Figures "n" (CurrN) and "speed" (LastSpeed).
    void GetInfo(const GetInfoCbFunc& cb) const override;
    // CurrN, LastN and LastSpeed become 0; Id stays.
    void Reset() override;
};

class MonitorSpeedSizeRec : public IMonitorRec {
public:
    explicit MonitorSpeedSizeRec(std::string id = "") : Id(std::move(id)) {}
    MonitorSpeedSizeRec(const MonitorSpeedSizeRec&) = delete;
    MonitorSpeedSizeRec& operator=(const MonitorSpeedSizeRec&) = delete;

    std::atomic<int64_t> CurrSize{0};       // bytes counted so far
    std::atomic<int64_t> LastSize{0};       // CurrSize at the last Calcu
    std::atomic<int64_t> LastSpeedSize{0};  // bytes per second found by the last Calcu
    std::atomic<int64_t> CurrN{0};          // events counted so far
    std::atomic<int64_t> LastN{0};          // CurrN at the last Calcu
    std::atomic<int64_t> LastSpeedN{0};     // events per second found by the last Calcu
    std::string Id;                         // set before the record is shared

    // Counts one event of size bytes.
    void DeltaBuf(int64_t size) {
        CurrSize.fetch_add(size);
        CurrN.fetch_add(1);
    }
    // The text of the last Calcu; empty before the first.
    std::string LastSpeedCalcuInfo() const;

    void Calcu(double secs) override;
    // Figures "n", "speed-n", "size" and "speed-size".
    void GetInfo(const GetInfoCbFunc& cb) const override;
    // The six counters become 0; Id and LastSpeedCalcuInfo stay.
    void Reset() override;

private:
    mutable std::mutex infoMu_;
    std::string lastSpeedCalcuInfo_;  // guarded by infoMu_
};

struct monitor_strorage_rec {
    uint32_t addsn = 0;  // registration number, process-wide, from 1
    AnyKey id;
    int sn = 0;
    std::shared_ptr<IMonitorRec> rec;
};

// A registry of monitor records by id.
class MonitorCenter {
public:
    MonitorCenter() = default;
    MonitorCenter(const MonitorCenter&) = delete;
    MonitorCenter& operator=(const MonitorCenter&) = delete;

    // Registers rec under id with the next registration number, replacing an entry of that id.
    void AddMonitorRec(const AnyKey& id, std::shared_ptr<IMonitorRec> rec);
    void RemoveMonitorRec(const AnyKey& id);
    // The entry registered under id, or nullptr.
    std::shared_ptr<const monitor_strorage_rec> Get(const AnyKey& id) const;
    // Every entry in registration order; built once per change of the registry.
    std::vector<std::shared_ptr<const monitor_strorage_rec>> List() const;
    size_t Count() const;

private:
    mutable std::mutex mu_;
    std::unordered_map<AnyKey, std::shared_ptr<const monitor_strorage_rec>>
        recs_;  // guarded by mu_
    // guarded by mu_; empty when dropped by a change, then rebuilt by List
    mutable std::vector<std::shared_ptr<const monitor_strorage_rec>> list_;
    mutable bool listValid_ = false;  // guarded by mu_
};

// The process-wide monitor center.
MonitorCenter& DefaultMonitorCenter();

}  // namespace utils
