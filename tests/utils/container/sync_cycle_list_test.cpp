/*
 * Tests SyncCycleList, a bounded list whose entries are tuples of the template's value types. Push
 * drops the oldest entries beyond max_size and reports each dropped one through OnRemoveEvent.
 * Range walks from oldest to newest and returns how many calls it made, stopping after a call that
 * returns false. RemoveFirst takes the oldest entry. A bound of zero or below means no bound, the
 * default bound is 1024, and the callbacks may call back into the list.
 */
#include "utils/container/sync_cycle_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace utils {
namespace {

// Collects the first value of each entry, oldest first.
std::vector<int> Entries(const SyncCycleList<int, std::string>& l) {
    std::vector<int> out;
    l.Range([&](const int& n, const std::string&) {
        out.push_back(n);
        return true;
    });
    return out;
}

TEST(SyncCycleList, KeepsTheLastMaxSizeEntriesAndReportsTheDroppedOnes) {
    SyncCycleList<int, std::string> l;
    // max_size is a public atomic that may be set after construction.
    l.max_size = 20;
    std::vector<std::pair<int, std::string>> removed;
    l.OnRemoveEvent = [&](const int& n, const std::string& s) { removed.emplace_back(n, s); };
    // 25 pushes into a bound of 20 drop 5 entries, the oldest, 1 through 5, in push order.
    for (int i = 1; i <= 25; ++i) l.Push(i, "push " + std::to_string(i));
    EXPECT_EQ(l.Count(), 20);
    std::vector<int> want;
    for (int i = 6; i <= 25; ++i) want.push_back(i);
    EXPECT_EQ(Entries(l), want);
    ASSERT_EQ(removed.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(removed[i].first, i + 1);
        EXPECT_EQ(removed[i].second, "push " + std::to_string(i + 1));
    }
}

TEST(SyncCycleList, NoLimitAtZeroOrBelow) {
    for (int32_t limit : {0, -1}) {
        SCOPED_TRACE(limit);
        SyncCycleList<int, std::string> l(limit);
        int removed = 0;
        l.OnRemoveEvent = [&](const int&, const std::string&) { ++removed; };
        for (int i = 0; i < 2000; ++i) l.Push(i, "");
        EXPECT_EQ(l.Count(), 2000);
        EXPECT_EQ(removed, 0);
    }
}

TEST(SyncCycleList, CreatorsDefaultIs1024) {
    SyncCycleList<std::string> l;
    EXPECT_EQ(l.max_size.load(), 1024);
    for (int i = 0; i < 1100; ++i) l.Push("x");
    EXPECT_EQ(l.Count(), 1024);
}

TEST(SyncCycleList, RemoveFirstOnEmptyListTellsNobody) {
    SyncCycleList<int, std::string> l;
    int removed = 0;
    l.OnRemoveEvent = [&](const int&, const std::string&) { ++removed; };
    // On an empty list, ok is false, the values are default-constructed, and no event fires.
    auto [ok, values] = l.RemoveFirst();
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::get<0>(values), 0);
    EXPECT_EQ(std::get<1>(values), "");
    EXPECT_EQ(removed, 0);
}

TEST(SyncCycleList, RemoveFirstReturnsTheOldestEntry) {
    SyncCycleList<int, std::string> l;
    std::vector<int> told;
    l.OnRemoveEvent = [&](const int& n, const std::string&) { told.push_back(n); };
    l.Push(1, "a");
    l.Push(2, "b");
    auto [ok, values] = l.RemoveFirst();
    EXPECT_TRUE(ok);
    EXPECT_EQ(values, std::make_tuple(1, std::string("a")));
    EXPECT_EQ(told, std::vector<int>{1});
    EXPECT_EQ(Entries(l), std::vector<int>{2});
}

TEST(SyncCycleList, RangeCountsItsCalls) {
    SyncCycleList<int, std::string> l;
    int calls = 0;
    // An empty list makes no calls, and Range returns 0.
    EXPECT_EQ(l.Range([&](const int&, const std::string&) {
        ++calls;
        return true;
    }),
              0);
    EXPECT_EQ(calls, 0);

    for (int i = 1; i <= 4; ++i) l.Push(i, "");
    struct Case {
        const char* line;
        int false_on;  // entry whose call returns false; 0 never
        int want;
    };
    const Case cases[] = {
        {"false on the second entry", 2, 2},
        {"false on the first entry", 1, 1},
        {"never false", 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The call that returns false is counted too: false on the second entry gives 2.
        EXPECT_EQ(l.Range([&](const int& n, const std::string&) { return n != c.false_on; }),
                  c.want);
    }
}

TEST(SyncCycleList, CallbacksMayUseTheList) {
    SyncCycleList<int> l(2);
    // The remove callback reads the list from inside Push.
    l.OnRemoveEvent = [&](const int&) { (void)l.Count(); };
    l.Push(1);
    l.Push(2);
    l.Push(3);
    // After three pushes the list holds 2 and 3. Each call pushes 12 or 13 and trims back to two
    // entries. Range returns 2, the entries present when it started.
    EXPECT_EQ(l.Range([&](const int& n) {
        l.Push(n + 10);  // pushes and trims from inside the walk
        return true;
    }),
              2);
    EXPECT_EQ(l.Count(), 2);
}

TEST(SyncCycleList, ConcurrentPushesStayWithinTheBound) {
    constexpr int kThreads = 4;
    constexpr int kPushes = 2000;
    SyncCycleList<int> l(20);
    std::atomic<int> removed{0};
    l.OnRemoveEvent = [&](const int&) { removed.fetch_add(1); };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPushes; ++i) l.Push(i);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(l.Count(), 20);
    // Every push beyond the first 20 drops exactly one entry: 4 * 2000 - 20 = 7980.
    EXPECT_EQ(removed.load(), kThreads * kPushes - 20);
}

}  // namespace
}  // namespace utils
