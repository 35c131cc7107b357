// The operator reduction: precedence, direction and node shapes through the public parses, and over
// hand-built item vectors what no source text reaches (positions, arity bytes, limits).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vx/KXParser.h>

#include "OperatorsTestAccess.h"
#include "support/KVONCanonical.h"

namespace vx {
namespace {

using namespace optest;

// Operator codes.
constexpr uint16_t Add = 2, Mul = 3, Sub = 4, Neg = 6, Not = 7, Mod = 8, Dot = 17, Question = 19, Colon = 20,
                   Set = 21, New = 38, PostInc = 40, Typename = 43, Star = 45, Scope = 47, Comma = 49,
                   Field = 52, Alternate = 54, Template = 55, StaticCast = 56, DeleteGlobal = 74;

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
            EXPECT_TRUE(test::hashesValid(e));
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

// Source text read whole by a public parse, the dialect's expression parse or KVONParser: the tree
// as KVON text (compared in the canonical form) with valid node hashes, or the positioned error with
// its line.
struct ParseCase {
    std::string source;
    std::string tree;
    std::string error = "";
    int32_t line = 1;
};

void parses(const std::vector<ParseCase>& cases, bool kvon) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.source);
        KXParser dialect;
        KVONParser value;
        try {
            const cvar tree = kvon ? value.parse(cstr(c.source), false) : dialect.parseExpr(cstr(c.source));
            EXPECT_EQ(c.error, "") << "no error";
            EXPECT_EQ(test::canonical(tree), test::kvonTree(c.tree));
            EXPECT_TRUE(test::hashesValid(tree));
        } catch (const CParseError& e) {
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(e.line(), c.line);
        }
    }
}

// Precedence, direction and node shapes of the dialect's operators. Parentheses leave a Paren node,
// and a top-level comma or colon ends the expression, so those two are written inside parentheses.
TEST(Reduction, DialectShapes) {
    parses(
        {
            // precedence and grouping
            {"a + b * c", "Add(a Mul(b c))"},
            {"a * b + c", "Add(Mul(a b) c)"},
            {"a - b - c", "Sub(Sub(a b) c)"},
            {"a / b * c % d", "Mod(Mul(Div(a b) c) d)"},
            {"a = b = c", "Set(a Set(b c))"},
            {"a += b = c", "AddBy(a Set(b c))"},
            {"a^b^c", "Pow(a Pow(b c))"},
            {"a < b == c != d", "NE(EQ(LT(a b) c) d)"},
            {"a << b <=> c >= d", "GE(Compare(ShiftL(a b) c) d)"},
            {"a | b ^ c & d", "BitOr(a BitXOr(b BitAnd(c d)))"},
            {"a || b && c", "Or(a And(b c))"},
            {"a << b + c", "ShiftL(a Add(b c))"},
            {"(a = b, c, d)", "Paren(Comma(Comma(Set(a b) c) d))"},
            {"a = b => c", "Set(a Yields(b c))"},
            {"a => b = c", "Yields(a Set(b c))"},
            // prefix and postfix
            {"-*p", "Neg(Star(p))"},
            {"a - -b", "Sub(a Neg(b))"},
            {"-a^b", "Neg(Pow(a b))"},
            {"&a.b", "Amp(Dot(a b))"},
            {"a++++", "PostInc(PostInc(a))"},
            {"a-- + b...", "Add(PostDec(a) Expand(b))"},
            {"-a++", "Neg(PostInc(a))"},
            {"co_yield a = b", "CoYield(Set(a b))"},
            // member access
            {"a.b^c", "Pow(Dot(a b) c)"},
            {"a.b->c", "Arrow(Dot(a b) c)"},
            {"o.f(x)", "Call(o f(x))"},
            {"o:n:m = v", "Set(PutField(PutField(o n) m) v)"},
            {"v = o:n", "Set(v Field(o n))"},
            {"o:n|d", "Field(o n d)"},
            // casts
            {"(T)x", "Cast(x T)"},
            {"(T)-x", "Cast(Neg(x) T)"},
            {"-(T)x", "Neg(Cast(x T))"},
            // conditionals
            {"c ? x : y", "Select(c x y)"},
            {"a = c ? x : y", "Set(a Select(c x y))"},
            {"a || b ? c + d : e", "Select(Or(a b) Add(c d) e)"},
            {"c1 ? a : c2 ? b : d", "Select(c1 a Select(c2 b d))"},
            {"c1 ? c2 ? a : b : d", "Select(c1 Select(c2 a b) d)"},
            {"c1 ? c2 ? a : b : c3 ? c : d", "Select(c1 Select(c2 a b) Select(c3 c d))"},
            {"c1 ? c2 ? c3 ? a : b : c : d", "Select(c1 Select(c2 Select(c3 a b) c) d)"},
            {"c1 ? c2 ? a : c3 ? b : c : d", "Select(c1 Select(c2 a Select(c3 b c)) d)"},
            {"c ? x = y : z", "Select(c Set(x y) z)"},
            {"c1 ? x = c2 ? a : b : d", "Select(c1 Set(x Select(c2 a b)) d)"},
            {"c ? x : y = z", "Select(c x Set(y z))"},
            {"(a : b : c)", "Paren(Colon(a Colon(b c)))"},
        },
        false);
}

