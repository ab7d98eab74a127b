// SubscribeCenter: a topic-based publish/subscribe hub. One subscribeChannel per topic holds
// that topic's subscribers; the record "allTopic" stands for subscribers to every topic. The
// center holds DefaultWorkers as its task runner.
//
// One center is made at process start, before main; making it is what brings DefaultWorkers and
// the patrol task WorkersPatrol into being. Nothing in this program publishes.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "utils/container/any_key.hpp"
#include "utils/container/monitor.hpp"
#include "utils/container/sync_map.hpp"
#include "utils/task/multi_group_task.hpp"
#include "utils/text/time.hpp"

namespace utils {

// Anything that can remove a subscriber from a topic.
class IUnSubscribe {
public:
    virtual ~IUnSubscribe() = default;
    virtual bool UnsubscribeChannel(const std::string& topic, const AnyKey& subscriber) = 0;
};

class SubscribeCenter;

// One topic and its subscribers, keyed by the subscriber itself (compared by type and value).
class subscribeChannel {
public:
    subscribeChannel(std::string topic, SubscribeCenter* center);
    subscribeChannel(const subscribeChannel&) = delete;
    subscribeChannel& operator=(const subscribeChannel&) = delete;

    std::atomic<int32_t> fail_cnt{0};
    std::string id;  // the topic
    SyncMap<AnyKey, std::any> listMap;
    SubscribeCenter* owner;  // non-owning: the center owns its records
    std::atomic<int32_t> dispflag{0};
    // Delivery state: left empty, nothing in this program delivers.
    Time lastdisp_t;
    std::string lastdispstr;
    std::string TaskPushFailMsg;
    std::shared_ptr<MonitorSpeedNTimeRec> popMonitor;
    std::shared_ptr<MonitorSpeedNTimeRec> pushMonitor;

    // Adds the subscriber (or replaces its value); true when it was new.
    bool subscribe(const AnyKey& subscriber, std::any value);
    // True when the subscriber was there and has been removed.
    bool unsubscribe(const AnyKey& subscriber);
};

class SubscribeCenter : public IUnSubscribe {
public:
    SubscribeCenter();
    SubscribeCenter(const SubscribeCenter&) = delete;
    SubscribeCenter& operator=(const SubscribeCenter&) = delete;

    // Delivery settings and events; set them before the center is shared.
    bool asynExec = false;
    uint8_t DispMode = 0;
    std::shared_ptr<MultiGroupTask> task;  // DefaultWorkers
    SyncMap<std::string, std::shared_ptr<subscribeChannel>> listMap;
    std::shared_ptr<subscribeChannel> allTopic;  // id "allTopic"; not in listMap
    std::function<bool(const std::any& value, const std::string& topic, const std::any& a1,
                       const std::any& a2, const std::any& a3, bool* stop)>
        OnFilter;
    std::shared_ptr<MonitorSpeedNTimeRec> Monitor_Exec;
    std::shared_ptr<MonitorSpeedNTimeRec> Monitor_Push;
    std::function<void(const std::string& topic, int subscribers)> OnSubChannel;
    // Told after a successful unsubscription, with the subscribers left on the topic.
    std::function<void(const std::string& topic, int subscribers)> OnUnSubChannel;
    std::function<void(const std::any& value, const std::string& topic, const std::any& a1,
                       const std::any& a2, const std::any& a3)>
        OnPushFail;
    std::string LastWarn_TaskPush;
    std::string Id;
    std::string Desc;

    // The topic's record; made (once, however many threads ask at the same time) when absent
    // and create is true, else nullptr.
    std::shared_ptr<subscribeChannel> checkGetChannel(const std::string& topic, bool create);
    // Adds a subscriber to the topic (made when absent); OnSubChannel is told the new count.
    // True when the subscriber was new on the topic.
    bool SubscribeChannel(const std::string& topic, const AnyKey& subscriber, std::any value);
    bool UnsubscribeChannel(const std::string& topic, const AnyKey& subscriber) override;
    // "SubscribeCenter-0x…" with the center's address.
    std::string String() const;
};

// Makes a center on DefaultWorkers (created if needed; fatal error "DefaultWorkers创建失败!!!"
// when it cannot be).
std::shared_ptr<SubscribeCenter> NewSubscribeCenter();

// Does nothing; a program that calls it links the process-wide center, which is made before main
// and with it DefaultWorkers (20 workers) and WorkersPatrol. ntripwatch does; tools that only
// read files (rtcmscan) do not, and start no workers until something posts to DefaultWorkers.
void LinkSubscribeCenter();

}  // namespace utils
