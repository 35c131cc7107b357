// The operator reduction over hand-built item vectors, in dialect and in KVON mode.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OperatorsTestAccess.h"

namespace vx {
namespace {

using namespace optest;

// Operator codes.
constexpr uint16_t Add = 2, Mul = 3, Sub = 4, Div = 5, Neg = 6, Not = 7, Mod = 8, LT = 9, GE = 12, EQ = 13,
                   NE = 14, And = 15, Or = 16, Dot = 17, Arrow = 18, Question = 19, Colon = 20, Set = 21,
                   AddBy = 22, ShiftL = 32, BitOr = 34, BitAnd = 35, BitXOr = 36, New = 38, PostDec = 39,
                   PostInc = 40, Typename = 43, Cast = 44, Star = 45, Amp = 46, Scope = 47, Expand = 48,
                   Comma = 49, Yields = 50, Field = 52, Alternate = 54, Template = 55, StaticCast = 56,
                   Pow = 60, Compare = 66, CoYield = 71, DeleteGlobal = 74;

// Operands, copied into the items of each case.
const cvar a = sym("a"), b = sym("b"), c = sym("c"), d = sym("d");

class ReductionTest : public ::testing::Test {
protected:
    KXParser_ parser;

    // The items after the reduction; an error as its message, so that every case of a table reports.
    std::string reduced(cvar::vector_t v) {
        try {
            parser.reduce_(v);
        } catch (const CError& e) {
            return std::string("error: ") + e.what();
        }
        for (const cvar& e : v)
            EXPECT_TRUE(hashesValid(e));
        return text(v);
    }

