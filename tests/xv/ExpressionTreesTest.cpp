// Expressions and their trees, in the KVON writer's text (operator nodes it knows written infix).
#include <gtest/gtest.h>

#include <string>

#include "XVTrees.h"

namespace vx::test {
namespace {

// Spacing decides between operators: "a - b" against "a-b", "a^b" against "a ^ b", "a?b" against
// "a ? b : c", "*p" against "x * y".
const TreeRow operatorRows[] = {
    {"a - b", "a - b"},
    {"a - b - c", "a - b - c"},
    {"[a-b]", "Deep([a -(b)])"},
    {"a^b", "a^b"},
    {"2^3", "2^3"},
    {"a ^ b", "BitXOr(a b)"},
    {"-a^b", "-(a^b)"},
    {"a?b", "Has(a b)"},
    {"a ? b : c", "Select(a b c)"},
    {"c ? a : d ? e : f", "Select(c a Select(d e f))"},
    {"x * y", "x * y"},
    {"*p", "Star(p)"},
    {"a && b", "a && b"},
    {"&&x", "Move(x)"},
    {"&x", "Amp(x)"},
    {"~a", "BitComplement(a)"},
    {"a < b", "a < b"},
    {"a >> b", "ShiftR(a b)"},
    {"a | b", "BitOr(a b)"},
    {"xs | y", "BitOr(xs y)"},
    {"a++", "PostInc(a)"},
    {"--a", "Dec(a)"},
    {"x += 1", "AddBy(x 1)"},
    {"a <<= b", "ShiftLBy(a b)"},
    {"a >>= b", "ShiftRBy(a b)"},
    {"a[i] += 1", "AddBy(Idx(a i) 1)"},
    {"x = y = z", "x = y = z"},
    {"x = x", "This(x) = x"},
    {"a.b = 1", "PutField(a b) = 1"},
    {"a[i] = v", "Put(a i) = v"},
    {"a.b.c = v", "PutField(PutField(a b) c) = v"},
    {"a[i] << v", "ShiftL(Put(a i) v)"},
    {"(a, b)", "Comma(a b)"},
    {"a[1, 2]", "Idx(a Comma(1 2))"},
};

// Member access, properties and field defaults.
const TreeRow memberRows[] = {
    {"x:y", "Field(x y)"},
    {"x: ", "Field(x \"#\")"},
    {"1.x", "Field(1 x)"},
    {"a.0", "Idx(a 0)"},
    {"a.f(x)[2]", "Idx(Call(a f(x)) 2)"},
    {"a.b[i]", "Idx(Field(a b) i)"},
    {"a.foo(1)", "Call(a foo(1))"},
    {"a.Foo(1)", "Call(Foo_a(1))"},
    {"a.b.Foo(1)", "Call(Foo_b_a(1))"},
    {"x.Y.z(1)", "Call(z_Y_x(1))"},
    {"a.b|d", "Field(a b d)"},
    {"a`b", "Property(a b)"},
    {"a`b[1]", "Idx(Property(a b) 1)"},
    {".str(x)", "Call(cStr(x))"},
    {".hash", "cHash"},
    {".5", "c5"},
};

// Names, calls, records and containers.
const TreeRow formRows[] = {
    {"f(1, 2)", "Call(f(1 2))"},
    {"f(a b)", "Call(f(a b))"},
    {"f()", "Call(f())"},
    {"np(x)", "NP(x)"},
    {"npe(x)", "NPE(x)"},
    {"np(x, y)", "Call(np(x y))"},
    {"`f(1)", "VFunc(f(1))"},
    {"`f()", "VFunc(f())"},
    {"`x", "VSym(x)"},
    {"Point{1, 2}", "VFunc(Point(1 2))"},
    {"Point{}", "VFunc(Point())"},
    {"(f)(1, 2)", "ExprCall(f [1 2])"},
    {"(f)()", "ExprCall(f [])"},
    {"a[1]", "Idx(a 1)"},
    {"name#", "Get(name \"#\")"},
    {"[1, 2]", "[1 2]"},
    {"[a, 2]", "Deep([a 2])"},
    {"[a b c]", "Deep([a b c])"},
    {"[f(x) [1]]", "Deep([Call(f(x)) [1]])"},
    {"[]", "[]"},
    {"true", "true"},
    {"false", "false"},
    {"null", "null"},
    {"this", "This()"},
    {"$", "__"},
    {"$7", "__7"},
    {"$e", "__e"},
    {"$k", "Key()"},
    {"$v", "Val()"},
    {"f/g", "Apply(f VSym(g))"},
    {"f/Point{1}", "Apply(f VFunc(Point(1)))"},
    {"f/g(1)", "Apply(f VFunc(Call(g(1))))"},
    {"(x * 2) for i items", "ForExpr(x * 2 i items)"},
    {"(x) for| i r", "RangeForExpr(x i r)"},
    {"xs|", "ForEach(__ xs)"},
};

// Strings: escapes, joining across blanks and lines, interpolation and the hash-call forms.
const TreeRow stringRows[] = {
    {"\"a\"\n\"b\"", "\"ab\""},
    {"\"ab\" \"cd\"", "\"abcd\""},
    {"[\"a\" \"b\"]", "[\"ab\"]"},
    {"\"x${y}z\"", "\"x\" + Call(cStr(y)) + \"z\""},
    {"'${a}'", "Call(cStr(a))"},
    {"\"a\" \"${b}\"", "\"a\" + Call(cStr(b))"},
    {"'${ f(\"}\") }'", "Call(cStr(Call(f(\"}\"))))"},
    {"\"\\${a}\"", "Call(cStr(a))"},
    {"\"m\"2#", "Call(cHash(\"m\" 2))"},
    {"\"m\"#", "Call(cHash(\"m\"))"},
};

void checkRows(const TreeRow* begin, const TreeRow* end) {
    for (const TreeRow* row = begin; row != end; ++row)
        EXPECT_EQ(exprTree(row->source), row->tree) << row->source;
}

TEST(ExpressionTreesTest, Operators) {
    checkRows(std::begin(operatorRows), std::end(operatorRows));
}

TEST(ExpressionTreesTest, Members) {
    checkRows(std::begin(memberRows), std::end(memberRows));
}

TEST(ExpressionTreesTest, NamesCallsAndContainers) {
    checkRows(std::begin(formRows), std::end(formRows));
}

TEST(ExpressionTreesTest, Strings) {
    checkRows(std::begin(stringRows), std::end(stringRows));
}

// Maps and sets in a canonical text (sorted entries, visible kinds): their iteration order is
// the hash containers'.
TEST(ExpressionTreesTest, MapsAndSets) {
    const TreeRow rows[] = {
        {"{}", "{}"},
        {"{ }", "{}"},
        {"{a: 1, b: x}", "Deep({a: 1, b: x})"},
        {"{a: 1, a: 2}", "{a: 2}"},
        {"{a: 1,}", "{a: 1}"},
        {"{\"a b\": 1}", "{a b: 1}"},
        {"{a: true, b: this}", "Deep({a: true, b: this})"},
        {"{a: {b: 1}}", "{a: {b: 1}}"},
        {"{a: \"x\" \"y\": 2}", "{a: \"x\", y: 2}"},
        {"{|1, 2}", "{|1 2|}"},
        {"{|1, 2,}", "{|1 2|}"},
        {"{|a, 2}", "Deep({|2 a|})"},
        {"f(x=1, y=2)", "Call(f({x: 1, y: 2}))"},
        {"f(\"a\"=1)", "Call(f({a: 1}))"},
        {"f(x){a: 1}", "Call(f(x {a: 1}))"},
        {"f(){a: 1}", "Call(f({a: 1}))"},
    };
    for (const TreeRow& row : rows)
        EXPECT_EQ(exprTree(row.source, true), row.tree) << row.source;
}

TEST(ExpressionTreesTest, NumbersKeepTheirKinds) {
    const TreeRow rows[] = {
        {"42", "42"},
        {"-5", "-5"},
        {"-.5", "f-0.5"},
        {"0x1F", "31"},
        {"0b101", "5"},
        {"017", "15"},
        {"0xFFFFFFFFFFFFFFFF", "-1"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.5e3", "f1500"},
        {"1E+3", "f1000"},
        {"2.5e-2", "f0.025000000000000001"},
        {"0.5", "f0.5"},
        {"0e1", "f0"},
    };
    for (const TreeRow& row : rows)
        EXPECT_EQ(exprTree(row.source, true), row.tree) << row.source;
}

TEST(ExpressionTreesTest, StringEscapes) {
    const TreeRow rows[] = {
        {"\"a\\qb\"", "\"aqb\""},
        {"\"\\d+\\.txt\"", "\"\\x5cd+\\x5c.txt\""},
        {"'\\d+\\.\\w'", "\"\\x5cd+\\x5c.\\x5cw\""},
        {"\"\\\\\"", "\"\\x5c\""},
        {"'\\''", "\"'\""},
        {"'it\\'s'", "\"it's\""},
        {"'\\\"'", "\"\\x22\""},
        {"\"\\101\"", "\"A\""},
        {"'\\8'", "\"8\""},
        {"\"a\\tb\\n\"", "\"a\\x09b\\x0a\""},
        {"'\\u00e9'", "\"\\xc3\\xa9\""},
        {"\"\\uD83D\\uDE00\"", "\"\\xf0\\x9f\\x98\\x80\""},
        {"\"\\\\${a}\"", "\"\\x5c${a}\""},
        {"\"a\nb\"", "\"a\\x0ab\""},
    };
    for (const TreeRow& row : rows)
        EXPECT_EQ(exprTree(row.source, true), row.tree) << row.source;
}

// A node that gets a trailing brace argument, or a default value, carries the hash of its new
// argument count.
TEST(ExpressionTreesTest, AppendedArgumentsRehashTheirNode) {
    XVParser parser;
    for (const char* source : {"f(x){a: 1}", "f(){a: 1}", "F(k=1){a: 2}", "a.b|d"}) {
        const cvar tree = parser.parseExpr(source);
        EXPECT_TRUE(hashesValid(tree)) << source;
    }
}

} // namespace
} // namespace vx::test
