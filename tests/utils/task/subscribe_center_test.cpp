/*
 * Tests SubscribeCenter. It checks the process-wide default worker pool made at start-up and the
 * fields of a freshly made center. It also covers checkGetChannel, which looks up or creates a
 * topic record in listMap, and subscribing and unsubscribing, which report the topic's remaining
 * count through OnSubChannel and OnUnSubChannel.
 */
#include "utils/task/subscribe_center.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "utils/fmt/fmt.hpp"
#include "utils/task/patrol_task.hpp"

namespace {

using utils::AnyKey;
using utils::SubscribeCenter;

TEST(SubscribeCenter, MadeAtStartWithDefaultWorkersAndItsPatrol) {
    // The process-wide center is made before main; making it created DefaultWorkers, whose
    // start started the patrol task.
    EXPECT_EQ(utils::WorkersPatrol()->StartFlag(), 1);
    EXPECT_TRUE(utils::checkDefaultWorkers());
    utils::MultiGroupTask* dw = utils::DefaultWorkers();
    // The pool may already have grown past its configured minimum, so only a lower bound is
    // checked.
    EXPECT_GE(dw->worker_num.load(), 20);
    EXPECT_EQ(dw->config_min_work_num.load(), 20);
    EXPECT_EQ(dw->config_max_work_num.load(), 256);
    EXPECT_EQ(dw->channel_max_queue_size.load(), 8192);
}

// allTopic is held by the center itself, owned by it and given both monitors, but it is not a
// listMap entry. String() is the name plus the center's address printed with %p, and the second
// check pins that this prints with a 0x prefix.
TEST(SubscribeCenter, NewCenterHoldsDefaultWorkersAndAnAllTopicRecord) {
    auto c = utils::NewSubscribeCenter();
    EXPECT_EQ(c->task.get(), utils::DefaultWorkers());
    ASSERT_NE(c->allTopic, nullptr);
    EXPECT_EQ(c->allTopic->id, "allTopic");
    EXPECT_EQ(c->allTopic->owner, c.get());
    EXPECT_NE(c->allTopic->popMonitor, nullptr);
    EXPECT_NE(c->allTopic->pushMonitor, nullptr);
    EXPECT_EQ(c->checkGetChannel("allTopic", false), nullptr);  // not in listMap
    EXPECT_NE(c->Monitor_Exec, nullptr);
    EXPECT_NE(c->Monitor_Push, nullptr);
    EXPECT_FALSE(c->asynExec);
    EXPECT_EQ(c->DispMode, 0);
    EXPECT_TRUE(c->Id.empty());
    EXPECT_TRUE(c->Desc.empty());
    EXPECT_FALSE(c->OnUnSubChannel);
    EXPECT_EQ(c->String(), utils::Sprintf("SubscribeCenter-%p", static_cast<const void*>(c.get())));
    EXPECT_EQ(c->String().rfind("SubscribeCenter-0x", 0), 0u);
}

// A lookup with create false never adds a record. With create true it adds once and then returns
// the same shared record for both modes.
TEST(SubscribeCenter, CheckGetChannel) {
    auto c = utils::NewSubscribeCenter();
    EXPECT_EQ(c->checkGetChannel("t", false), nullptr);
    EXPECT_EQ(utils::SyncMapLength(c->listMap), 0);
    auto a = c->checkGetChannel("t", true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, "t");
    EXPECT_EQ(a->owner, c.get());
    EXPECT_EQ(c->checkGetChannel("t", true), a);
    EXPECT_EQ(c->checkGetChannel("t", false), a);
    EXPECT_EQ(utils::SyncMapLength(c->listMap), 1);

    // Concurrent creators of one topic share one record.
    std::vector<std::shared_ptr<utils::subscribeChannel>> got(8);
    std::vector<std::thread> ts;
    for (size_t i = 0; i < got.size(); ++i) {
        // Eight threads race to create "race". All must get the same pointer, and listMap then
        // holds just "t" and "race".
        ts.emplace_back([&, i] { got[i] = c->checkGetChannel("race", true); });
    }
    for (auto& t : ts) t.join();
    for (const auto& g : got) EXPECT_EQ(g, got.front());
    EXPECT_EQ(utils::SyncMapLength(c->listMap), 2);
}

// UnsubscribeChannel returns true only when that exact id, compared by type and value, was on the
// topic; only then is OnUnSubChannel told the topic and its remaining count. A topic whose last
// subscriber leaves keeps its record. Unsubscribing from an unknown topic does not create one.
TEST(SubscribeCenter, Unsubscribe) {
    struct Case {
        const char* name;
        std::vector<AnyKey> subscribed;  // on topic "t"
        const char* topic;
        AnyKey remove;
        bool want;
        std::vector<std::pair<std::string, int>> told;  // OnUnSubChannel calls
        int topics_after;
    };
    const Case cases[] = {
        {"topic without a record", {}, "none", "s", false, {}, 0},
        {"subscriber not on the topic", {"s1"}, "t", "s2", false, {}, 1},
        {"compared by type and value", {1}, "t", "1", false, {}, 1},
        {"the last subscriber", {"s1"}, "t", "s1", true, {{"t", 0}}, 1},
        {"one of two", {"s1", 2}, "t", 2, true, {{"t", 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto center = utils::NewSubscribeCenter();
        std::vector<std::pair<std::string, int>> told;
        center->OnUnSubChannel = [&](const std::string& topic, int n) {
            told.emplace_back(topic, n);
        };
        for (const AnyKey& s : c.subscribed) {
            EXPECT_TRUE(center->SubscribeChannel("t", s, std::string("v")));
        }
        EXPECT_EQ(center->UnsubscribeChannel(c.topic, c.remove), c.want);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(utils::SyncMapLength(center->listMap), c.topics_after);
    }
}

// SubscribeChannel returns true for a new subscriber and false when it replaces an existing one's
// value. OnSubChannel is called either way with the current count: 1, 2, then 2 again.
TEST(SubscribeCenter, SubscribeTellsTheCount) {
    auto center = utils::NewSubscribeCenter();
    std::vector<int> counts;
    center->OnSubChannel = [&](const std::string&, int n) { counts.push_back(n); };
    EXPECT_TRUE(center->SubscribeChannel("t", "a", 1));
    EXPECT_TRUE(center->SubscribeChannel("t", "b", 2));
    EXPECT_FALSE(center->SubscribeChannel("t", "a", 3));  // already there: value replaced
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 2}));
    // UnsubscribeChannel is also reachable through the IUnSubscribe interface.
    utils::IUnSubscribe& un = *center;
    EXPECT_TRUE(un.UnsubscribeChannel("t", "a"));
}

}  // namespace