    // The message of the positioned error the reduction raises, or "" when it succeeds.
    std::string parseError(cvar::vector_t v, uint64_t line = 1) {
        KXOperatorsTestAccess::setLine(parser, line);
        try {
            parser.reduce_(v);
        } catch (const CParseError& e) {
            EXPECT_EQ(e.line(), int32_t(line));
            return e.what();
        }
        return "";
    }
};

struct ReduceCase {
    const char* name;
    cvar::vector_t items;
    const char* expected;
};

const ReduceCase dialectCases[] = {
    // precedence and grouping
    {"mul before add", items({a, op(Add), b, op(Mul), c}), "Add(a Mul(b c))"},
    {"mul before add, left", items({a, op(Mul), b, op(Add), c}), "Add(Mul(a b) c)"},
    {"left to right", items({a, op(Sub), b, op(Sub), c}), "Sub(Sub(a b) c)"},
    {"mixed level, left to right", items({a, op(Div), b, op(Mul), c, op(Mod), d}), "Mod(Mul(Div(a b) c) d)"},
    {"right to left", items({a, op(Set), b, op(Set), c}), "Set(a Set(b c))"},
    {"compound assignments", items({a, op(AddBy), b, op(Set), c}), "AddBy(a Set(b c))"},
    {"power to the right", items({a, op(Pow), b, op(Pow), c}), "Pow(a Pow(b c))"},
    {"comparisons", items({a, op(LT), b, op(EQ), c, op(NE), d}), "NE(EQ(LT(a b) c) d)"},
    {"three-way between shift and relation", items({a, op(ShiftL), b, op(Compare), c, op(GE), d}),
     "GE(Compare(ShiftL(a b) c) d)"},
    {"bit operators", items({a, op(BitOr), b, op(BitXOr), c, op(BitAnd), d}),
     "BitOr(a BitXOr(b BitAnd(c d)))"},
    {"logic", items({a, op(Or), b, op(And), c}), "Or(a And(b c))"},
    {"shift below add", items({a, op(ShiftL), b, op(Add), c}), "ShiftL(a Add(b c))"},
    {"comma loosest", items({a, op(Set), b, op(Comma), c, op(Comma), d}), "Comma(Comma(Set(a b) c) d)"},
    {"yields shares the assignment level", items({a, op(Set), b, op(Yields), c}), "Set(a Yields(b c))"},
    {"yields then set", items({a, op(Yields), b, op(Set), c}), "Yields(a Set(b c))"},
    // prefix and postfix
    {"prefix stack", items({op(Neg), op(Star), sym("p")}), "Neg(Star(p))"},
    {"prefix before binary minus", items({a, op(Sub), op(Neg), b}), "Sub(a Neg(b))"},
    {"prefix over a power", items({op(Neg), a, op(Pow), b}), "Neg(Pow(a b))"},
    {"prefix over a member", items({op(Amp), a, op(Dot), b}), "Amp(Dot(a b))"},
    {"postfix stack", items({a, op(PostInc), op(PostInc)}), "PostInc(PostInc(a))"},
    {"postfix then binary", items({a, op(PostDec), op(Add), b, op(Expand)}), "Add(PostDec(a) Expand(b))"},
    {"prefix and postfix", items({op(Neg), a, op(PostInc)}), "Neg(PostInc(a))"},
    {"coyield takes the assignment", items({op(CoYield), a, op(Set), b}), "CoYield(Set(a b))"},
    {"new of a subscript", items({op(New), fn("Idx", sym("T"), sym("n"))}), "NewArray(T n)"},
    {"global delete", items({op(DeleteGlobal), sym("p")}), "Delete(p {|global})"},
    // member access
    {"members before power", items({a, op(Dot), b, op(Pow), c}), "Pow(Dot(a b) c)"},
    {"member chain", items({a, op(Dot), b, op(Arrow), c}), "Arrow(Dot(a b) c)"},
    {"member call", items({sym("o"), op(Dot), fn("Call", cvar::cfunc("f", sym("x")))}), "Call(o f(x))"},
    {"field write", items({sym("o"), op(Field), sym("n"), op(Field), sym("m"), op(Set), sym("v")}),
     "Set(PutField(PutField(o n) m) v)"},
    {"field read", items({sym("v"), op(Set), sym("o"), op(Field), sym("n")}), "Set(v Field(o n))"},
    {"fallback", items({sym("o"), op(Field), sym("n"), op(Alternate), sym("d")}), "Field(o n d)"},
    // names, casts
    {"template before scope, typename after",
     items({op(Typename), sym("A"), op(Scope), op(Template), sym("B"), op(Scope), sym("C")}),
     "Typename(Scope(Scope(A Template(B)) C))"},
    {"cast", items({sym("T"), op(Cast), sym("x")}), "Cast(x T)"},
    {"cast of a prefix operand", items({sym("T"), op(Cast), op(Neg), sym("x")}), "Cast(Neg(x) T)"},
    {"prefix over a cast", items({op(Neg), sym("T"), op(Cast), sym("x")}), "Neg(Cast(x T))"},
    {"named cast between prefix and mul", items({op(Neg), a, op(StaticCast), sym("T"), op(Mul), b}),
     "Mul(StaticCast(Neg(a) T) b)"},
    // conditionals
    {"conditional", items({c, op(Question), sym("x"), op(Colon), sym("y")}), "Select(c x y)"},
    {"conditional under assignment", items({a, op(Set), c, op(Question), sym("x"), op(Colon), sym("y")}),
     "Set(a Select(c x y))"},
    {"conditional of operators", items({a, op(Or), b, op(Question), c, op(Add), d, op(Colon), sym("e")}),
     "Select(Or(a b) Add(c d) e)"},
    {"nested in the else part",
     items({sym("c1"), op(Question), a, op(Colon), sym("c2"), op(Question), b, op(Colon), d}),
     "Select(c1 a Select(c2 b d))"},
    {"nested in the middle",
     items({sym("c1"), op(Question), sym("c2"), op(Question), a, op(Colon), b, op(Colon), d}),
     "Select(c1 Select(c2 a b) d)"},
    {"nested in both",
     items({sym("c1"), op(Question), sym("c2"), op(Question), a, op(Colon), b, op(Colon), sym("c3"),
            op(Question), c, op(Colon), d}),
     "Select(c1 Select(c2 a b) Select(c3 c d))"},
    {"nested twice in the middle",
     items({sym("c1"), op(Question), sym("c2"), op(Question), sym("c3"), op(Question), a, op(Colon), b,
            op(Colon), c, op(Colon), d}),
     "Select(c1 Select(c2 Select(c3 a b) c) d)"},
    {"middle nested in the else part of the middle",
     items({sym("c1"), op(Question), sym("c2"), op(Question), a, op(Colon), sym("c3"), op(Question), b,
            op(Colon), c, op(Colon), d}),
     "Select(c1 Select(c2 a Select(c3 b c)) d)"},
    {"assignment in the middle", items({c, op(Question), sym("x"), op(Set), sym("y"), op(Colon), sym("z")}),
     "Select(c Set(x y) z)"},
    {"assignment holding a conditional in the middle",
     items({sym("c1"), op(Question), sym("x"), op(Set), sym("c2"), op(Question), a, op(Colon), b, op(Colon),
            d}),
     "Select(c1 Set(x Select(c2 a b)) d)"},
    {"assignment in the else part",
     items({c, op(Question), sym("x"), op(Colon), sym("y"), op(Set), sym("z")}), "Select(c x Set(y z))"},
    {"colon without conditional", items({a, op(Colon), b, op(Colon), c}), "Colon(a Colon(b c))"},
    // the table's arity decides, never the item's byte
    {"prefix code with a binary byte", items({a, op(Add), op(Neg, 0, OperatorDescriptor::Binary), b}),
     "Add(a Neg(b))"},
    {"prefix code with a postfix byte", items({op(Neg, 0, OperatorDescriptor::Postfix), a}), "Neg(a)"},
    {"binary code with a prefix byte", items({a, op(Add, 0, OperatorDescriptor::Prefix), b}), "Add(a b)"},
    {"postfix code with a prefix byte", items({a, op(PostInc, 0, OperatorDescriptor::Prefix)}), "PostInc(a)"},
    // operands that look special
    {"none with code 0 is an operand", items({cvar::none(), op(Add), b}), "Add(none b)"},
    // left as they are
    {"one operand", items({a}), "a"},
    {"two operands", items({a, b}), "a b"},
    {"operator without right operand", items({a, op(Add)}), "a none"},
    {"operator without left operand", items({op(Mul), b}), "none b"},
    {"prefix without operand", items({op(Neg)}), "none"},
    {"postfix without operand", items({op(PostInc), a}), "none a"},
    {"code outside the table", items({a, op(76), b}), "a none b"},
};

TEST_F(ReductionTest, DialectShapes) {
    for (const ReduceCase& k : dialectCases)
        EXPECT_EQ(reduced(k.items), k.expected) << k.name;
}

TEST_F(ReductionTest, EmptyStaysEmpty) {
    cvar::vector_t v;
    parser.reduce_(v);
    EXPECT_TRUE(v.empty());
}

TEST_F(ReductionTest, UnreducedOperatorsStayDescriptors) {
    cvar::vector_t v = items({a, op(Add, 4)});
    parser.reduce_(v);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(OperatorDescriptor::codeOf(v[1]), Add);
    EXPECT_EQ(v[1].line_, 4u);
}

TEST_F(ReductionTest, ReferencesToDescriptorsAreOperators) {
    cvar add = op(Add, 6);
    cvar::vector_t v = items({a, cvar::reference(add), b});
    parser.fileId = 3;
    parser.reduce_(v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].toString(), "Add(a b)");
    EXPECT_EQ(v[0].line_, 6u);
    EXPECT_EQ(v[0].fileId_, 3);
    // ... and a reference to an operand is an operand.
    cvar none = cvar::none();
    v = items({cvar::reference(none), op(Mul), b});
    parser.reduce_(v);
    EXPECT_EQ(text(v), "Mul(none b)");
}

TEST_F(ReductionTest, MalformedSequences) {
    struct Case {
        const char* name;
        cvar::vector_t items;
    };
    const Case cases[] = {
        {"two binary operators", items({a, op(Add), op(Add), b})},
        {"prefix over an operator", items({op(Neg), op(Add), b})},
        {"postfix after an operator", items({a, op(Add), op(PostInc)})},
        {"binary after prefix", items({a, op(Mul), op(Neg)})},
        {"right to left, operator on the right", items({a, op(Set), op(Set), b})},
        {"right to left, operator on the left", items({op(Pow), op(Pow), b})},
        {"middle of a conditional missing", items({c, op(Question), op(Colon), b})},
    };
    for (const Case& k : cases)
        EXPECT_EQ(parseError(k.items, 12), "12: missing operator operand") << k.name;

    KXOperatorsTestAccess::setName(parser, "src.kx");
    EXPECT_EQ(parseError(items({a, op(Sub), op(Mod), b}), 2), "src.kx:2: missing operator operand");
}

TEST_F(ReductionTest, ConditionalErrorsComeFromTheBuilder) {
    const cvar::vector_t cases[] = {
        items({c, op(Question), sym("x")}),
        items({c, op(Question), sym("x"), op(Set), sym("y")}),
        // more "?" than ":"
        items({c, op(Question), a, op(Question), b, op(Colon), d}),
    };
    for (const cvar::vector_t& sequence : cases) {
        cvar::vector_t v = sequence;
        try {
            parser.reduce_(v);
            ADD_FAILURE() << "no error";
        } catch (const CParseError& e) {
            ADD_FAILURE() << e.what();
        } catch (const CError& e) {
            EXPECT_STREQ(e.what(), "invalid usage of ternary operator");
        }
    }
}

TEST_F(ReductionTest, StampsNodesWithTheirOperatorsLine) {
    parser.fileId = 12;
    cvar::vector_t v = items({a, op(Add, 2), b, op(Mul, 3), c});
    parser.reduce_(v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].line_, 2u);
    EXPECT_EQ(v[0].fileId_, 12);
    EXPECT_EQ(v[0][1].line_, 3u);
    EXPECT_EQ(v[0][1].fileId_, 12);
    EXPECT_EQ(v[0][0].line_, 0u) << "operands are not stamped";

