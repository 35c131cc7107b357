// The operator table, the descriptors, the node builders and the KVON precedences.
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vx/KXParser.h>

#include "OperatorsTestAccess.h"
#include "support/ErrorOf.h"
#include "support/KVONCanonical.h"

namespace vx {
namespace {

using namespace optest;

// ---- the table ----

// The level and arity of every code, as the code list gives them (independent of the level list).
struct CodeRow {
    uint16_t code;
    // Index into KXParser_::operators. Lower levels bind tighter: Mul, code 3, is in level 7 and
    // Add, code 2, in level 8.
    size_t level;
    uint8_t arity;
};
constexpr uint8_t B = OperatorDescriptor::Binary, Pre = OperatorDescriptor::Prefix,
                  Post = OperatorDescriptor::Postfix;
// The codes run from 2 to 75 without a gap, 74 rows in all. The table test relies on that, so a
// new code needs a row here and a new count there.
const CodeRow codeRows[] = {
    {2, 8, B},    {3, 7, B},    {4, 8, B},     {5, 7, B},     {6, 5, Pre},   {7, 5, Pre},  {8, 7, B},
    {9, 11, B},   {10, 11, B},  {11, 11, B},   {12, 11, B},   {13, 12, B},   {14, 12, B},  {15, 16, B},
    {16, 17, B},  {17, 3, B},   {18, 3, B},    {19, 18, B},   {20, 18, B},   {21, 18, B},  {22, 18, B},
    {23, 18, B},  {24, 18, B},  {25, 18, B},   {26, 18, B},   {27, 18, B},   {28, 18, B},  {29, 18, B},
    {30, 18, B},  {31, 18, B},  {32, 9, B},    {33, 9, B},    {34, 15, B},   {35, 13, B},  {36, 14, B},
    {37, 5, Pre}, {38, 5, Pre}, {39, 3, Post}, {40, 3, Post}, {41, 5, Pre},  {42, 5, Pre}, {43, 2, Pre},
    {44, 5, B},   {45, 5, Pre}, {46, 5, Pre},  {47, 1, B},    {48, 3, Post}, {49, 19, B},  {50, 18, B},
    {51, 5, Pre}, {52, 3, B},   {53, 3, B},    {54, 3, B},    {55, 0, Pre},  {56, 6, B},   {57, 6, B},
    {58, 6, B},   {59, 6, B},   {60, 4, B},    {61, 3, B},    {62, 3, B},    {63, 5, Pre}, {64, 3, B},
    {65, 5, Pre}, {66, 10, B},  {67, 6, B},    {68, 6, B},    {69, 5, Pre},  {70, 5, Pre}, {71, 18, Pre},
    {72, 5, Pre}, {73, 5, Pre}, {74, 5, Pre},  {75, 5, Pre},
};

// The map gathers the descriptors under their codes, each with its level and arity. emplace fails
// on a key already present, which catches a code listed twice, in one level or in two. The size of
// 74 together with the lookup of each row then rules out both extra and absent codes.
TEST(OperatorsTest, TableHoldsEveryCodeOnceInItsLevel) {
    const auto& levels = KXParser_::operators;
    ASSERT_EQ(levels.size(), 20u);
    EXPECT_EQ(levels.capacity(), 20u);
    std::map<uint16_t, std::pair<size_t, uint8_t>> found;
    for (size_t l = 0; l < levels.size(); ++l) {
        for (const OperatorDescriptor& d : levels[l].descriptors) {
            EXPECT_EQ(d.tag, cvar::None);
            EXPECT_EQ(d.line, 0u);
            EXPECT_TRUE(found.emplace(d.code, std::make_pair(l, d.arity)).second)
                << "code " << d.code << " twice";
        }
    }
    EXPECT_EQ(found.size(), 74u);
    // These are the neighbours of the range 2 to 75, and 0, which codeOf returns for an operand
    // and so cannot be an operator's code.
    for (uint16_t absent : {0, 1, 76})
        EXPECT_EQ(found.count(absent), 0u) << absent;
    for (const CodeRow& row : codeRows) {
        auto it = found.find(row.code);
        ASSERT_NE(it, found.end()) << "code " << row.code;
        EXPECT_EQ(it->second.first, row.level) << "code " << row.code;
        EXPECT_EQ(it->second.second, row.arity) << "code " << row.code;
    }
}

TEST(OperatorsTest, LevelDirectionsAndOrder) {
    // These levels group from the right. Level 18 holds the assignments, so a = b = c takes b = c
    // first. Levels 0 and 2 hold only the prefix codes 55 and 43, and level 4 only Pow, code 60.
    const std::set<size_t> rightToLeft = {0, 2, 4, 5, 18};
    for (size_t l = 0; l < KXParser_::operators.size(); ++l)
        EXPECT_EQ(KXParser_::operators[l].rightToLeft, rightToLeft.count(l) == 1) << "level " << l;
    // The order inside a level is the order in which a sweep compares codes.
    std::vector<uint16_t> level18;
    for (const OperatorDescriptor& d : KXParser_::operators[18].descriptors)
        level18.push_back(d.code);
    // The map in the table test cannot see the order inside a level. Swapping two codes here would
    // leave that test passing, so the level is compared as a list.
    EXPECT_EQ(level18, (std::vector<uint16_t>{21, 22, 23, 24, 25, 26, 19, 20, 29, 31, 30, 27, 28, 50, 71}));
}

// Operators and operands share one item type: a descriptor converts to a cvar with tag None that
// has its code in fileId_, its arity in zero_ and its line in line_. One vector_t can therefore
// hold both, and the code tells them apart.
TEST(OperatorsTest, DescriptorsAreNoneValues) {
    const cvar add = KXParser_::Add;
    EXPECT_EQ(add.tag(), cvar::None);
    EXPECT_EQ(add.zero_, 0);
    EXPECT_EQ(add.fileId_, 2);
    EXPECT_EQ(add.line_, 0u);
    EXPECT_EQ(OperatorDescriptor::of(add), &add);
    const cvar cast = KXParser_::Cast;
    EXPECT_EQ(OperatorDescriptor::codeOf(cast), 44);
    EXPECT_EQ(cast.zero_, 0);

    // All eight bytes survive the conversion, the arity byte included.
    const OperatorDescriptor d{cvar::None, OperatorDescriptor::Postfix, 40, 123456};
    const cvar v = d;
    uint64_t bytes;
    // memcpy reads the struct as an integer without breaking the aliasing rules. Comparing it with
    // h_ as a whole shows that no field is lost, which checks of single fields could miss.
    std::memcpy(&bytes, &d, sizeof bytes);
    EXPECT_EQ(v.h_, bytes);
    EXPECT_EQ(v.zero_, OperatorDescriptor::Postfix);
    EXPECT_EQ(v.line_, 123456u);

    cvar::vector_t pushed;
    pushed.push(d);
    EXPECT_EQ(pushed[0].h_, bytes);

    // A none value with code 0 is an operand; a reference to a descriptor is a descriptor.
    EXPECT_EQ(OperatorDescriptor::of(cvar::none()), nullptr);
    EXPECT_EQ(OperatorDescriptor::of(cnone), nullptr);
    cvar target = KXParser_::Add;
    // The reference is followed, and the result points at target itself. codeOf follows it too, so
    // a reference to an operand gives 0.
    EXPECT_EQ(OperatorDescriptor::of(cvar::reference(target)), &target);
    cvar operand = cvar::none();
    EXPECT_EQ(OperatorDescriptor::codeOf(cvar::reference(operand)), 0);
    EXPECT_EQ(OperatorDescriptor::codeOf(sym("a")), 0);
}

// ---- plain nodes ----

struct HeadRow {
    uint16_t code;
    const char* head;
};
// Every code whose node is its head over the operands.
// clang-format off
const HeadRow binaryHeads[] = {
    {2, "Add"},          {3, "Mul"},            {4, "Sub"},          {5, "Div"},            {8, "Mod"},
    {9, "LT"},           {10, "GT"},            {11, "LE"},          {12, "GE"},            {13, "EQ"},
    {14, "NE"},          {15, "And"},           {16, "Or"},          {20, "Colon"},         {22, "AddBy"},
    {23, "SubBy"},       {24, "MulBy"},         {25, "DivBy"},       {26, "ModBy"},         {27, "ShiftLBy"},
    {28, "ShiftRBy"},    {29, "BitAndBy"},      {30, "BitXOrBy"},    {31, "BitOrBy"},       {33, "ShiftR"},
    {34, "BitOr"},       {35, "BitAnd"},        {36, "BitXOr"},      {47, "Scope"},         {49, "Comma"},
    {50, "Yields"},      {53, "Has"},           {56, "StaticCast"},  {57, "DynamicCast"},   {58, "ReinterpretCast"},
    {59, "ConstCast"},   {60, "Pow"},           {61, "Property"},    {62, "ArrowProperty"}, {66, "Compare"},
    {67, "DotStar"},     {68, "ArrowStar"},
};
// clang-format on
const HeadRow unaryHeads[] = {
    {6, "Neg"},      {7, "Not"},       {37, "BitComplement"}, {39, "PostDec"},     {40, "PostInc"},
    {41, "Dec"},     {42, "Inc"},      {45, "Star"},          {46, "Amp"},         {48, "Expand"},
    {51, "Move"},    {55, "Template"}, {63, "Forge"},         {65, "Pos"},         {69, "Sizeof"},
    {70, "CoAwait"}, {71, "CoYield"},  {72, "Delete"},        {73, "DeleteArray"},
};

// The number of operands picks the overload of func, and the code picks the head: 2 with a and b
// gives Add(a b), 6 with a alone gives Neg(a).
TEST(OperatorsTest, PlainCodesBuildTheirHead) {
    for (const HeadRow& row : binaryHeads) {
        cvar a = sym("a");
        a.line_ = 9; // an operand keeps its own position inside the node
        const cvar n = KXParser_::func(row.code, std::move(a), sym("b"));
        EXPECT_TRUE(n.isFunc(row.head)) << row.code;
        EXPECT_EQ(n.toString(), cstr(row.head) + "(a b)");
        EXPECT_TRUE(test::hashesValid(n)) << row.code;
        EXPECT_EQ(n.line_, 0u) << "a new node has no line";
        EXPECT_EQ(n[0].line_, 9u);
        EXPECT_TRUE(a.isNull()) << "operands are moved";
    }
    for (const HeadRow& row : unaryHeads) {
        const cvar n = KXParser_::func(row.code, sym("a"));
        EXPECT_EQ(n.toString(), cstr(row.head) + "(a)") << row.code;
        EXPECT_TRUE(test::hashesValid(n)) << row.code;
    }
}

// A code without a node is answered with a none value, not with an error, so a caller has to look
// at the tag of the result.
TEST(OperatorsTest, CodesWithoutNodeGiveNone) {
    for (unsigned long code : {0ul, 1ul, 76ul, 1000ul}) {
        EXPECT_EQ(KXParser_::func(code, sym("a"), sym("b")).tag(), cvar::None) << code;
        EXPECT_EQ(KXParser_::func(code, sym("a")).tag(), cvar::None) << code;
    }
    // The reshaping binary codes have no one-operand node.
    for (unsigned long code : {17ul, 18ul, 21ul, 32ul, 44ul, 52ul, 54ul, 64ul}) {
        const cvar n = KXParser_::func(code, sym("a"));
        EXPECT_EQ(n.tag(), cvar::None) << code;
        // fileId_ is where a descriptor keeps its code, so a none result with anything but 0 there
        // would be taken for an operator instead of an operand.
        EXPECT_EQ(n.fileId_, 0) << code;
    }
    EXPECT_TRUE(KXParser_::dot(sym("a")).isNone());
    EXPECT_TRUE(KXParser_::alternate(sym("a")).isNone());
}

// ---- reshaping builders ----

cvar call(const char* callee, std::initializer_list<cvar> args) {
    // The callee is the head of an inner function that holds the arguments: call("f", {x, y})
    // gives Call(f(x y)).
    return fn("Call", cvar::cfunc(cstr(callee), cvar::vector_t(args)));
}
cvar templatedCall(const char* callee, std::initializer_list<cvar> args, cvar templateArgs) {
    return fn("TemplatedCall", cvar::cfunc(cstr(callee), cvar::vector_t(args)), std::move(templateArgs));
}
cvar vec(std::initializer_list<cvar> list) {
    return cvar(cvar::vector_t(list));
}

// The node comes from a function instead of being stored, so the builders run inside the test,
// where a failure can be reported with the case's name, and not while the array at namespace scope
// is initialized.
struct BuildCase {
    const char* name;
    std::function<cvar()> build;
    const char* expected;
};

// Builder cases that no source text gives: operators the parse does not offer yet, the database
// forms, node shapes the parse does not build (a scoped name is one name, a nested field has its
// parentheses) and argument counts it never makes.
const BuildCase buildCases[] = {
    {"new", [] { return KXParser_::func(38, sym("T")); }, "New(T)"},
    {"new array", [] { return KXParser_::func(38, fn("Idx", sym("T"), sym("n"))); }, "NewArray(T n)"},
    {"new of a three-argument Idx",
     [] { return KXParser_::func(38, fn("Idx", sym("T"), sym("n"), sym("m"))); }, "New(Idx(T n m))"},
    {"delete", [] { return KXParser_::func(72, sym("p")); }, "Delete(p)"},
    {"global delete", [] { return KXParser_::func(74, sym("p")); }, "Delete(p {|global})"},
    {"global delete array", [] { return KXParser_::func(75, sym("p")); }, "DeleteArray(p {|global})"},
    {"arrow three-argument templated call",
     [] { return KXParser_::arrow(sym("p"), fn("TemplatedCall", call("g", {}), sym("t"), sym("u"))); },
     "TemplatedPtrCall(PtrCall(p g()) t u)"},
    {"arrow expression call", [] { return KXParser_::arrow(sym("p"), fn("ExprCall", sym("e"), vec({}))); },
     "ExprCall(Arrow(p e) [])"},
    // arrow counts arguments exactly where dot tests the head only.
    {"arrow two-argument Call",
     [] { return KXParser_::arrow(sym("p"), fn("Call", sym("o"), cvar::cfunc("f"))); },
     "Arrow(p Call(o f()))"},
    {"dot two-argument Call", [] { return KXParser_::dot(sym("p"), fn("Call", cvar::cfunc("f"), sym("z"))); },
     "Call(p f())"},
    {"field get",
     [] { return KXParser_::field(sym("t"), fn("DBGet", sym("p"), sym("q"), sym("r"), sym("s"))); },
     "DBGet(t q r s)"},
    {"field traverse",
     [] {
         // field puts its left side in a different place for each head. A DBGet of four arguments
         // has its first one replaced, so p gives way to t, while a DBTraverse of five keeps p and
         // has its second, q, replaced. A DBGet of three is left alone and wrapped in Field.
         return KXParser_::field(sym("t"),
                                 fn("DBTraverse", sym("p"), sym("q"), sym("r"), sym("s"), sym("u")));
     },
     "DBTraverse(p t r s u)"},
    {"field three-argument DBGet",
     [] { return KXParser_::field(sym("t"), fn("DBGet", sym("p"), sym("q"), sym("r"))); },
     "Field(t DBGet(p q r))"},
    {"equals leaves a field off the chain",
     [] { return KXParser_::equals(fn("Field", sym("a"), fn("Field", sym("b"), sym("c"))), sym("v")); },
     "Set(PutField(a Field(b c)) v)"},
    {"typename plain", [] { return KXParser_::func(43, fn("Scope", sym("A"), sym("B"))); },
     "Typename(Scope(A B))"},
    {"typename initializer", [] { return KXParser_::func(43, fn("TypeInit", sym("T"), sym("i"))); },
     "TypeInit(Typename(T) i)"},
    {"typename scoped initializer",
     [] { return KXParser_::func(43, fn("Scope", sym("A"), fn("TypeInit", sym("B"), sym("i")))); },
     "TypeInit(Typename(Scope(A B)) i)"},
    {"typename scoped call",
     [] {
         // The call sits in the innermost Scope and is taken out of it: f stays behind as a
         // symbol, the whole chain goes under Typename, and x and y become the argument list of an
         // ExprCall around that. A call in the first part of a Scope is left where it is.
         return KXParser_::func(
             43, fn("Scope", sym("A"), fn("Scope", sym("B"), call("f", {sym("x"), sym("y")}))));
     },
     "ExprCall(Typename(Scope(A Scope(B f))) [x y])"},
    {"typename templated call",
     [] {
         // Only the call arguments move out. The template arguments belong to the type and stay in
         // Templated(f [T]) under Typename.
         return KXParser_::func(43, fn("Scope", sym("A"), templatedCall("f", {sym("x")}, vec({sym("T")}))));
     },
     "ExprCall(Typename(Scope(A Templated(f [T]))) [x])"},
    {"typename call on the first part only",
     [] { return KXParser_::func(43, fn("Scope", call("f", {}), sym("B"))); },
     "Typename(Scope(Call(f()) B))"},
};

// Source text read whole by the expression parse: the tree as KVON text (compared in the canonical
// form) with valid node hashes, or the positioned error.
struct ExpressionParseCase {
    std::string source;
    std::string tree;
    // A non-empty error selects the check for a thrown CParseError, and the tree is then ignored.
    // The default lets rows with a tree leave it out.
    std::string error = "";
};

// Assignment and << change their left side: a:b:c is a Field inside a Field, and = turns both into
// PutField. An Idx on top or a fallback as third argument prevents this, so a:b[0] and a:b|d keep
// Field. An integer member depends on the operator: o.0 becomes a TemplatedCall of cIdx_, while
// p->0 stays a plain Arrow.
TEST(OperatorsTest, ParsedOperatorsReshapeTheirOperands) {
    const ExpressionParseCase cases[] = {
        {"c ? x : y", "Select(c x y)"},
        {"(T)x", "Cast(x T)"},
        {"o.m", "Dot(o m)"},
        {"o.f(x)", "Call(o f(x))"},
        {"o.f<T>()", "TemplatedCall(o f() [T])"},
        {"o.m[1](x)", "ExprCall(Idx(Dot(o m) 1) [x])"},
        {"o.0", "TemplatedCall(cIdx_(o) [0])"},
        {"o.m[3]", "Idx(Dot(o m) 3)"},
        {"o.m[1][2]", "Idx(Idx(Dot(o m) 1) 2)"},
        {"p->m", "Arrow(p m)"},
        {"p->f()", "PtrCall(p f())"},
        {"p->f<T>()", "TemplatedPtrCall(p f() [T])"},
        {"p->0", "Arrow(p 0)"},
        {"p->m[3]", "Idx(Arrow(p m) 3)"},
        {"o:n", "Field(o n)"},
        {"o:2", "TemplatedCall(o get() [2])"},
        {"o:f(x)", "Call(o f(x))"},
        {"o:f<>()", "TemplatedCall(o f() [])"},
        {"o:n[1]", "Idx(Field(o n) 1)"},
        {"o:n|d", "Field(o n d)"},
        {"a!f(x)", "Execute(a f(x))"},
        {"a!b", "Execute(a b)"},
        {"a = b", "Set(a b)"},
        {"a:b:c = v", "Set(PutField(PutField(a b) c) v)"},
        {"a:b[0] = v", "Set(Idx(Field(a b) 0) v)"},
        {"a:b|d = v", "Set(Field(a b d) v)"},
        {"a:b << v", "ShiftL(PutField(a b) v)"},
        {"o:n|d|e", "", "1: fallback requires a field access without an existing fallback"},
        // `template` takes template arguments only through the name after it.
        {"{template <class F> f}", "", "1: parse error"},
        {"x = template <int> y", "", "1: parse error"},
    };
    for (const ExpressionParseCase& c : cases) {
        SCOPED_TRACE(c.source);
        KXParser parser;
        if (!c.error.empty()) {
            EXPECT_EQ(test::errorOf<CParseError>([&] { parser.parseExpr(cstr(c.source)); }), c.error);
            continue;
        }
        const cvar tree = parser.parseExpr(cstr(c.source));
        EXPECT_EQ(test::canonical(tree), test::kvonTree(c.tree));
        EXPECT_TRUE(test::hashesValid(tree));
    }
}

TEST(OperatorsTest, BuildersReshapeTheirOperands) {
    for (const BuildCase& c : buildCases) {
        const cvar n = c.build();
        EXPECT_EQ(std::string(n.toString()), c.expected) << c.name;
        EXPECT_TRUE(test::hashesValid(n)) << c.name;
    }
}

TEST(OperatorsTest, BuilderDetails) {
    // The global mark is a set holding the symbol global.
    const cvar del = KXParser_::func(74, sym("p"));
    ASSERT_TRUE(del.isFunc("Delete", 2));
    ASSERT_TRUE(del[1].isSet());
    EXPECT_EQ(del[1].asSet().size(), 1u);
    EXPECT_TRUE(del[1].asSet().begin()->isSym("global"));

    // The re-rooted call's callee becomes a symbol; the call's arguments keep their order.
    const cvar re = KXParser_::func(43, fn("Scope", sym("A"), call("f", {1, 2})));
    ASSERT_TRUE(re.isFunc("ExprCall", 2));
    EXPECT_TRUE(re[0][0][1].isSym("f"));
    EXPECT_EQ(re[1].toString(), "[1 2]");

    // A builder that returns its operand keeps the operand's position.
    cvar f = fn("Field", sym("o"), sym("n"));
    f.line_ = 3;
    f.fileId_ = 4;
    const cvar alt = KXParser_::alternate(std::move(f), sym("d"));
    EXPECT_EQ(alt.line_, 3u);
    EXPECT_EQ(alt.fileId_, 4);
    EXPECT_TRUE(alt.isFunc("Field", 3));

    // The rewritten field carries no position.
    cvar target = fn("Field", fn("Field", sym("a"), sym("b")), sym("c"));
    target.line_ = 5;
    target.fileId_ = 6;
    target[0].line_ = 7;
    KXParser_::convertPutFields(target);
    EXPECT_EQ(target.toString(), "PutField(PutField(a b) c)");
    EXPECT_EQ(target.line_, 0u);
    EXPECT_EQ(target.fileId_, 0);
    EXPECT_EQ(target[0].line_, 0u);
    EXPECT_TRUE(test::hashesValid(target));

    // The conversion starts at the top node and goes on only through Field. With Idx on top
    // nothing changes, not even the Field under it.
    cvar other = fn("Idx", fn("Field", sym("a"), sym("b")), 0);
    KXParser_::convertPutFields(other);
    EXPECT_EQ(other.toString(), "Idx(Field(a b) 0)");

    // An integer member through a reference.
    cvar two = cvar(2);
    // field looks through the reference to the integer and builds the get call with 2 as template
    // argument, just as o:2 does in source text.
    EXPECT_EQ(KXParser_::field(sym("o"), cvar::reference(two)).toString(), "TemplatedCall(o get() [2])");
}

struct BuildError {
    const char* name;
    std::function<cvar()> build;
    const char* message;
};

// An error from a builder carries no line; one from the parse does. The fallback message is
// expected bare here, but with "1: " in front for the source o:n|d|e.
TEST(OperatorsTest, BuilderErrorsAreBareErrors) {
    const BuildError cases[] = {
        {"select without colon", [] { return KXParser_::func(19, sym("c"), sym("x")); },
         "invalid usage of ternary operator"},
        {"select with a three-argument colon",
         [] { return KXParser_::func(19, sym("c"), fn("Colon", sym("x"), sym("y"), sym("z"))); },
         "invalid usage of ternary operator"},
        {"fallback twice",
         [] { return KXParser_::func(54, fn("Field", sym("o"), sym("n"), sym("d")), sym("e")); },
         "fallback requires a field access without an existing fallback"},
        {"fallback without field", [] { return KXParser_::alternate(sym("x"), sym("e")); },
         "fallback requires a field access without an existing fallback"},
    };
    for (const BuildError& c : cases) {
        // Handlers are tried in order, so CParseError comes first; behind CError it could no
        // longer be told apart from a bare error. The statement after build is reached only if
        // nothing was thrown.
        try {
            c.build();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const CParseError& e) {
            ADD_FAILURE() << c.name << ": positioned error " << e.what();
        } catch (const CError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

// ---- KVON precedences ----

TEST(OperatorsTest, KvonPrecedences) {
    struct Row {
        unsigned code;
        // A lower number binds tighter: Pow has 3, Mul 5, Add 6 and Or 15. These are not the
        // levels of the operator table, where Mul is in 7.
        int precedence;
        bool left;
    };
    const Row rows[] = {
        {60, 3, false}, {6, 3, false},  {7, 3, false},  {3, 5, true},   {5, 5, true},    {8, 5, true},
        {2, 6, true},   {4, 6, true},   {9, 9, true},   {10, 9, true},  {11, 9, true},   {12, 9, true},
        {13, 10, true}, {14, 10, true}, {15, 14, true}, {16, 15, true}, {21, 16, false}, {50, 16, true},
    };
    KXParser_ parser;
    for (const Row& r : rows) {
        // left is an output argument. It starts as the opposite of the expected value, so a call
        // that does not write it cannot pass.
        bool left = !r.left;
        EXPECT_EQ(parser.kvonPrecedence(r.code, left), r.precedence) << r.code;
        EXPECT_EQ(left, r.left) << r.code;
    }
    // The parser has been given no text, so its line is set by hand; the 4 then has to show up in
    // the error.
    KXOperatorsTestAccess::setLine(parser, 4);
    // A place in the operator table is not enough: 17, 19, 32 and 49 are codes of real operators,
    // yet they are refused just like 0, 1 and 76, which are in no level.
    for (unsigned code : {0u, 1u, 17u, 19u, 32u, 49u, 76u}) {
        bool left = true;
        try {
            parser.kvonPrecedence(code, left);
            ADD_FAILURE() << code;
        } catch (const CParseError& e) {
            EXPECT_STREQ(e.what(), "4: invalid KVON operator") << code;
            EXPECT_EQ(e.line(), 4);
        }
    }
}

} // namespace
} // namespace vx
