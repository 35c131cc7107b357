// Containers of values: chained push, moving append, element constructors, sets.
#include <gtest/gtest.h>

#include "vx/cvar.h"

using vx::cstr;
using vx::cvar;

namespace {

TEST(Vector, PushChainsAndWrapsEachKind) {
    cvar::vector_t v;
    cvar::map_t m;
    m.emplace("k", cvar(1));
    cvar::vector_t& same = v.push(cvar::csym("S")).push(cvar::cfunc("F", 1)).push(std::move(m));
    // push returns the vector it was called on, so the chained calls all add to v itself and not
    // to a copy.
    EXPECT_EQ(&same, &v);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(v[0].isSym("S"));
    // The two 1s differ: cfunc("F", 1) makes a node whose single argument is the integer 1, while
    // isFunc("F", 1) asks for a node F with one argument.
    EXPECT_TRUE(v[1].isFunc("F", 1));
    EXPECT_EQ(v[2].t_, cvar::Map);
    // The map was handed over as an rvalue, so its entries moved into v[2] and m is left empty.
    EXPECT_TRUE(m.empty());

    cvar::set_t s;
    s.insert(cvar(1));
    // A pushed vector becomes one nested element; its contents are not spliced in. That is why
    // v[3] is itself a Vector.
    v.push(cvar::vector_t(cvar(2))).push(std::move(s));
    EXPECT_EQ(v[3].t_, cvar::Vector);
    EXPECT_EQ(v[4].t_, cvar::Set);
}

TEST(Vector, PushOperatorMarker) {
    cvar::vector_t operands;
    operands.push(cvar(1)).push(vx::cOperatorMarker{2, 7}).push(cvar(2));
    ASSERT_EQ(operands.size(), 3u);
    EXPECT_EQ(operands[1].t_, cvar::None);
    EXPECT_EQ(operands[1].fileId_, 2);
    EXPECT_EQ(operands[1].line_, 7u);
    EXPECT_EQ(operands[1].i_, 0);
    EXPECT_EQ(operands[1].h_, (uint64_t(7) << 32) | (uint64_t(2) << 16) | cvar::None);
}

TEST(Vector, AppendMovesAndLeavesNulls) {
    cvar::vector_t a(cvar(1)), b(cvar("x"), cvar(2));
    a.append(std::move(b));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(*a[1].s_, "x");
    // Appending takes the values but not the slots: b keeps its size of 2 and each slot reads as
    // Null, so a caller that reuses b must clear it first.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].t_, cvar::Null);
    EXPECT_EQ(b[1].t_, cvar::Null);
    cvar::vector_t empty;
    a.append(std::move(empty));
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].i_, 1);
}

TEST(Vector, PrependInsertsACopyInFront) {
    vx::CVector<cvar> v(cvar(1), cvar(2));
    const cvar front(cvar::cfunc("F", 3));
    // Each prepend goes in front of everything present, so the later call ends up first: 0, F(3),
    // 1, 2.
    v.prepend(front).prepend(cvar(0));
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(int64_t(v[0]), 0);
    EXPECT_TRUE(v[1].isFunc("F", 1));
    EXPECT_EQ(int64_t(v[2]), 1);
    EXPECT_EQ(int64_t(v[3]), 2);
    // The caller's value is copied, not taken.
    EXPECT_TRUE(front.isFunc("F", 1));
    vx::CVector<cvar> empty;
    empty.prepend(cvar("x"));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].asText(), "x");
}