    // The conditional takes the line of its "?", wherever its colon stands.
    v = items({sym("c1"), op(Question, 5), sym("c2"), op(Question, 6), a, op(Colon, 7), b, op(Colon, 8), d});
    parser.reduce_(v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].line_, 5u);
    EXPECT_EQ(v[0][1].line_, 6u);

    // Prefix and postfix nodes.
    v = items({op(Neg, 9), a, op(PostInc, 10)});
    parser.reduce_(v);
    EXPECT_EQ(v[0].line_, 9u);
    EXPECT_EQ(v[0][0].line_, 10u);
}

TEST_F(ReductionTest, StampingKeepsExistingPositions) {
    parser.fileId = 12;
    // A builder that returns its operand: the operand's line and file id stay.
    cvar f = fn("Field", sym("o"), sym("n"));
    f.line_ = 3;
    f.fileId_ = 4;
    cvar::vector_t v = items({f, op(Alternate, 7), d});
    parser.reduce_(v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].toString(), "Field(o n d)");
    EXPECT_EQ(v[0].line_, 3u);
    EXPECT_EQ(v[0].fileId_, 4);

    // One that returns an unstamped operand stamps it.
    v = items({sym("t"), op(Field, 7), fn("DBGet", sym("p"), sym("q"), sym("r"), sym("s"))});
    parser.reduce_(v);
    EXPECT_EQ(v[0].toString(), "DBGet(t q r s)");
    EXPECT_EQ(v[0].line_, 7u);
    EXPECT_EQ(v[0].fileId_, 12);

    // A result that is a reference is stamped through.
    cvar get = fn("DBGet", sym("p"), sym("q"), sym("r"), sym("s"));
    v = items({sym("t"), op(Field, 8), cvar::reference(get)});
    parser.reduce_(v);
    ASSERT_TRUE(v[0].isReference());
    EXPECT_EQ(get.line_, 8u);
    EXPECT_EQ(get.fileId_, 12);
    EXPECT_EQ(v[0].h_ & 0xFFFFFFFFFFFF0000ULL, 0u) << "the reference itself stays unstamped";
}

