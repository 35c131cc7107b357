// The node builders the scope loops use and value equality as the loops rely on it: keys by head and
// arity, exact-size argument vectors, what a builder leaves of its moved arguments, and the equality
// table row by row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <vx/cvar.h>

namespace vx {
namespace {

// Computes the expected key apart from the node constructors: the hash runs over the characters of
// the head without its terminating zero, and the argument count enters through the seed only. A
// head used with 3 and with 4 arguments therefore gets two different keys.
cuint128 keyOf(const char* head, uint64_t arity) {
    return cMurmurHash3(head, std::strlen(head), cFuncSeed(arity));
}

TEST(NodeBuildersTest, KeyIsTheHeadHashSeededWithTheArity) {
    // Both nodes have the same head and the same first three arguments, so only the arity can make
    // their hashes differ.
    const cvar::cfunc three("Var", cvar::csym("x"), cvar(1), cvar::set_t());
    const cvar::cfunc four("Var", cvar::csym("x"), cvar(1), cvar::set_t(), cvar(2));
    EXPECT_EQ(three.hash, keyOf("Var", 3));
    EXPECT_EQ(four.hash, keyOf("Var", 4));
    EXPECT_NE(three.hash, four.hash);
    // A head reached through a pointer has no array length in its type, yet it must give the same
    // key as a head written as a literal.
    const char* runtime = "Ret";
    EXPECT_EQ(cvar::cfunc(runtime).hash, keyOf("Ret", 0));
    EXPECT_EQ(cvar::cfunc(runtime, cvar(1)).hash, keyOf("Ret", 1));
    // The nested node counts as one argument whatever it holds, so the arity here is 2.
    EXPECT_EQ(cvar::cfunc(cstr("Print"), cvar(1), cvar::cfunc("Block")).hash, keyOf("Print", 2));
}

TEST(NodeBuildersTest, ArgumentVectorsHoldExactlyTheArguments) {
    const cvar::cfunc none("Protected");
    EXPECT_TRUE(none.args.empty());
    // Capacity is checked next to size because a vector that grew by appending could have the
    // right size and still keep spare room.
    EXPECT_EQ(none.args.capacity(), 0u);
    const cvar::cfunc two("Export", cvar::cfunc("Block"), true);
    EXPECT_EQ(two.args.size(), 2u);
    EXPECT_EQ(two.args.capacity(), 2u);
    const cvar::cfunc four("VarInit", cvar::csym("x"), cvar(1), cvar::set_t(), cvar(2));
    EXPECT_EQ(four.args.capacity(), 4u);
}

TEST(NodeBuildersTest, MovedArgumentsAreTakenOver) {
    cvar value(cvar::vector_t{cvar(1), cvar(2)});
    cvar::cfunc block("Block", cvar(3));
    cvar::csym symbol("x");
    cvar::set_t set;
    set.insert(cvar(cvar::csym("static")));
    cvar::vector_t vector{cvar(4)};
    // Being const and passed without std::move, this one has to be copied; it must still equal 5
    // after the call, while the moved arguments around it are emptied.
    const cvar copied(5);

    const cvar::cfunc node("PtrCall", std::move(value), std::move(block));
    // The moved value ends as null, not as an empty vector, and the moved node below loses both
    // its name and its arguments.
    EXPECT_TRUE(value.isNull());
    EXPECT_TRUE(block.name.empty());
    EXPECT_TRUE(block.args.empty());
    EXPECT_TRUE(node.args[0].isVector());
    EXPECT_TRUE(node.args[1].isFunc("Block", 1));

    const cvar::cfunc var("Var", std::move(symbol), copied, std::move(set));
    EXPECT_TRUE(symbol.name.empty());
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(copied, cvar(5));
    EXPECT_TRUE(var.args[0].isSymbol());
    EXPECT_EQ(var.args[2].tag(), cvar::Set);

    const cvar::cfunc args("VarArgs", cvar::csym("y"), cvar(1), std::move(vector));
    EXPECT_TRUE(vector.empty());
    EXPECT_TRUE(args.args[2].isVector());
    const cvar::cfunc flag("Export", cvar::cfunc("Block"), true);
    EXPECT_EQ(flag.args[1].tag(), cvar::Bool);
    // A character pointer converts to bool by a standard conversion, so a literal could silently
    // become a Bool; the tag shows that it stays a String.
    EXPECT_EQ(cvar("thread_local").tag(), cvar::String);
}

// Takes the bytes up to the first zero, so the content cannot include a zero byte. For "" the copy
// is skipped, which keeps memcpy away from a data pointer that may be null.
cvar buffer(const char* bytes) {
    CBuffer b(std::strlen(bytes));
    if (b.size()) std::memcpy(b.data(), bytes, b.size());
    return cvar(std::move(b));
}

TEST(NodeBuildersTest, EqualityTable) {
    // Equality here departs from IEEE comparison: a NaN equals a NaN, though no number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CBuffer source(3);
    std::memcpy(source.data(), "abc", 3);
    // Built over the source at offset 0, to be compared with separately filled buffers. The "empty
    // view" row uses offset 3, the full length, and so must equal an empty buffer.
    const cvar view(CBuffer(source, 0));
    int target = 0;
    // The containers are built once and copied into the rows, so the two operands are separate
    // objects with equal contents.
    cvar::vector_t elements{cvar(1), cvar("a")};
    cvar::map_t map;
    map["k"] = cvar(1);
    cvar::map_t other;
    other["k"] = cvar(2);
    cvar::set_t set;
    set.insert(cvar(cvar::csym("a")));
    const struct {
        const char* name;
        cvar a;
        cvar b;
        // Expected result of a == b in that order only, so a mixed pair such as integer and float
        // has a row for each direction. The largest int64_t, 2^63 - 1, would round to 2^63 if
        // converted to double, yet the row expects false; -2^63 is exact as a double and compares
        // equal.
        bool equal;
    } rows[] = {
        {"none none", cvar::none(), cvar::none(), true},
        {"none null", cvar::none(), cvar(), false},
        {"null none", cvar(), cvar::none(), false},
        {"null null", cvar(), cvar(), true},
        {"bool bool", cvar(true), cvar(true), true},
        {"bool integer", cvar(true), cvar(1), false},
        {"integers", cvar(3), cvar(3), true},
        {"integer float", cvar(3), cvar(3.0), true},
        {"float integer", cvar(3.0), cvar(3), true},
        {"fraction", cvar(3), cvar(3.5), false},
        {"2^63", cvar(std::numeric_limits<int64_t>::max()), cvar(9223372036854775808.0), false},
        {"-2^63", cvar(std::numeric_limits<int64_t>::min()), cvar(-9223372036854775808.0), true},
        {"integer NaN", cvar(0), cvar(nan), false},
        {"NaN NaN", cvar(nan), cvar(nan), true},
        {"NaN number", cvar(nan), cvar(1.0), false},
        {"zeros", cvar(0.0), cvar(-0.0), true},
        {"strings", cvar("abc"), cvar("abc"), true},
        {"string prefix", cvar("ab"), cvar("abc"), false},
        {"string symbol", cvar("abc"), cvar(cvar::csym("abc")), true},
        {"symbol string", cvar(cvar::csym("abc")), cvar("abc"), true},
        {"symbols", cvar(cvar::csym("a")), cvar(cvar::csym("a")), true},
        {"vectors", cvar(cvar::vector_t(elements)), cvar(cvar::vector_t(elements)), true},
        {"empty vectors", cvar(cvar::vector_t()), cvar(cvar::vector_t()), true},
        {"vector lengths", cvar(cvar::vector_t{cvar(1)}), cvar(cvar::vector_t(elements)), false},
        {"nodes", cvar(cvar::cfunc("f", cvar(1))), cvar(cvar::cfunc("f", cvar(1.0))), true},
        {"node arity", cvar(cvar::cfunc("f", cvar(1))), cvar(cvar::cfunc("f", cvar(1), cvar(2))), false},
        {"node heads", cvar(cvar::cfunc("f")), cvar(cvar::cfunc("g")), false},
        {"maps", cvar(cvar::map_t(map)), cvar(cvar::map_t(map)), true},
        {"map values", cvar(cvar::map_t(map)), cvar(cvar::map_t(other)), false},
        {"sets", cvar(cvar::set_t(set)), cvar(cvar::set_t(set)), true},
        {"set sizes", cvar(cvar::set_t(set)), cvar(cvar::set_t()), false},
        {"buffers", buffer("abc"), buffer("abc"), true},
        {"buffer bytes", buffer("abc"), buffer("abd"), false},
        {"buffer lengths", buffer("ab"), buffer("abc"), false},
        {"empty view", cvar(CBuffer(source, 3)), buffer(""), true},
        {"view owning", view, buffer("abc"), true},
        {"owning view", buffer("abd"), view, false},
        {"pointers", cvar::pointer(&target), cvar::pointer(&target), true},
        {"string integer", cvar("1"), cvar(1), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.a == row.b, row.equal) << row.name;
}

} // namespace
} // namespace vx