TEST(Vector, ElementConstructors) {
    cvar x("first"), y("second");
    // Both arguments are rvalues, so the strings move into the vector and x and y become Null.
    // Room is made for exactly the two elements.
    cvar::vector_t two(std::move(x), std::move(y));
    EXPECT_EQ(x.t_, cvar::Null);
    EXPECT_EQ(y.t_, cvar::Null);
    EXPECT_EQ(two.capacity(), 2u);
    EXPECT_EQ(*two[1].s_, "second");

    const cvar kept(int64_t(5));
    // Arguments are taken one by one: the const value is copied and keeps its 5, and the unsigned
    // 9 is wrapped as an integer.
    cvar::vector_t mixed(kept, uint64_t(9));
    EXPECT_EQ(kept.i_, 5);
    EXPECT_EQ(mixed[1].i_, 9);

    cstr copiedText("copied");
    cvar::vector_t texts(copiedText, cstr("moved"));
    EXPECT_EQ(copiedText, "copied");
    EXPECT_EQ(texts[0].t_, cvar::String);

    cvar::vector_t nodeAndSym(cvar::csym("A"), cvar::cfunc("B"));
    EXPECT_TRUE(nodeAndSym[0].isSym("A"));
    EXPECT_TRUE(nodeAndSym[1].isFunc("B", 0));

    // A leading integer keeps its standard meaning: a count.
    cvar::vector_t counted(3);
    EXPECT_EQ(counted.size(), 3u);
    EXPECT_EQ(counted[2].t_, cvar::Null);
}

// A vector built from one vector of its own type is a copy, whatever the source's constness, so
// standard containers and algorithms that construct elements from lvalues copy them.
TEST(Vector, OneVectorOfItsOwnTypeIsCopied) {
    cvar::vector_t source(cvar(int64_t(1)), cvar("two"));
    // The source is a non-const lvalue on purpose. If it were taken as an element, the result
    // would be a vector of one vector instead of a copy with two elements.
    cvar::vector_t copied(source);
    EXPECT_TRUE(copied == source);
    std::vector<cvar::vector_t> rows{source, source};
    std::vector<cvar::vector_t> inserted;
    inserted.insert(inserted.end(), rows.begin(), rows.end());
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_TRUE(inserted[1] == source);
    // Two vectors are still two elements.
    cvar::vector_t pair(source, source);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].t_, cvar::Vector);
}

TEST(Vector, ReleasesLastToFirst) {
    // Logs its id when its last holder lets go. The log is reached through a raw pointer, so it
    // has to outlive the values; hence it is declared outside the inner block.
    struct Recorder : cvar::CObject {
        Recorder(std::vector<int>* order, int id) : order_(order), id_(id) {}
        cvar call(const cvar::cfunc& m) override { return callUnknown(m); }
        bool has(const cvar::cfunc&) override { return false; }
        bool releaseLast() override {
            order_->push_back(id_);
            return true;
        }
        std::vector<int>* order_;
        int id_;
    };
    std::vector<int> order;
    {
        cvar v = cvar::vector_t(cvar(new Recorder(&order, 1)), cvar(new Recorder(&order, 2)),
                                cvar(new Recorder(&order, 3)));
    }
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST(Set, PushNodeDedupesEqualNodes) {
    cvar::set_t s;
    // F(1) is pushed twice and kept once, while F(2) differs in its argument, which leaves two
    // members.
    s.push(cvar::cfunc("F", 1)).push(cvar::cfunc("F", 1)).push(cvar::cfunc("F", 2));
    EXPECT_EQ(s.size(), 2u);
}

TEST(Set, InitializerListDropsDuplicates) {
    cvar::set_t s{cvar(1), cvar("a"), cvar(1)};
    EXPECT_EQ(s.size(), 2u);
}

TEST(Map, MissingKeyInAtIsTheStandardOutOfRange) {
    cvar::map_t m;
    try {
        (void)m.at("missing");
        // Reached only if at() returned; any exception other than std::out_of_range escapes the
        // handler and fails the test.
        FAIL();
    } catch (const std::out_of_range& e) {
        SUCCEED();
    }
    // cstr and std::string hash alike for equal text, so a hash computed from one can be compared
    // with the other.
    EXPECT_EQ(std::hash<cstr>{}(cstr("abc")), std::hash<std::string>{}(std::string("abc")));
}

} // namespace