// An operator without its operand is refused on the line where the reduction runs; a conditional
// the builder cannot form is refused there too.
TEST(Reduction, MalformedSequences) {
    const std::string eleven(11, '\n');
    const std::string missing = "12: missing operator operand";
    parses(
        {
            {eleven + "a * / b", "", missing, 12}, // two binary operators
            {eleven + "- / b", "", missing, 12},   // prefix over an operator
            {eleven + "a * -", "", missing, 12},   // binary before a prefix without operand
            {eleven + "a = = b", "", missing, 12}, // right to left, operator on the right
            {eleven + "^^b", "", missing, 12},     // right to left, operator on the left
            {eleven + "c ? : b", "", missing, 12}, // middle of a conditional missing
            {"a *\n\n/ b", "", "3: missing operator operand", 3},
            {"c ? x", "", "1: invalid usage of ternary operator"},
            {"c ? x = y", "", "1: invalid usage of ternary operator"},
            {"c ? a ? b : d", "", "1: invalid usage of ternary operator"},
        },
        false);
}

TEST(Reduction, KvonShapes) {
    parses(
        {
            {"(1)", "1"},
            {"1 + 2 * 3", "Add(1 Mul(2 3))"},
            {"a - b - c", "Sub(Sub(a b) c)"},
            {"a = b = c", "Set(a Set(b c))"},
            {"2^3^2", "Pow(2 Pow(3 2))"},
            {"-(2)^2", "Neg(Pow(2 2))"},
            {"!a == b", "EQ(Not(a) b)"},
            {"- - 1", "Neg(Neg(1))"},
            {"a = b => c", "Set(a Yields(b c))"},
            {"a => b = c", "Set(Yields(a b) c)"},
            {"a || b && c < d", "Or(a And(b LT(c d)))"},
            {"a * b + c * d - 1", "Sub(Add(Mul(a b) Mul(c d)) 1)"},
        },
        true);
}

// Item sequences that no source text gives: operators the parse does not offer yet, descriptors
// whose arity byte disagrees with the table, and sequences the parse refuses before reducing.
const ReduceCase dialectCases[] = {
    {"new of a subscript", items({op(New), fn("Idx", sym("T"), sym("n"))}), "NewArray(T n)"},
    {"global delete", items({op(DeleteGlobal), sym("p")}), "Delete(p {|global})"},
    // the parse reads A::template B::C as one name
    {"template before scope, typename after",
     items({op(Typename), sym("A"), op(Scope), op(Template), sym("B"), op(Scope), sym("C")}),
     "Typename(Scope(Scope(A Template(B)) C))"},
    // the parse reads the operand of a named cast as an expression of its own
    {"named cast between prefix and mul", items({op(Neg), a, op(StaticCast), sym("T"), op(Mul), b}),
     "Mul(StaticCast(Neg(a) T) b)"},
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

// A postfix operator right after another operator, which the parse reads as a prefix one, and the
// source name, which an expression parse does not have.
TEST_F(ReductionTest, MalformedSequences) {
    EXPECT_EQ(parseError(items({a, op(Add), op(PostInc)}), 12), "12: missing operator operand");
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