TEST_F(ReductionTest, LineCommentsLeaveNodesUnstamped) {
    parser.fileId = 12;
    parser.lineComments = true;
    cvar::vector_t v = items({a, op(Add, 7), b});
    parser.reduce_(v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].line_, 0u);
    EXPECT_EQ(v[0].fileId_, 0);
}

// ---- KVON mode ----

class KvonReductionTest : public ReductionTest {
protected:
    void SetUp() override { parser.kvonMode = 1; }
};

cvar n(int64_t v) {
    return cvar(v);
}

const ReduceCase kvonCases[] = {
    {"single operand", items({n(1)}), "1"},
    {"precedence", items({n(1), op(Add), n(2), op(Mul), n(3)}), "Add(1 Mul(2 3))"},
    {"left", items({a, op(Sub), b, op(Sub), c}), "Sub(Sub(a b) c)"},
    {"set to the right", items({a, op(Set), b, op(Set), c}), "Set(a Set(b c))"},
    {"power to the right", items({n(2), op(Pow), n(3), op(Pow), n(2)}), "Pow(2 Pow(3 2))"},
    {"negation over a power", items({op(Neg), n(2), op(Pow), n(2)}), "Neg(Pow(2 2))"},
    {"not under a comparison", items({op(Not), a, op(EQ), b}), "EQ(Not(a) b)"},
    {"double negation", items({op(Neg), op(Neg), n(1)}), "Neg(Neg(1))"},
    {"set then yields", items({a, op(Set), b, op(Yields), c}), "Set(a Yields(b c))"},
    {"yields then set", items({a, op(Yields), b, op(Set), c}), "Set(Yields(a b) c)"},
    {"logic", items({a, op(Or), b, op(And), c, op(LT), d}), "Or(a And(b LT(c d)))"},
    {"mixed", items({a, op(Mul), b, op(Add), c, op(Mul), d, op(Sub), n(1)}), "Sub(Add(Mul(a b) Mul(c d)) 1)"},
};

