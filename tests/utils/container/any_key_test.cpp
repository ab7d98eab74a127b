/*
 * Table-driven checks of AnyKey: which pairs of keys compare equal, that equal keys hash alike and
 * act as one entry in an unordered_set, that shared and raw pointers key by the address they hold,
 * the text String() gives for each kind, and the typed accessors.
 */
#include "utils/container/any_key.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

namespace utils {
namespace {

TEST(AnyKey, ComparesByKindAndValue) {
    int obj1 = 0, obj2 = 0;
    struct Case {
        const char* line;
        AnyKey a, b;
        bool equal;
    };
    // Equality needs the same kind as well as the same value: int32, int64 and uint32 are kinds
    // apart, while uint16 meets uint32 and long meets int64, and nil differs from 0 as true
    // differs from 1.
    const Case cases[] = {
        {"number 1 and text 1 differ", AnyKey(1), AnyKey("1"), false},
        {"int32 1 and int64 1 differ", AnyKey(int32_t{1}), AnyKey(int64_t{1}), false},
        {"int32 1 and uint32 1 differ", AnyKey(int32_t{1}), AnyKey(uint32_t{1}), false},
        {"uint32 7 twice", AnyKey(uint32_t{7}), AnyKey(uint32_t{7}), true},
        {"uint16 widens to uint32", AnyKey(uint16_t{7}), AnyKey(uint32_t{7}), true},
        {"long and int64", AnyKey(7L), AnyKey(int64_t{7}), true},
        {"equal texts", AnyKey("abc"), AnyKey(std::string("abc")), true},
        {"different texts", AnyKey("abc"), AnyKey("abd"), false},
        {"same object", AnyKey(&obj1), AnyKey(&obj1), true},
        {"objects by identity", AnyKey(&obj1), AnyKey(&obj2), false},
        {"nil and nil", AnyKey(), AnyKey(nullptr), true},
        {"nil and 0", AnyKey(), AnyKey(0), false},
        {"true and 1", AnyKey(true), AnyKey(1), false},
    };
    std::hash<AnyKey> h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Only equal pairs compare hashes, since unequal keys may still collide.
        if (c.equal) {
            EXPECT_EQ(h(c.a), h(c.b));
        }
    }
}

TEST(AnyKey, WorksAsHashKey) {
    std::unordered_set<AnyKey> s;
    s.insert(1);
    s.insert("1");
    s.insert(uint32_t{1});
    // This second plain 1 is a duplicate; "1" and uint32 1 differ from it, so three entries
    // remain, and an int64 1 finds none of them.
    s.insert(1);
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.count(AnyKey("1")), 1u);
    EXPECT_EQ(s.count(AnyKey(int64_t{1})), 0u);
}

TEST(AnyKey, SharedPointerKeysByIdentity) {
    auto p = std::make_shared<int>(1);
    auto q = p;
    auto r = std::make_shared<int>(1);
    EXPECT_EQ(AnyKey(p), AnyKey(q));
    // A shared_ptr keys by the address it holds, so it meets the raw pointer to the same object; r
    // holds an equal int but at another address.
    EXPECT_EQ(AnyKey(p), AnyKey(p.get()));
    EXPECT_FALSE(AnyKey(p) == AnyKey(r));
}

TEST(AnyKey, TextForms) {
    struct Case {
        const char* line;
        AnyKey k;
        std::string want;
    };
    const Case cases[] = {
        {"nil", AnyKey(), "<nil>"},
        {"bool", AnyKey(true), "true"},
        {"negative", AnyKey(-12), "-12"},
        {"uint64", AnyKey(uint64_t{18446744073709551615u}), "18446744073709551615"},
        {"text", AnyKey("ntrip-svr-check"), "ntrip-svr-check"},
        {"object", AnyKey(reinterpret_cast<const int*>(0xc000)), "0xc000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.k.String(), c.want);
    }
}

TEST(AnyKey, Accessors) {
    AnyKey k(uint32_t{5});
    EXPECT_TRUE(k.Is<uint32_t>());
    EXPECT_FALSE(k.Is<int32_t>());
    ASSERT_NE(k.GetIf<uint32_t>(), nullptr);
    EXPECT_EQ(*k.GetIf<uint32_t>(), 5u);
    EXPECT_EQ(k.GetIf<std::string>(), nullptr);
    EXPECT_TRUE(AnyKey().IsNil());
}

}  // namespace
}  // namespace utils
