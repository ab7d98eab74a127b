/*
 * Tests SyncMap, a map for several threads, keyed here by AnyKey, so number 1, text "1" and int64
 * 1 are three different keys. It also tests the group types built on it. GSyncMapGroup keeps
 * std::any values in storeMap and lists them with ListEx. GSyncMap hands out one shared group per
 * key through CheckGetGroup. FindObjPojoByGroup looks up a shared ObjPojo by text id.
 * SyncMapLength counts entries.
 */
#include "utils/container/sync_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utils/container/any_key.hpp"
#include "utils/container/sync_map_group.hpp"
#include "utils/fmt/error.hpp"

namespace utils {
namespace {

TEST(SyncMap, Operations) {
    SyncMap<AnyKey, std::string> m;
    // Load gives an empty optional for a missing key.
    EXPECT_FALSE(m.Load(1).has_value());
    m.Store(1, "one");
    m.Store("1", "text one");
    EXPECT_EQ(m.Load(1).value(), "one");
    EXPECT_EQ(m.Load("1").value(), "text one");
    EXPECT_FALSE(m.Load(int64_t{1}).has_value());
    EXPECT_EQ(SyncMapLength(m), 2);

    // For a present key LoadOrStore returns the stored value with true; otherwise it stores the
    // offered value and returns it with false.
    auto [v1, loaded1] = m.LoadOrStore(1, "other");
    EXPECT_EQ(v1, "one");
    EXPECT_TRUE(loaded1);
    auto [v2, loaded2] = m.LoadOrStore(2, "two");
    EXPECT_EQ(v2, "two");
    EXPECT_FALSE(loaded2);

    m.Store(1, "replaced");
    EXPECT_EQ(m.Load(1).value(), "replaced");

    EXPECT_EQ(m.LoadAndDelete(2).value(), "two");
    // The second LoadAndDelete finds nothing, and Delete of an absent key changes nothing.
    EXPECT_FALSE(m.LoadAndDelete(2).has_value());
    m.Delete("1");
    m.Delete("never");
    EXPECT_EQ(SyncMapLength(m), 1);
}

TEST(SyncMap, RangeStopsAndMayChangeTheMap) {
    SyncMap<int, int> m;
    for (int i = 0; i < 10; ++i) m.Store(i, i * i);
    int calls = 0;
    m.Range([&](const int& k, const int& v) {
        EXPECT_EQ(v, k * k);
        m.Delete(k);  // no lock is held during the callback
        // The third call returns false and stops the walk after three deletions, leaving 7
        // entries.
        return ++calls < 3;
    });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(SyncMapLength(m), 7);
}

TEST(SyncMap, LoadOrStoreGivesConcurrentCallersOneValue) {
    SyncMap<AnyKey, std::shared_ptr<int>> m;
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(
            [&, t] { got[t] = m.LoadOrStore("k", std::make_shared<int>(t)).first; });
    }
    for (auto& th : threads) th.join();
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(SyncMapLength(m), 1);
}

std::vector<int> Ints(const std::vector<std::any>& values) {
    std::vector<int> out;
    // A value of any other type makes any_cast throw.
    for (const auto& v : values) out.push_back(std::any_cast<int>(v));
    return out;
}

TEST(GSyncMapGroup, ListEx) {
    GSyncMapGroup g;
    for (int i : {5, 3, 9, 1, 7}) g.storeMap.Store("k" + std::to_string(i), i);

    // A null filter keeps every value. With no comparison the order is the map's, so the result is
    // compared as a multiset.
    auto all = Ints(g.ListEx(nullptr, nullptr));
    std::multiset<int> allSet(all.begin(), all.end());
    EXPECT_EQ(allSet, (std::multiset<int>{1, 3, 5, 7, 9}));

    auto none = g.ListEx([](const AnyKey&, const std::any&) { return false; }, nullptr);
    EXPECT_TRUE(none.empty());

    auto less = [](const std::any& a, const std::any& b) {
        return std::any_cast<int>(a) < std::any_cast<int>(b);
    };
    // With a comparison, ListEx sorts the kept values by it.
    EXPECT_EQ(Ints(g.ListEx(nullptr, less)), (std::vector<int>{1, 3, 5, 7, 9}));

    auto above3 = [](const AnyKey& k, const std::any& v) {
        // Keys built from "k" + a number are stored as std::string.
        EXPECT_TRUE(k.Is<std::string>());
        return std::any_cast<int>(v) > 3;
    };
    EXPECT_EQ(Ints(g.ListEx(above3, less)), (std::vector<int>{5, 7, 9}));
}

TEST(GSyncMap, CheckGetGroupReturnsOneGroupPerKey) {
    GSyncMap m;
    auto a = m.CheckGetGroup("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m.CheckGetGroup("a"), a);
    EXPECT_NE(m.CheckGetGroup(1), a);
    // Text "1" and number 1 get separate groups, making three keys in total.
    EXPECT_NE(m.CheckGetGroup("1"), m.CheckGetGroup(1));
    EXPECT_EQ(SyncMapLength(m), 3);

    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<GSyncMapGroup>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Concurrent calls for one new key all receive the same group.
        threads.emplace_back([&, t] { got[t] = m.CheckGetGroup("shared"); });
    }
    for (auto& th : threads) th.join();
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

TEST(FindObjPojoByGroup, LooksUpByTextId) {
    GSyncMapGroup g;
    auto pojo = std::make_shared<ObjPojo>();
    pojo->id = "tcp1";
    pojo->objtype = "tcpclt";
    pojo->obj = 42;
    pojo->Tag = 7;
    g.storeMap.Store(pojo->id, pojo);
    g.storeMap.Store(1, std::make_shared<ObjPojo>());

    EXPECT_EQ(FindObjPojoByGroup(g, "tcp1"), pojo);
    EXPECT_EQ(FindObjPojoByGroup(g, "missing"), nullptr);
    // The pointer stored under number 1 is not found by the text "1".
    EXPECT_EQ(FindObjPojoByGroup(g, "1"), nullptr);  // the number 1 is another key
}

TEST(FindObjPojoByGroup, AnotherKindOfValueIsAProgrammingError) {
    GSyncMapGroup g;
    g.storeMap.Store("x", 5);
    g.storeMap.Store("empty", std::any{});
    try {
        FindObjPojoByGroup(g, "x");
        FAIL() << "no panic";
    } catch (const Panic& p) {
        // A value of another type throws Panic naming the key and the stored type; an empty
        // std::any throws as well.
        EXPECT_STREQ(p.what(),
                     "interface conversion: value under \"x\" is int, not "
                     "std::shared_ptr<utils::ObjPojo>");
    }
    EXPECT_THROW(FindObjPojoByGroup(g, "empty"), Panic);
}

}  // namespace
}  // namespace utils
