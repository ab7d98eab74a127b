/*
 * Tests of DLinklist and its per-type node pool. A list keeps two fixed sentinel nodes and counts
 * only the nodes between them; AppendValue takes nodes from DLinkNodePool, Remove unlinks without
 * pooling so the caller still holds the node and hands it to release2Pool, and RangeEx walks in
 * order, unlinking the nodes its visitor flags. The pool tests follow poolflag, which these tests
 * expect to be 0 for sentinels, 1 while taken and 2 once pooled, and check that a node is pooled
 * once however many threads release it.
 */
#include "utils/container/dlinklist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace utils {
namespace {

// Values between the sentinels, in order; the sentinels' own texts are left out.
std::vector<std::string> Values(const DLinklist<std::string>& l) {
    std::vector<std::string> out;
    for (auto* n = l.head->next; n != l.tail; n = n->next) out.push_back(n->Value);
    return out;
}

TEST(DLinklist, NewListHasLinkedSentinels) {
    DLinklist<std::string> l;
    EXPECT_EQ(l.cnt, 0);
    EXPECT_EQ(l.head, l.fixedHead);
    EXPECT_EQ(l.tail, l.fixedTail);
    EXPECT_EQ(l.head->next, l.tail);
    EXPECT_EQ(l.tail->pre, l.head);
    EXPECT_EQ(l.head->pre, nullptr);
    EXPECT_EQ(l.tail->next, nullptr);
    EXPECT_EQ(l.cursor, l.head);
    // Sentinels carry tags 255 and 254, their texts as values, and poolflag 0, the state
    // release2Pool refuses (see SentinelsAreNeverPooled).
    EXPECT_EQ(l.head->tag, 255);
    EXPECT_EQ(l.tail->tag, 254);
    EXPECT_EQ(l.head->Value, "fixHead");
    EXPECT_EQ(l.tail->Value, "fixTail");
    EXPECT_EQ(l.head->poolflag.load(), 0);
    EXPECT_EQ(l.tail->poolflag.load(), 0);
    EXPECT_EQ(l.First(), nullptr);
}

TEST(DLinklist, AnyValueSentinelsHoldTexts) {
    auto l = NewDlinklist<std::any>();
    EXPECT_EQ(std::any_cast<std::string>(l->head->Value), "fixHead");
    EXPECT_EQ(std::any_cast<std::string>(l->tail->Value), "fixTail");
}

TEST(DLinklist, AppendLinksAtTheEnd) {
    DLinklist<std::string> l;
    l.AppendValue("a");
    l.AppendValue("b");
    l.AppendValue("c");
    EXPECT_EQ(l.cnt, 3);
    EXPECT_EQ(Values(l), (std::vector<std::string>{"a", "b", "c"}));
    for (auto* n = l.head->next; n != l.tail; n = n->next) {
        EXPECT_EQ(n->owner, &l);
        EXPECT_EQ(n->tag, 0);
        EXPECT_EQ(n->poolflag.load(), 1);
        EXPECT_EQ(n->next->pre, n);
    }
}

TEST(DLinklist, RemoveRefusesAndChangesNothing) {
    DLinklist<std::string> l;
    DLinklist<std::string> other;
    DLinklist<std::string> empty;
    l.AppendValue("a");
    l.AppendValue("b");
    other.AppendValue("x");
    // removed is "x" after it leaves other; foreign is "y", still linked in other.
    auto* removed = other.First();
    other.AppendValue("y");
    ASSERT_TRUE(other.Remove(removed));
    auto* foreign = other.First();

    struct Case {
        const char* line;
        DLinklist<std::string>* list;
        DLinkNode<std::string>* node;
    };
    // Each case names a node the list does not hold: its sentinels, a detached node, a node of
    // another list, any node at all while the list is empty, and null.
    const Case cases[] = {
        {"head sentinel", &l, l.head},
        {"tail sentinel", &l, l.tail},
        {"node already removed", &l, removed},
        {"node of another list", &l, foreign},
        {"any node while the list is empty", &empty, foreign},
        {"absent node", &l, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const int32_t before = c.list->cnt;
        EXPECT_FALSE(c.list->Remove(c.node));
        EXPECT_EQ(c.list->cnt, before);
    }
    EXPECT_EQ(Values(l), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Values(other), (std::vector<std::string>{"y"}));
    // Two nodes and then the tail: the links of l are untouched by the refused calls.
    EXPECT_EQ(l.head->next->next->next, l.tail);
    // Remove does not pool the node, so the test hands it back itself.
    release2Pool(removed);
}

TEST(DLinklist, RemoveKeepsOwnerAndValue) {
    DLinklist<std::string> l;
    l.AppendValue("a");
    auto* n = l.First();
    ASSERT_TRUE(l.Remove(n));
    EXPECT_EQ(n->owner, &l);
    EXPECT_EQ(n->Value, "a");
    // Unlinking clears the node's links but leaves owner and value, so owner alone does not show
    // that a node is still linked.
    EXPECT_EQ(n->pre, nullptr);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(l.cnt, 0);
    EXPECT_EQ(l.head->next, l.tail);
    EXPECT_EQ(l.tail->pre, l.head);
    release2Pool(n);
}

TEST(DLinklist, RemovingTheCursorNodeMovesTheCursorOn) {
    DLinklist<std::string> l;
    l.AppendValue("a");
    l.AppendValue("b");
    auto* a = l.First();
    auto* b = a->next;
    // Removing the node under the cursor moves the cursor to its successor; once b goes too, that
    // successor is the tail sentinel.
    l.cursor = a;
    ASSERT_TRUE(l.Remove(a));
    EXPECT_EQ(l.cursor, b);
    ASSERT_TRUE(l.Remove(b));
    EXPECT_EQ(l.cursor, l.tail);
    release2Pool(a);
    release2Pool(b);
}

TEST(DLinklist, RangeExOnEmptyListVisitsNothing) {
    DLinklist<std::string> l;
    int calls = 0;
    EXPECT_EQ(l.RangeEx([&](int, std::string&, bool&) {
        ++calls;
        return true;
    }),
              0);
    EXPECT_EQ(calls, 0);
}

TEST(DLinklist, RangeExResults) {
    struct Case {
        const char* line;
        int stop_at;  // index whose visit returns false; -1 never
        int want;
        std::vector<int> visited;
    };
    // RangeEx returns the index of the node whose visit returned false, or the count when every
    // visit returns true; so stopping on the last of five nodes gives 4 while a full walk gives 5.
    const Case cases[] = {
        {"walk to the end", -1, 5, {0, 1, 2, 3, 4}},
        {"false on the third node", 2, 2, {0, 1, 2}},
        {"false on the first node", 0, 0, {0}},
        {"false on the last node", 4, 4, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DLinklist<int> l;
        for (int i = 0; i < 5; ++i) l.AppendValue(i * 10);
        std::vector<int> visited;
        int got = l.RangeEx([&](int idx, int& v, bool&) {
            EXPECT_EQ(v, idx * 10);
            visited.push_back(idx);
            return idx != c.stop_at;
        });
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(l.cnt, 5);
    }
}

TEST(DLinklist, RangeExReachesNodesAppendedDuringTheWalk) {
    DLinklist<int> l;
    l.AppendValue(1);
    l.AppendValue(2);
    std::vector<int> seen;
    int got = l.RangeEx([&](int, int& v, bool&) {
        seen.push_back(v);
        // The walk reaches a node appended while the last node is visited, and counts it in the
        // result of 3.
        if (v == 2) l.AppendValue(3);  // appended while the last node is visited
        return true;
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(got, 3);
    EXPECT_EQ(l.cnt, 3);
}

TEST(DLinklist, RangeExUnlinksFlaggedNodesBeforeMovingOn) {
    DLinklist<std::string> l;
    for (const char* v : {"a", "b", "c", "d"}) l.AppendValue(v);
    std::vector<std::string> events;
    int got = l.RangeEx(
        [&](int idx, std::string& v, bool& remove) {
            events.push_back("visit " + std::to_string(idx) + " " + v);
            // A flagged node is unlinked and handed to the removal callback, with its links
            // cleared, before the next node is visited; RangeEx still returns 4, counting the
            // removed nodes.
            remove = (v == "b" || v == "d");
            return true;
        },
        [&](DLinkNode<std::string>* n) {
            events.push_back("removed " + n->Value);
            EXPECT_EQ(n->next, nullptr);
            EXPECT_EQ(n->pre, nullptr);
            release2Pool(n);
        });
    EXPECT_EQ(got, 4);
    EXPECT_EQ(events, (std::vector<std::string>{"visit 0 a", "visit 1 b", "removed b", "visit 2 c",
                                                "visit 3 d", "removed d"}));
    EXPECT_EQ(Values(l), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(l.cnt, 2);
}

TEST(DLinklist, RangeExRemovesFlaggedNodeEvenWhenStopping) {
    DLinklist<int> l;
    for (int i = 0; i < 3; ++i) l.AppendValue(i);
    std::vector<DLinkNode<int>*> removed;
    int got = l.RangeEx(
        [&](int idx, int&, bool& remove) {
            remove = true;
            // Visit 0 flags and goes on; visit 1 flags and stops, yet its node is still removed,
            // so got is 1, two nodes are removed and only the value 2 remains.
            return idx < 1;
        },
        [&](DLinkNode<int>* n) { removed.push_back(n); });
    EXPECT_EQ(got, 1);
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(l.cnt, 1);
    EXPECT_EQ(l.First()->Value, 2);
    for (auto* n : removed) release2Pool(n);
}

// Value types of their own, so the pool counts below see no other test's nodes.
struct ProbeA {
    int x = 0;
};
struct ProbeB {
    int x = 0;
};
struct ProbeC {
    std::string s;
};

TEST(DLinkNodePool, TakeAndReuse) {
    auto& pool = DLinkNodePool<ProbeA>::Instance();
    auto* n = pool.Take();
    EXPECT_EQ(n->poolflag.load(), 1);
    n->Value.x = 7;
    // Release resets the value to a default ProbeA and sets poolflag 2; the next Take then returns
    // this very node, marked 1 again.
    const size_t before = pool.FreeCount();
    EXPECT_TRUE(release2Pool(n));
    EXPECT_EQ(n->poolflag.load(), 2);
    EXPECT_EQ(n->Value.x, 0);
    EXPECT_EQ(pool.FreeCount(), before + 1);
    auto* again = pool.Take();
    EXPECT_EQ(again, n);
    EXPECT_EQ(again->poolflag.load(), 1);
    EXPECT_EQ(again->Value.x, 0);
    release2Pool(again);
}

TEST(DLinkNodePool, ReleasingTwicePoolsOnce) {
    auto& pool = DLinkNodePool<ProbeA>::Instance();
    auto* n = pool.Take();
    const size_t before = pool.FreeCount();
    EXPECT_TRUE(release2Pool(n));
    // The second release finds the node already pooled and refuses; had it been pooled twice, the
    // two Takes below could return the same node.
    EXPECT_FALSE(release2Pool(n));
    EXPECT_EQ(pool.FreeCount(), before + 1);
    auto* a = pool.Take();
    auto* b = pool.Take();
    EXPECT_NE(a, b);
    release2Pool(a);
    release2Pool(b);
}

TEST(DLinkNodePool, SentinelsAreNeverPooled) {
    auto& pool = DLinkNodePool<std::string>::Instance();
    DLinklist<std::string> l;
    const size_t before = pool.FreeCount();
    EXPECT_FALSE(release2Pool(l.head));
    EXPECT_FALSE(release2Pool(l.tail));
    EXPECT_EQ(pool.FreeCount(), before);
    // release2Pool refuses a node whose poolflag is 0 and leaves the flag as it was.
    EXPECT_EQ(l.head->poolflag.load(), 0);
}

TEST(DLinkNodePool, ListDestructorReturnsItsNodes) {
    auto& pool = DLinkNodePool<ProbeB>::Instance();
    const size_t before = pool.FreeCount();
    {
        DLinklist<ProbeB> l;
        for (int i = 0; i < 5; ++i) l.AppendValue(ProbeB{i});
    }
    // The five nodes come from the free list when it has them and the destructor returns them all:
    // with 3 free before, 3 are reused and 2 made, leaving 5 free; with 8 before, 8 remain.
    EXPECT_EQ(pool.FreeCount(), std::max<size_t>(before, 5));
}

TEST(DLinkNodePool, ConcurrentReleasesPoolANodeOnce) {
    auto& pool = DLinkNodePool<ProbeC>::Instance();
    constexpr int kThreads = 8;
    constexpr int kNodes = 200;
    std::vector<DLinkNode<ProbeC>*> nodes;
    for (int i = 0; i < kNodes; ++i) {
        nodes.push_back(pool.Take());
        nodes.back()->Value.s = std::string(64, 'x');
    }
    const size_t before = pool.FreeCount();
    std::atomic<int> ready{0};
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (auto* n : nodes) {
                if (release2Pool(n)) wins.fetch_add(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Exactly one release per node succeeds, and the free list grows by exactly kNodes.
    EXPECT_EQ(wins.load(), kNodes);
    EXPECT_EQ(pool.FreeCount(), before + kNodes);
    // Every free node is distinct: taking them all back gives no node twice.
    std::set<DLinkNode<ProbeC>*> taken;
    const size_t free = pool.FreeCount();
    std::vector<DLinkNode<ProbeC>*> back;
    for (size_t i = 0; i < free; ++i) {
        back.push_back(pool.Take());
        // Pooled nodes come back with an empty string, so release cleared each value.
        EXPECT_TRUE(back.back()->Value.s.empty());
        taken.insert(back.back());
    }
    EXPECT_EQ(taken.size(), free);
    for (auto* n : back) release2Pool(n);
}

}  // namespace
}  // namespace utils