TEST_F(KvonReductionTest, Shapes) {
    for (const ReduceCase& k : kvonCases)
        EXPECT_EQ(reduced(k.items), k.expected) << k.name;
}

TEST_F(KvonReductionTest, NodesAreNotStamped) {
    parser.fileId = 12;
    cvar::vector_t v = items({a, op(Add, 7), b});
    parser.reduce_(v);
    EXPECT_EQ(v[0].line_, 0u);
    EXPECT_EQ(v[0].fileId_, 0);
}

TEST_F(KvonReductionTest, Errors) {
    struct Case {
        const char* name;
        cvar::vector_t items;
        const char* message;
    };
    const Case cases[] = {
        {"empty", items({}), "expected KVON operand"},
        {"trailing operator", items({n(1), op(Add)}), "expected KVON operand"},
        {"two operands", items({n(1), n(2)}), "expected KVON operator"},
        {"not after an operand", items({n(1), op(Not), n(2)}), "expected binary KVON operator"},
        {"negation after an operand", items({n(1), op(Neg), n(2)}), "expected binary KVON operator"},
        {"leading binary operator", items({op(Mul), n(2)}), "expected KVON operand"},
        {"comma", items({n(1), op(Comma), n(2)}), "invalid KVON operator"},
        {"member access", items({a, op(Dot), b}), "invalid KVON operator"},
        {"postfix", items({a, op(PostInc)}), "invalid KVON operator"},
        {"prefix other than minus and not", items({op(Star), a}), "expected KVON operand"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(parseError(k.items, 3), std::string("3: ") + k.message) << k.name;
}

// [x0 op x1 op ... xn] with n operators.
cvar::vector_t chain(size_t operators, uint16_t code) {
    cvar::vector_t v;
    v.push_back(n(0));
    for (size_t i = 1; i <= operators; ++i) {
        v.push_back(op(code));
        v.push_back(n(int64_t(i)));
    }
    return v;
}

cvar::vector_t prefixed(size_t operators) {
    cvar::vector_t v;
    for (size_t i = 0; i < operators; ++i)
        v.push_back(op(Neg));
    v.push_back(n(1));
    return v;
}

// The level of the deepest part of a value, the value itself at level 1.
size_t depthOf(const cvar& v) {
    size_t deepest = 0;
    if (v.isFunction())
        for (const cvar& e : v.asFunction().args)
            deepest = std::max(deepest, depthOf(e));
    return deepest + 1;
}

TEST_F(KvonReductionTest, NestingLimits) {
    // Left-nested chains do not nest the calls, but their nodes nest.
    cvar::vector_t v = chain(255, Add);
    parser.reduce_(v);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(depthOf(v[0]), 256u);
    EXPECT_EQ(parseError(chain(256, Add)), "1: maximum KVON value depth exceeded");

    // Right operands and prefix operands nest the calls.
    v = chain(255, Set);
    parser.reduce_(v);
    EXPECT_EQ(depthOf(v[0]), 256u);
    EXPECT_EQ(parseError(chain(256, Set)), "1: maximum KVON expression depth exceeded");
    v = prefixed(255);
    parser.reduce_(v);
    EXPECT_EQ(depthOf(v[0]), 256u);
    EXPECT_EQ(parseError(prefixed(256)), "1: maximum KVON expression depth exceeded");
}

TEST_F(KvonReductionTest, PositionAndLimit) {
    // A call with a tighter limit stops before a looser operator and leaves it for its caller.
    cvar::vector_t v = items({a, op(Mul), b, op(Add), c});
    unsigned long position = 0;
    const cvar first = parser.reduceKVON(v, position, 5, 0);
    EXPECT_EQ(first.toString(), "Mul(a b)");
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(OperatorDescriptor::codeOf(v[3]), Add);
    EXPECT_TRUE(v[0].isNull()) << "taken items are moved out";

    position = 4;
    EXPECT_EQ(parser.reduceKVON(v, position, 16, 0).toString(), "c");
    EXPECT_EQ(position, 5u);
}

// A vector value whose deepest part lies at `levels` (the value itself at level 1).
cvar nested(size_t levels, cvar innermost) {
    cvar v = std::move(innermost);
    for (size_t i = 1; i < levels; ++i) {
        cvar::vector_t outer;
        outer.push_back(std::move(v));
        v = cvar(std::move(outer));
    }
    return v;
}

TEST_F(KvonReductionTest, CheckDepth) {
    const std::string tooDeep = "1: maximum KVON value depth exceeded";
    auto check = [&](const cvar& value, unsigned long depth) -> std::string {
        try {
            parser.checkDepth(value, depth);
        } catch (const CParseError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(check(nested(256, n(1)), 1), "");
    EXPECT_EQ(check(nested(257, n(1)), 1), tooDeep);
    EXPECT_EQ(check(nested(256, cvar(cvar::vector_t())), 1), "") << "an empty vector at level 256";
    EXPECT_EQ(check(nested(257, cvar(cvar::vector_t())), 1), tooDeep);
    EXPECT_EQ(check(n(1), 256), "");
    EXPECT_EQ(check(n(1), 257), tooDeep);

    // Function arguments, map values, set members and reference targets count as levels.
    cvar node = fn("f", nested(255, n(1)));
    EXPECT_EQ(check(node, 1), "");
    EXPECT_EQ(check(node, 2), tooDeep);
    cvar::map_t map;
    map.emplace(cstr("k"), nested(255, n(1)));
    EXPECT_EQ(check(cvar(map), 1), "");
    EXPECT_EQ(check(cvar(map), 2), tooDeep);
    cvar::set_t set;
    set.insert(nested(255, n(1)));
    EXPECT_EQ(check(cvar(set), 1), "");
    EXPECT_EQ(check(cvar(set), 2), tooDeep);
    cvar deep = nested(256, n(1));
    EXPECT_EQ(check(cvar::reference(deep), 1), "");
    EXPECT_EQ(check(cvar::reference(deep), 2), tooDeep);
}

} // namespace
} // namespace vx
