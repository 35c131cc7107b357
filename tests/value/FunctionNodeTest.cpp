// Function nodes and symbols: hashes, constructors, node tests.
#include <gtest/gtest.h>

#include "vx/cvar.h"

using vx::cstr;
using vx::cvar;

namespace {

vx::cuint128 nameHashOf(const std::string& name, uint64_t seed) {
    return vx::cMurmurHash3(name.data(), name.size(), seed);
}

TEST(FunctionNode, HashIsNameSeededWithArity) {
    EXPECT_EQ(cvar::cfunc("abc").hash, (vx::cuint128(0xb4963f3f3fad7867ULL) << 64) | 0x3ba2744126ca2d52ULL);
    EXPECT_EQ(cvar::cfunc("Call", 1, 2).hash, nameHashOf("Call", 2));
    EXPECT_NE(cvar::cfunc("F").hash, cvar::cfunc("F", 1).hash);
    EXPECT_NE(cvar::cfunc("F").hash, cvar::csym("F").hash);
    EXPECT_EQ(cvar::csym("F").hash, nameHashOf("F", vx::cSymbolSeed));
    EXPECT_EQ(cvar::cfunc("").hash, vx::cuint128(0));

    cvar::vector_t sixteen, seventeen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(cvar(i));
    for (int i = 0; i < 17; ++i)
        seventeen.push_back(cvar(i));
    cvar::cfunc n16("Many", std::move(sixteen)), n17("Many", std::move(seventeen));
    EXPECT_EQ(n16.args.size(), 16u);
    EXPECT_EQ(n16.hash, n17.hash);
    EXPECT_EQ(n16.hash, nameHashOf("Many", ~uint64_t(0)));
    EXPECT_FALSE(cvar(n16).isFunc("Many", 16));
    EXPECT_TRUE(cvar(n16).isFunc("Many", ~uint64_t(0)));
}

TEST(FunctionNode, NameFormsAgree) {
    const char* cname = "Name";
    cstr name("Name");
    const vx::cuint128 expected = nameHashOf("Name", 1);
    EXPECT_EQ(cvar::cfunc("Name", 1).hash, expected);
    EXPECT_EQ(cvar::cfunc(cname, 1).hash, expected);
    EXPECT_EQ(cvar::cfunc(name, 1).hash, expected);
    EXPECT_EQ(cvar::cfunc(cstr("Name"), 1).hash, expected);
    EXPECT_EQ(name, "Name");
}

TEST(FunctionNode, ArgumentForms) {
    cvar moved("moved");
    const cvar copied(int64_t(4));
    cstr text("text");
    cvar::set_t set;
    set.insert(cvar(1));
    cvar::cfunc node("F", std::move(moved), copied, cstr("s"), "c", cvar::csym("Sym"), cvar::cfunc("G"),
                     cvar::vector_t(cvar(1)), std::move(set), int32_t(-3), uint64_t(~0ULL), true, text);
    ASSERT_EQ(node.args.size(), 12u);
    EXPECT_EQ(moved.t_, cvar::Null);
    EXPECT_EQ(copied.i_, 4);
    const uint8_t kinds[] = {cvar::String,  cvar::Integer,  cvar::String, cvar::String,
                             cvar::Symbol,  cvar::Function, cvar::Vector, cvar::Set,
                             cvar::Integer, cvar::Integer,  cvar::Bool,   cvar::String};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(node.args[i].t_, kinds[i]) << "argument " << i;
    EXPECT_EQ(node.args[8].i_, -3);
    EXPECT_EQ(node.args[9].i_, -1);
    EXPECT_EQ(node.args.capacity(), 12u);
    EXPECT_EQ(text, "text");
    EXPECT_EQ(node.hash, nameHashOf("F", 12));
}

TEST(FunctionNode, WholeArgumentVector) {
    cvar::vector_t args(cvar(1), cvar(2), cvar(3));
    cvar::cfunc node(cstr("Sum"), std::move(args));
    EXPECT_EQ(node.args.size(), 3u);
    EXPECT_TRUE(args.empty());
    EXPECT_EQ(node.hash, nameHashOf("Sum", 3));
}

TEST(FunctionNode, PushNeedsRehash) {
    cvar v = cvar::cfunc("Call", 1);
    v.f_->push(cvar(2));
    EXPECT_FALSE(v.isFunc("Call", 2));
    EXPECT_TRUE(v.isFunc("Call", 1));
    v.f_->rehash();
    EXPECT_TRUE(v.isFunc("Call", 2));
    EXPECT_FALSE(v.isFunc("Call", 1));
}

TEST(FunctionNode, TestsFollowReferencesAndCompareKinds) {
    cvar node = cvar::cfunc("Print", 1);
    cvar sym = cvar::csym("Print");
    cvar r1 = cvar::reference(node), r2 = cvar::reference(r1);
    cvar s1 = cvar::reference(sym), s2 = cvar::reference(s1);
    EXPECT_TRUE(r2.isFunc("Print", 1));
    EXPECT_TRUE(r2.isFunc("Print"));
    EXPECT_TRUE(s2.isSym("Print"));
    EXPECT_FALSE(sym.isFunc("Print"));
    EXPECT_FALSE(sym.isFunc("Print", 0));
    EXPECT_FALSE(node.isSym("Print"));
    EXPECT_FALSE(node.isFunc("Prin"));
    EXPECT_FALSE(cvar("Print").isFunc("Print"));
}

TEST(Symbol, EqualityComparesNamesOnly) {
    cvar::csym a("Name"), b("Name");
    b.hash = 0;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == cvar::csym("Other"));
}

TEST(FunctionNode, CopyAndMove) {
    cvar::cfunc node("Node", cvar("a long argument string for a real copy"), 2);
    cvar::cfunc copy(node);
    EXPECT_EQ(copy.hash, node.hash);
    EXPECT_EQ(copy.name, "Node");
    ASSERT_EQ(copy.args.size(), 2u);
    EXPECT_NE(copy.args[0].s_, node.args[0].s_);
    cvar::cfunc moved(std::move(copy));
    EXPECT_TRUE(copy.name.empty());
    EXPECT_TRUE(copy.args.empty());
    EXPECT_EQ(copy.hash, node.hash);
    EXPECT_EQ(moved.args.size(), 2u);
}

TEST(FunctionNode, NewFuncHashesWithArity) {
    cvar v;
    v.t_ = cvar::Function;
    v.f_ = cvar::newFunc_(cstr("Pair"), cvar::vector_t(cvar(1), cvar(2)));
    EXPECT_TRUE(v.isFunc("Pair", 2));
}

} // namespace
