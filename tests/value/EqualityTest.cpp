// Equality of values: the kind-pair table, none, objects, buffers and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "CompareSupport.h"

using namespace comparetest;

namespace {

struct EqualityCase {
    const char* label;
    cvar a;
    cvar b;
    bool equal;
    bool unequal;
};

std::vector<EqualityCase> equalityCases() {
    static cvar five(5);
    static cvar refToFive = cvar::reference(five);
    static int target1, target2;
    return {
        {"null null", cvar(), cvar(), true, false},
        {"true true", cvar(true), cvar(true), true, false},
        {"true false", cvar(true), cvar(false), false, true},
        {"true 1", cvar(true), cvar(1), false, true},
        {"1 1.0", cvar(1), cvar(1.0), true, false},
        {"1 1.5", cvar(1), cvar(1.5), false, true},
        {"2^53+1 and float 2^53", cvar(int64_t(9007199254740993)), cvar(two53), false, true},
        {"2^53 and float 2^53", cvar(int64_t(9007199254740992)), cvar(two53), true, false},
        {"max int and float 2^63", cvar(maxInt), cvar(two63), false, true},
        {"min int and float -2^63", cvar(minInt), cvar(-two63), true, false},
        {"int and infinity", cvar(maxInt), cvar(HUGE_VAL), false, true},
        {"int and NaN", cvar(0), cvar(std::nan("")), false, true},
        {"NaN NaN of other bits", cvar(std::nan("")), cvar(fromBits(0xFFF0000000000123ULL)), true, false},
        {"NaN 1.0", cvar(std::nan("")), cvar(1.0), false, true},
        {"0 -0.0", cvar(0), cvar(-0.0), true, false},
        {"0.0 -0.0", cvar(0.0), cvar(-0.0), true, false},
        {"2 -2", cvar(2), cvar(-2), false, true},
        {"null none", cvar(), cvar::none(), false, true},
        {"none none", cvar::none(), cvar::none(), true, false},
        {"none 5", cvar::none(), cvar(5), false, false},
        {"none false", cvar::none(), cvar(false), false, false},
        {"none string", cvar::none(), cvar("x"), false, false},
        {"none vector", cvar::none(), cvar{1}, false, false},
        {"none set", cvar::none(), setOf({}), false, false},
        {"none pointer", cvar::none(), cvar::pointer(nullptr), false, false},
        {"none buffer", cvar::none(), bytesOf(""), false, true},
        {"none packed", cvar::none(), bytesOf("ab", true), false, true},
        {"string symbol abc", cvar("abc"), sym("abc"), true, false},
        {"symbol symbol", sym("abc"), sym("abc"), true, false},
        {"string ab abc", cvar("ab"), cvar("abc"), false, true},
        {"string with zero byte", cvar(cstr("a\0b", 3)), cvar(cstr("a\0c", 3)), false, true},
        {"string 1 and integer 1", cvar("1"), cvar(1), false, true},
        {"vectors numerically", cvar{1, 2}, cvar{cvar(1.0), cvar(2)}, true, false},
        {"vectors in other order", cvar{1, 2}, cvar{2, 1}, false, true},
        {"vectors of other length", cvar{1, 2}, cvar{1, 2, 3}, false, true},
        {"vector with none elements", cvar{cvar::none()}, cvar{cvar::none()}, true, false},
        {"vector none against 5", cvar{cvar::none()}, cvar{5}, false, true},
        {"nodes f(1) f(1.0)", cvar(cvar::cfunc("f", 1)), cvar(cvar::cfunc("f", cvar(1.0))), true, false},
        {"nodes f(1) f(1, 2)", cvar(cvar::cfunc("f", 1)), cvar(cvar::cfunc("f", 1, 2)), false, true},
        {"nodes f(1) g(1)", cvar(cvar::cfunc("f", 1)), cvar(cvar::cfunc("g", 1)), false, true},
        {"node and vector", cvar(cvar::cfunc("f", 1)), cvar{1}, false, true},
        {"maps in other order", mapOf({{"a", 1}, {"b", 2}, {"c", 3}}), mapOf({{"c", 3}, {"a", 1}, {"b", 2}}),
         true, false},
        {"map value numerically", mapOf({{"a", 1}}), mapOf({{"a", cvar(1.0)}}), true, false},
        {"maps with other key", mapOf({{"a", 1}}), mapOf({{"b", 1}}), false, true},
        {"maps of other size", mapOf({{"a", 1}}), mapOf({{"a", 1}, {"b", 2}}), false, true},
        {"maps with other value", mapOf({{"a", 1}}), mapOf({{"a", 2}}), false, true},
        {"empty maps", mapOf({}), mapOf({}), true, false},
        {"nested", mapOf({{"v", cvar{mapOf({{"s", sym("x")}}), setOf({1, 2})}}}),
         mapOf({{"v", cvar{mapOf({{"s", cvar("x")}}), setOf({cvar(2.0), 1})}}}), true, false},
        {"sets in other order", setOf({1, 2, 3}), setOf({3, 2, 1}), true, false},
        {"set {1} {1.0}", setOf({1}), setOf({cvar(1.0)}), true, false},
        {"sets differ", setOf({1, 2}), setOf({1, 3}), false, true},
        {"sets of other size", setOf({1}), setOf({1, 2}), false, true},
        {"set and vector", setOf({1}), cvar{1}, false, true},
        {"empty buffers", bytesOf(""), bytesOf(""), true, false},
        {"buffers same bytes", bytesOf("abc"), bytesOf("abc"), true, false},
        {"buffers other bytes", bytesOf("abc"), bytesOf("abd"), false, true},
        {"buffers other length", bytesOf("ab"), bytesOf("abc"), false, true},
        {"packed same bytes", bytesOf("abc", true), bytesOf("abc", true), true, false},
        {"buffer and packed", bytesOf("abc"), bytesOf("abc", true), false, true},
        {"pointers same", cvar::pointer(&target1), cvar::pointer(&target1), true, false},
        {"pointers differ", cvar::pointer(&target1), cvar::pointer(&target2), false, true},
        {"reference to 5", refToFive, cvar(5), true, false},
        {"reference to reference", cvar::reference(refToFive), cvar(5.0), true, false},
        {"reference to 5 and 6", refToFive, cvar(6), false, true},
    };
}

TEST(Equality, KindPairTableBothOrders) {
    for (const EqualityCase& c : equalityCases()) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.label;
        EXPECT_EQ(c.a != c.b, c.unequal) << c.label;
        EXPECT_EQ(c.b == c.a, c.equal) << c.label << " (swapped)";
        EXPECT_EQ(c.b != c.a, c.unequal) << c.label << " (swapped)";
    }
}

