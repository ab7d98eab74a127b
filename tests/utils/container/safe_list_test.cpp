/*
 * Tests SafeList, whose Add, Remove, Exists, Count and ForEach work on a list of values compared
 * for equality. AnyKey entries are equal only when both type and value match. Shared pointers are
 * equal only when they point to the same object. ForEach walks the entries as they stood when it
 * was called, so the callback may add and remove without deadlock.
 */
#include "utils/container/safe_list.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "utils/container/any_key.hpp"

namespace utils {
namespace {

// Collects the entries in list order through ForEach.
std::vector<AnyKey> Entries(const SafeList<AnyKey>& l) {
    std::vector<AnyKey> out;
    l.ForEach([&](const AnyKey& v) { out.push_back(v); });
    return out;
}

TEST(SafeList, RemoveTakesOnlyTheFirstEqualEntry) {
    struct Case {
        const char* line;
        std::vector<AnyKey> start;
        AnyKey remove;
        bool want;
        std::vector<AnyKey> after;
    };
    const Case cases[] = {
        {"added twice", {"a", "b", "a", "c"}, "a", true, {"b", "a", "c"}},
        {"never added", {"a", "b"}, "z", false, {"a", "b"}},
        {"middle keeps order", {1, 2, 3, 4}, 3, true, {1, 2, 4}},
        {"text 1 is not number 1", {1, 2}, "1", false, {1, 2}},
        {"int64 1 is not int32 1", {1}, int64_t{1}, false, {1}},
        {"empty list", {}, 1, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SafeList<AnyKey> l(1024);
        for (const auto& v : c.start) l.Add(v);
        // Remove deletes only the first equal entry, keeps the others in order, and reports
        // whether it found one.
        EXPECT_EQ(l.Remove(c.remove), c.want);
        EXPECT_EQ(Entries(l), c.after);
    }
}

TEST(SafeList, ExistsComparesTypeAndValue) {
    SafeList<AnyKey> l;
    l.Add(1);
    EXPECT_TRUE(l.Exists(1));
    EXPECT_FALSE(l.Exists("1"));
    // A uint32_t 1 is a different key from an int 1.
    EXPECT_FALSE(l.Exists(uint32_t{1}));
    l.Add("1");
    EXPECT_TRUE(l.Exists("1"));
    EXPECT_EQ(l.Count(), 2u);
}

TEST(SafeList, SharedPointersCompareByIdentity) {
    auto w1 = std::make_shared<int>(1);
    auto w2 = std::make_shared<int>(1);
    SafeList<std::shared_ptr<int>> l;
    l.Add(w1);
    EXPECT_TRUE(l.Exists(w1));
    // w2 holds an equal int but is a different pointer, so it is not found.
    EXPECT_FALSE(l.Exists(w2));
    EXPECT_FALSE(l.Remove(w2));
    EXPECT_TRUE(l.Remove(w1));
    EXPECT_EQ(l.Count(), 0u);
}

TEST(SafeList, ForEachWalksTheEntriesAsTheyStoodAtTheCall) {
    SafeList<AnyKey> l;
    l.Add("a");
    l.Add("b");
    l.Add("c");
    std::vector<AnyKey> seen;
    l.ForEach([&](const AnyKey& v) {
        seen.push_back(v);
        // Changing the list from inside the walk neither deadlocks nor alters the walk.
        if (v == AnyKey("a")) {
            l.Remove("b");
            l.Add("d");
        }
    });
    // The walk still saw b after it was removed and never saw the added d.
    EXPECT_EQ(seen, (std::vector<AnyKey>{"a", "b", "c"}));
    EXPECT_EQ(Entries(l), (std::vector<AnyKey>{"a", "c", "d"}));
}

}  // namespace
}  // namespace utils
