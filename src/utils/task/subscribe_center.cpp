/*
 * Implements topic records and the center's subscribe and unsubscribe paths. A topic's record is
 * found or made in the center's listMap, and its subscribers sit in the record's own listMap keyed
 * by AnyKey. The OnSubChannel and OnUnSubChannel callbacks get the topic's subscriber count after
 * each change. A namespace-scope center, built during static initialization through
 * NewSubscribeCenter, brings DefaultWorkers up before main.
 */
#include "utils/task/subscribe_center.hpp"

#include <utility>

#include "utils/fmt/error.hpp"
#include "utils/fmt/fmt.hpp"

namespace utils {

subscribeChannel::subscribeChannel(std::string topic, SubscribeCenter* center)
    : id(std::move(topic)),
      owner(center),
      popMonitor(std::make_shared<MonitorSpeedNTimeRec>()),
      pushMonitor(std::make_shared<MonitorSpeedNTimeRec>()) {}

bool subscribeChannel::subscribe(const AnyKey& subscriber, std::any value) {
    // The value is replaced either way; the lookup only decides whether the subscriber is reported
    // as new.
    const bool existed = listMap.Load(subscriber).has_value();
    listMap.Store(subscriber, std::move(value));
    return !existed;
}

bool subscribeChannel::unsubscribe(const AnyKey& subscriber) {
    return listMap.LoadAndDelete(subscriber).has_value();
}

SubscribeCenter::SubscribeCenter()
    : Monitor_Exec(std::make_shared<MonitorSpeedNTimeRec>()),
      Monitor_Push(std::make_shared<MonitorSpeedNTimeRec>()) {}

std::shared_ptr<SubscribeCenter> NewSubscribeCenter() {
    // The center keeps DefaultWorkers as a shared_ptr, so the pool must exist first.
    if (!checkDefaultWorkers()) throw Panic("DefaultWorkers创建失败!!!");
    auto center = std::make_shared<SubscribeCenter>();
    center->task = DefaultWorkers()->shared_from_this();
    // Made apart from listMap, so "allTopic" is never looked up as an ordinary topic.
    center->allTopic = std::make_shared<subscribeChannel>("allTopic", center.get());
    return center;
}

std::shared_ptr<subscribeChannel> SubscribeCenter::checkGetChannel(const std::string& topic,
                                                                   bool create) {
    if (auto found = listMap.Load(topic)) return *found;
    if (!create) return nullptr;
    auto made = std::make_shared<subscribeChannel>(topic, this);
    // When two threads make a record at the same time, LoadOrStore keeps whichever was stored
    // first. The other copy is dropped and every caller gets the same record.
    return listMap.LoadOrStore(topic, std::move(made)).first;
}

bool SubscribeCenter::SubscribeChannel(const std::string& topic, const AnyKey& subscriber,
                                       std::any value) {
    auto ch = checkGetChannel(topic, true);
    const bool added = ch->subscribe(subscriber, std::move(value));
    if (OnSubChannel) OnSubChannel(topic, SyncMapLength(ch->listMap));
    return added;
}

bool SubscribeCenter::UnsubscribeChannel(const std::string& topic, const AnyKey& subscriber) {
    // Unsubscribing from an unknown topic makes no record.
    auto ch = checkGetChannel(topic, false);
    if (!ch) return false;
    // OnUnSubChannel is told only when a subscriber was really removed.
    if (!ch->unsubscribe(subscriber)) return false;
    if (OnUnSubChannel) OnUnSubChannel(topic, SyncMapLength(ch->listMap));
    return true;
}

std::string SubscribeCenter::String() const {
    return Sprintf("SubscribeCenter-%p", static_cast<const void*>(this));
}

void LinkSubscribeCenter() {}

namespace {
// The process-wide center of the programs that call LinkSubscribeCenter, made before main and
// never read.
const std::shared_ptr<SubscribeCenter> g_subscribeCenter = NewSubscribeCenter();
}  // namespace

}  // namespace utils