TEST(Equality, NodeEqualityIgnoresStoredHash) {
    cvar::cfunc a("f", 1);
    cvar::cfunc b("f", 1);
    b.hash = 0;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(cvar::cfunc("f", 1) == cvar::cfunc("f", 2));
    EXPECT_FALSE(cvar::cfunc("f") == cvar::cfunc("f", 1));
    cvar::csym x("x");
    cvar::csym y("x");
    y.hash = 1;
    EXPECT_TRUE(cvar(x) == cvar(y));
}

// A view compares by the bytes it views: equality never throws.
TEST(Equality, BufferViews) {
    vx::CBuffer source(4);
    std::memcpy(source.data(), "wxyz", 4);
    const cvar v(vx::CBuffer(source, 1));
    ASSERT_TRUE(v.buf_->isView());
    const struct {
        cvar other;
        bool equal;
    } rows[] = {
        {bytesOf(""), false},    {bytesOf("xyz"), true}, {bytesOf("xy"), false},
        {bytesOf("xyq"), false}, {bytesOf("q"), false},  {v, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(v == row.other, row.equal);
        EXPECT_EQ(row.other == v, row.equal);
        EXPECT_EQ(v != row.other, !row.equal);
        EXPECT_EQ(row.other != v, !row.equal);
    }
    // Two views of different sources with the same bytes.
    vx::CBuffer second(3);
    std::memcpy(second.data(), "xyz", 3);
    EXPECT_TRUE(v == cvar(vx::CBuffer(second, 0)));
}

TEST(Equality, NoneAgainstObjectDoesNotAsk) {
    auto [object, o] = scripted();
    o->on("EQ", cvar(true)).on("NE", cvar(true));
    const cvar none = cvar::none();
    EXPECT_FALSE(none == object);
    EXPECT_FALSE(object == none);
    EXPECT_FALSE(none != object);
    EXPECT_FALSE(object != none);
    EXPECT_TRUE(o->calls.empty());
}

TEST(Equality, ObjectIsAskedWithTheOtherValue) {
    auto [object, o] = scripted();
    o->on("EQ",
          [](const cvar::cfunc& node) { return cvar(node.args.size() == 1 && node.args[0] == cvar(7)); });
    o->on("NE", cvar(0));
    cvar seven(7.0);
    const cvar ref = cvar::reference(seven);
    EXPECT_TRUE(object == ref);
    EXPECT_EQ(o->lastArgument.t_, cvar::Float) << "a copy of the referenced value";
    EXPECT_GE(o->countDuringCall, 2u) << "the object is held while asked";
    EXPECT_TRUE(ref == object);
    EXPECT_FALSE(object == cvar(8));
    EXPECT_FALSE(object != cvar(8)) << "NE is asked separately";
    EXPECT_EQ(o->calls, (std::vector<std::string>{"EQ", "EQ", "EQ", "NE"}));
    EXPECT_EQ(object.obj_->count_.load(), 1u);
}

TEST(Equality, BothObjectsAskTheLeft) {
    auto [left, l] = scripted();
    auto [right, r] = scripted();
    l->on("EQ", cvar(true)).on("NE", cvar(true));
    r->on("EQ", cvar(false)).on("NE", cvar(false));
    EXPECT_TRUE(left == right);
    EXPECT_TRUE(left != right) << "an object's EQ and NE need not be each other's negation";
    EXPECT_FALSE(right == left);
    EXPECT_TRUE(r->calls.size() == 1 && l->calls.size() == 2);
}

TEST(Equality, FailuresLeaveAsErrorFamily) {
    auto [object, o] = scripted();
    o->on("EQ", [](const cvar::cfunc&) -> cvar { throw std::runtime_error("broken EQ"); });
    const cvar nested{1, object};
    EXPECT_THROW((void)(object == cvar(1)), vx::CError);
    EXPECT_THROW((void)(nested == cvar{1, 2}), vx::CError);
    EXPECT_THROW((void)(mapOf({{"k", object}}) == mapOf({{"k", 2}})), vx::CError);
    try {
        (void)(object != cvar(1));
        ADD_FAILURE() << "no error";
    } catch (const vx::CError& e) {
        EXPECT_NE(std::string(e.what()).find("invalid function: "), std::string::npos) << e.what();
    }
    EXPECT_EQ(object.obj_->count_.load(), 2u) << "the value and the vector hold it, nothing else";
}

// Maps of the same entries in another order of their keys, and maps that part only late.
TEST(Equality, MapsWhateverTheOrderOfTheirKeys) {
    cvar::map_t forward, backward, wide;
    wide.reserve(1000); // other buckets, so another order
    for (int i = 0; i < 40; ++i) {
        forward.emplace(cstr("key" + std::to_string(i)), cvar(i));
        backward.emplace(cstr("key" + std::to_string(39 - i)), cvar(39 - i));
        wide.emplace(cstr("key" + std::to_string(i)), cvar(double(i)));
    }
    const cvar a(forward), b(backward), c(wide);
    EXPECT_TRUE(a == b && b == a && a == c && c == b);
    EXPECT_FALSE(a != b || a != c);

    cvar::map_t lastDiffers = forward, otherKey = forward;
    const cstr last = std::next(forward.begin(), 39)->first;
    lastDiffers[last] = cvar("other");
    otherKey.erase(last);
    otherKey.emplace(cstr("elsewhere"), cvar(0));
    for (const cvar& other : {cvar(lastDiffers), cvar(otherKey)}) {
        EXPECT_FALSE(a == other);
        EXPECT_FALSE(other == b);
        EXPECT_FALSE(c == other);
        EXPECT_TRUE(a != other);
    }
}

} // namespace
