// The KVON text writer: the text of every kind, operator forms and parentheses, indented maps,
// refusals, the precedence table, and the end-of-line behaviour on the stream.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kx/lex/KVONText.h"
#include "support/ValueBuilders.h"
#include "vx/KVONWriter.h"
#include "vx/cvar.h"

namespace vx {
namespace {

using test::kvon;
using test::S;
using cfunc = cvar::cfunc;
using csym = cvar::csym;
using test::mapOf;
using test::setOf;

// Builds a call node from a head and whatever number of arguments the list holds. The count is not
// checked against the head, so the tests can also build `Add` with three arguments or `Not` with
// none.
cvar F(const char* head, std::initializer_list<cvar> args) {
    return cvar(cfunc(cstr(head), cvar::vector_t(args)));
}

// One-entry map with a key known only at run time. It overloads `test::mapOf`, and the argument
// count picks between them: `mapOf({{"a", 1}})` goes to the builder, `mapOf(key, 1)` comes here.
// The key is a `cstr` with its own length, so a zero byte inside it stays part of the key.
cvar mapOf(const cstr& key, cvar value) {
    cvar::map_t m;
    m.emplace(key, std::move(value));
    return cvar(std::move(m));
}

// An object that answers `Str` without arguments with a value chosen by the test and passes other
// calls to `callUnknown`. `has` and `call` test the same condition and must keep doing so, or the
// object would announce a method it does not answer.
class TextObject : public cvar::CObject {
public:
    explicit TextObject(cvar text) : text_(std::move(text)) {}
    cvar call(const cfunc& method) override {
        if (method.name == "Str" && method.args.empty()) return text_;
        return callUnknown(method);
    }
    bool has(const cfunc& method) override { return method.name == "Str" && method.args.empty(); }

private:
    cvar text_;
};

// One row of a table: the label appears only in a failure message, and the text must match to the
// byte. As `value` is a `cvar`, rows can give plain numbers, booleans and string literals and let
// them convert.
struct KvonCase {
    const char* label;
    cvar value;
    std::string text;
};

// Writes each value through `kvon`, so with empty indentation and the loosest context (precedence
// 100, not an equal-level operand). An operator at the top of a row therefore has no parentheses
// around it. A mismatch does not stop the loop, so one run reports all failing rows.
void expectCases(const std::vector<KvonCase>& cases) {
    for (const KvonCase& c : cases)
        EXPECT_EQ(kvon(c.value), c.text) << c.label;
}

// Floats carry up to 17 significant digits, which is why 0.1 shows its rounding. An integral float
// gets ".0", which keeps 3.0 apart from the integer 3. Plain notation ends where the digits no
// longer fit: 1e16 has 17 digits and is written out, 1e17 would need 18 and takes an exponent. NaN
// loses its sign, while infinity keeps it inside the quotes. Symbols are copied raw, even with
// blanks or quotes in them.
TEST(KVONWriterTest, Scalars) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    expectCases({
        {"null", cvar(), "null"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"zero", 0, "0"},
        {"integer", 42, "42"},
        {"negative integer", -7, "-7"},
        {"smallest integer", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {"largest integer", std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {"integral float", 3.0, "3.0"},
        {"one", 1.0, "1.0"},
        {"fraction", 2.5, "2.5"},
        {"seventeen digits", 0.1, "0.10000000000000001"},
        {"integral without exponent", 1e16, "10000000000000000.0"},
        {"integral with exponent", 1e17, "1e+17"},
        {"large exponent", 1e21, "1e+21"},
        {"small exponent", 1e-7, "9.9999999999999995e-08"},
        {"largest float", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {"subnormal", std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
        {"negative zero", -0.0, "-0.0"},
        {"negative fraction", -1.5, "-1.5"},
        {"nan", nan, "\"@nan\""},
        {"negative nan", -nan, "\"@nan\""},
        {"infinity", inf, "\"@inf\""},
        {"negative infinity keeps its sign", -inf, "\"-@inf\""},
        {"symbol", S("abc"), "abc"},
        {"symbol written unchanged", S("a \"b"), "a \"b"},
    });
}

TEST(KVONWriterTest, StringsAreEscaped) {
    expectCases({
        {"plain", "abc", "\"abc\""},
        {"empty", "", "\"\""},
        {"tab and quote", "a\t\"", "\"a\\t\\\"\""},
        {"backslash", "a\\b", "\"a\\\\b\""},
        {"named controls", "\b\f\n\r", "\"\\b\\f\\n\\r\""},
        {"zero byte", cstr("a\0b", 3), "\"a\\u0000b\""},
        {"other controls", "\x01\x1F", "\"\\u0001\\u001f\""},
        {"delete and UTF-8 unchanged", "\x7F\xC3\xA9", "\"\x7F\xC3\xA9\""},
        {"slash unchanged", "a/b", "\"a/b\""},
    });
    // `kvonWriteString` changes its argument in place and adds no surrounding quotes; the caller
    // puts those on. Here three characters become five: x, then \n and \" as two characters each.
    cstr text("x\n\"");
    kvonWriteString(text);
    EXPECT_EQ(text, "x\\n\\\"");
}

// Elements and arguments are separated by one blank, with no commas. Strings are quoted and
// symbols are not, so "x" and x stay distinct. A call's brackets already delimit its arguments, so
// an operator there is written without parentheses, as in f(a - b -1).
TEST(KVONWriterTest, VectorsSetsAndCalls) {
    // Static, so the node outlives the reference made from it in the table. The writer shows the
    // node referred to, with no mark that a reference stood there.
    static cvar target = F("Add", {1, 2});
    expectCases({
        {"empty vector", cvar::vector_t(), "[]"},
        {"vector", cvar{1, "x", S("y"), cvar()}, "[1 \"x\" y null]"},
        {"nested vectors", cvar{cvar::vector_t(), cvar{1, cvar{2}}}, "[[] [1 [2]]]"},
        {"negative elements", cvar{1, -2, -0.5}, "[1 -2 -0.5]"},
        {"empty set", cvar::set_t(), "{|}"},
        {"set", setOf({7}), "{|7}"},
        {"set in vector", cvar{setOf({"a"})}, "[{|\"a\"}]"},
        {"node without arguments", F("f", {}), "f()"},
        {"node", F("f", {1, "x", cvar{2}}), "f(1 \"x\" [2])"},
        {"nested nodes", F("f", {F("g", {S("a")})}), "f(g(a))"},
        {"head written unchanged", F("a \"b", {1}), "a \"b(1)"},
        {"operator as an argument", F("f", {F("Sub", {S("a"), S("b")}), -1}), "f(a - b -1)"},
        {"reference to a node", cvar::reference(target), "1 + 2"},
    });
}

// The expected text is built by walking the same set object, so the test holds whichever member
// comes first.
TEST(KVONWriterTest, TwoMemberSetInIterationOrder) {
    const cvar set = setOf({1, 2});
    std::string expected = "{|";
    // The opening "{|" is two characters long, so a size above 2 means a member is already there
    // and a blank must come before the next one.
    for (const cvar& member : set.asSet())
        expected += (expected.size() > 2 ? " " : "") + kvon(member);
    expected += "}";
    EXPECT_EQ(kvon(set), expected);
}

// Infix operators have a blank on each side, except `Pow`, which is written tight. `Neg` puts its
// operand in parentheses even when it is a single symbol or number, so `Neg` of 5 is -(5) and
// differs from the integer -5. `Not` adds them only where precedence asks for them.
TEST(KVONWriterTest, EachOperator) {
    const cvar a = S("a"), b = S("b");
    expectCases({
        {"Set", F("Set", {a, b}), "a = b"},
        {"Yields", F("Yields", {a, b}), "a => b"},
        {"Or", F("Or", {a, b}), "a || b"},
        {"And", F("And", {a, b}), "a && b"},
        {"EQ", F("EQ", {a, b}), "a == b"},
        {"NE", F("NE", {a, b}), "a != b"},
        {"LT", F("LT", {a, b}), "a < b"},
        {"GT", F("GT", {a, b}), "a > b"},
        {"LE", F("LE", {a, b}), "a <= b"},
        {"GE", F("GE", {a, b}), "a >= b"},
        {"Add", F("Add", {a, b}), "a + b"},
        {"Sub", F("Sub", {a, b}), "a - b"},
        {"Mul", F("Mul", {a, b}), "a * b"},
        {"Div", F("Div", {a, b}), "a / b"},
        {"Mod", F("Mod", {a, b}), "a % b"},
        {"Pow", F("Pow", {a, b}), "a^b"},
        {"Not", F("Not", {a}), "!a"},
        {"Neg", F("Neg", {a}), "-(a)"},
        {"Neg of a number", F("Neg", {5}), "-(5)"},
    });
}

// An operand gets parentheses when its operator binds more loosely than the one around it, or
// equally and on the side where grouping would change. `Sub` is level 6 and left to right:
// `Sub(Sub(a, b), c)` is a - b - c, but `Sub(a, Sub(b, c))` needs a - (b - c). `Set` and `Yields`
// share a level with opposite associativity: `Set(a, Yields(b, c))` is a = b => c, so
// `Yields(Set(a, b), c)` must be (a = b) => c to stay distinct.
TEST(KVONWriterTest, ParenthesesByPrecedenceAndAssociativity) {
    const cvar a = S("a"), b = S("b"), c = S("c"), x = S("x");
    auto op = [](const char* head, cvar l, cvar r) { return F(head, {std::move(l), std::move(r)}); };
    expectCases({
        // left to right: the right operand at the same level needs parentheses
        {"Sub left", op("Sub", op("Sub", a, b), c), "a - b - c"},
        {"Sub right", op("Sub", a, op("Sub", b, c)), "a - (b - c)"},
        {"Add Sub left", op("Add", op("Sub", a, b), c), "a - b + c"},
        {"Sub Add right", op("Sub", a, op("Add", b, c)), "a - (b + c)"},
        {"Div Mul right", op("Div", a, op("Mul", b, c)), "a / (b * c)"},
        {"Mod Mul left", op("Mod", op("Mul", a, b), c), "a * b % c"},
        {"Yields left", op("Yields", op("Yields", a, b), c), "a => b => c"},
        {"Yields right", op("Yields", a, op("Yields", b, c)), "a => (b => c)"},
        // right to left: the left operand at the same level needs parentheses
        {"Set right", op("Set", a, op("Set", b, c)), "a = b = c"},
        {"Set left", op("Set", op("Set", a, b), c), "(a = b) = c"},
        {"Pow right", op("Pow", a, op("Pow", b, c)), "a^b^c"},
        {"Pow left", op("Pow", op("Pow", a, b), c), "(a^b)^c"},
        // same level, mixed associativity
        {"Yields of Set", op("Yields", op("Set", a, b), c), "(a = b) => c"},
        {"Set of Yields right", op("Set", a, op("Yields", b, c)), "a = b => c"},
        {"Set of Yields left", op("Set", op("Yields", a, b), c), "(a => b) = c"},
        {"Yields of Set right", op("Yields", a, op("Set", b, c)), "a => (b = c)"},
        // different levels, both sides
        {"looser left", op("Mul", op("Add", a, b), c), "(a + b) * c"},
        {"looser right", op("Mul", a, op("Add", b, c)), "a * (b + c)"},
        {"tighter left", op("Add", op("Mul", a, b), c), "a * b + c"},
        {"tighter right", op("Add", a, op("Mul", b, c)), "a + b * c"},
        {"And in Or", op("Or", op("And", a, b), c), "a && b || c"},
        {"Or in And", op("And", op("Or", a, b), c), "(a || b) && c"},
        {"LT in EQ", op("EQ", op("LT", a, b), c), "a < b == c"},
        {"EQ in LT", op("LT", op("EQ", a, b), c), "(a == b) < c"},
        {"GE in NE right", op("NE", a, op("GE", b, c)), "a != b >= c"},
        {"Set in Or right", op("Or", a, op("Set", b, c)), "a || (b = c)"},
        {"Or in Set right", op("Set", a, op("Or", b, c)), "a = b || c"},
        // prefix operators
        {"Not of Add", F("Not", {op("Add", a, b)}), "!(a + b)"},
        {"Not of Not", F("Not", {F("Not", {x})}), "!!x"},
        {"Not of Pow", F("Not", {op("Pow", a, b)}), "!a^b"},
        {"Not of Neg", F("Not", {F("Neg", {x})}), "!-(x)"},
        {"Neg of Add", F("Neg", {op("Add", a, b)}), "-(a + b)"},
        {"Neg of Neg", F("Neg", {F("Neg", {1})}), "-(-(1))"},
        {"Pow of Neg", op("Pow", F("Neg", {x}), 2), "(-(x))^2"},
        {"Pow of Not left", op("Pow", F("Not", {a}), b), "(!a)^b"},
        {"Pow of Not right", op("Pow", a, F("Not", {b})), "a^!b"},
        {"Mul of Neg left", op("Mul", F("Neg", {a}), b), "-(a) * b"},
        {"Mul of Not right", op("Mul", a, F("Not", {b})), "a * !b"},
        {"Sub of Neg", op("Sub", 0, F("Neg", {1})), "0 - -(1)"},
        {"negative numbers", op("Sub", -1, -2.5), "-1 - -2.5"},
        // operands in call form are never put in parentheses
        {"call operand", op("Mul", F("f", {op("Add", a, b)}), c), "f(a + b) * c"},
        {"wrong arity operand", op("Mul", F("Add", {1, 2, 3}), c), "Add(1 2 3) * c"},
        {"vector operand", op("Mul", cvar{op("Add", a, b)}, c), "[a + b] * c"},
    });
}

// The choice of parentheses has to look at the node behind a reference, not at the reference
// itself. For `Mul` of a referenced sum and c, bare text would be a + b * c, which groups as a +
// (b * c).
TEST(KVONWriterTest, ReferencedOperandsKeepTheirParentheses) {
    // Written without them, the text would read back as a different tree.
    static cvar sum = F("Add", {S("a"), S("b")});
    static cvar assignment = F("Set", {S("a"), S("b")});
    expectCases({
        {"left", F("Mul", {cvar::reference(sum), S("c")}), "(a + b) * c"},
        {"right", F("Sub", {S("c"), cvar::reference(sum)}), "c - (a + b)"},
        {"left at the same level", F("Yields", {cvar::reference(assignment), S("c")}), "(a = b) => c"},
        {"prefix", F("Not", {cvar::reference(sum)}), "!(a + b)"},
    });
}

// The operator form needs exactly two arguments for an infix head and one for a prefix head; any
// other count falls back to call form. The count must come from the arguments themselves, as the
// two stale nodes show. Heads match by case, so `add` is an ordinary call.
TEST(KVONWriterTest, OperatorsWithAnotherArityAreCalls) {
    cfunc staleAdd("Add", 1, 2);
    staleAdd.push(cvar(3)); // the stored hash still says two arguments
    cfunc staleNeg("Neg", 1);
    staleNeg.args.clear(); // the stored hash still says one argument
    expectCases({
        {"Add of three", F("Add", {1, 2, 3}), "Add(1 2 3)"},
        {"Add of one", F("Add", {1}), "Add(1)"},
        {"Set of none", F("Set", {}), "Set()"},
        {"Pow of three", F("Pow", {1, 2, 3}), "Pow(1 2 3)"},
        {"Neg of two", F("Neg", {1, 2}), "Neg(1 2)"},
        {"Not of none", F("Not", {}), "Not()"},
        {"Not of two", F("Not", {S("a"), S("b")}), "Not(a b)"},
        {"stale hash, more arguments", cvar(std::move(staleAdd)), "Add(1 2 3)"},
        {"stale hash, no arguments", cvar(std::move(staleNeg)), "Neg()"},
        {"other case of a head", F("add", {1, 2}), "add(1 2)"},
    });
}

// A map opens with a brace and an end of line and closes with an end of line and a brace, so an
// empty one contains a blank line. Inside a vector, a map after another element starts on a new
// line instead of after a blank, but what follows a map goes by its own kind: "} 2" stays on one
// line. Vectors and sets pass the current indentation on to their elements, while call arguments
// and operands start again from none.
TEST(KVONWriterTest, MapsAreIndentedBlocks) {
    static cvar inner = mapOf({{"a", 1}});
    expectCases({
        {"empty map", cvar::map_t(), "{\n\n}"},
        {"one entry", mapOf({{"a", 1}}), "{\n  a: 1\n}"},
        {"nested map", mapOf({{"a", mapOf({{"b", 1}})}}), "{\n  a: {\n    b: 1\n  }\n}"},
        {"three levels", mapOf({{"a", mapOf({{"b", mapOf({{"c", cvar::map_t()}})}})}}),
         "{\n  a: {\n    b: {\n      c: {\n\n      }\n    }\n  }\n}"},
        {"vector of maps", cvar{mapOf({{"a", 1}}), mapOf({{"b", 2}})}, "[{\n  a: 1\n}\n{\n  b: 2\n}]"},
        {"number then map", cvar{1, mapOf({{"a", 1}})}, "[1\n{\n  a: 1\n}]"},
        {"map then number", cvar{mapOf({{"a", 1}}), 2}, "[{\n  a: 1\n} 2]"},
        {"vector in a map", mapOf({{"k", cvar{1, mapOf({{"a", 1}})}}}), "{\n  k: [1\n  {\n    a: 1\n  }]\n}"},
        {"set of a map", setOf({mapOf({{"a", 1}})}), "{|{\n  a: 1\n}}"},
        {"map value that is a set of a map", mapOf({{"s", setOf({mapOf({{"a", 1}})})}}),
         "{\n  s: {|{\n    a: 1\n  }}\n}"},
        {"call arguments restart the indentation", mapOf({{"k", F("f", {mapOf({{"a", 1}})})}}),
         "{\n  k: f({\n  a: 1\n})\n}"},
        {"operands restart the indentation", mapOf({{"k", F("Add", {mapOf({{"a", 1}}), 2})}}),
         "{\n  k: {\n  a: 1\n} + 2\n}"},
        {"reference to a map as a value", mapOf({{"k", cvar::reference(inner)}}),
         "{\n  k: {\n    a: 1\n  }\n}"},
        {"reference to a map in a vector", cvar{1, cvar::reference(inner)}, "[1\n{\n  a: 1\n}]"},
        {"tag is an ordinary key", mapOf({{"#", S("Point")}}), "{\n  #: Point\n}"},
        {"string value", mapOf({{"s", "a\nb"}}), "{\n  s: \"a\\nb\"\n}"},
    });
}

// Three entries have no order the test could rely on, so the expected text is put together in the
// order in which the map itself iterates.
TEST(KVONWriterTest, MapEntriesFollowTheIterationOrder) {
    const cvar map = mapOf({{"a", 1}, {"b", cvar{1, 2}}, {"c", mapOf({{"d", true}})}});
    // The finished text of each entry, looked up by key. A nested map's inner lines are already
    // indented as they stand at the second level.
    const std::map<std::string, std::string> lines = {
        {"a", "  a: 1"}, {"b", "  b: [1 2]"}, {"c", "  c: {\n    d: true\n  }"}};
    std::string expected = "{\n";
    bool first = true;
    for (const auto& entry : map.asMap()) {
        if (!first) expected += "\n";
        first = false;
        // `at` throws for a key that is not in the table, so an unexpected entry fails the test
        // instead of adding an empty line.
        expected += lines.at(entry.first);
    }
    expected += "\n}";
    EXPECT_EQ(kvon(map), expected);
}

// A bare key starts with a letter, an underscore or #, and goes on with letters, digits or
// underscores. The other keys here, among them the empty one, one with a leading digit and one
// with non-ASCII bytes, are quoted and escaped as string values are.
TEST(KVONWriterTest, BareAndQuotedKeys) {
    const std::vector<std::pair<cstr, std::string>> keys = {
        {"x_1", "x_1"},
        {"_", "_"},
        {"#", "#"},
        {"#x", "#x"},
        {"Z9", "Z9"},
        {"a b", "\"a b\""},
        {"2x", "\"2x\""},
        {"", "\"\""},
        {"a-b", "\"a-b\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {"q\"", "\"q\\\"\""},
        {cstr("a\0b", 3), "\"a\\u0000b\""},
        {cstr("\0", 1), "\"\\u0000\""},
    };
    for (const auto& [key, text] : keys)
        EXPECT_EQ(kvon(mapOf(key, 1)), "{\n  " + text + ": 1\n}") << text;
}

// The object's `Str` text appears without quotes, unlike a string value, which would give
// ["hello"].
TEST(KVONWriterTest, ObjectsAreWrittenAsTheirPlainText) {
    EXPECT_EQ(kvon(cvar{cvar(new TextObject("hello"))}), "[hello]");
}

// Each refused kind is placed inside a call, inside a vector, inside a map, so the error has to
// come up through all three. The message describes the refused value alone, not the path to it.
TEST(KVONWriterTest, KindsWithoutTextAreRefused) {
    int x = 0;
    // The address differs from run to run and its format depends on the library, so the expected
    // message takes it from a stream printing the same pointer.
    std::ostringstream address;
    address << static_cast<const void*>(&x);
    const std::vector<std::pair<cvar, std::string>> cases = {
        {cvar::none(), "invalid type: none"},
        {CBuffer(10), "invalid type: <buffer:10>"},
        {cvar::packed(CBuffer(5)), "invalid type: <packed:5>"},
        {cvar::pointer(&x), "invalid type: " + address.str()},
    };
    for (const auto& [value, message] : cases) {
        // What was written before the refused value stays on the stream.
        std::ostringstream os;
        try {
            kvonWriter(os, mapOf({{"k", cvar{1, F("f", {value})}}}), cstr(), 100, false);
            ADD_FAILURE() << message << ": no error";
        } catch (const CError& e) {
            EXPECT_EQ(e.message(), message);
        }
        // The openings of the map, the vector and the call remain, with nothing closed after them.
        // A caller that needs all or nothing must write to a buffer of its own first.
        EXPECT_EQ(os.str(), "{\n  k: [1 f(") << message;
    }
}

// The last arguments describe the surroundings: the level of the enclosing operator and, for
// infix, whether an operand at that same level needs parentheses. `Add` is level 6, so it is bare
// in context 7, depends on the flag in context 6 and is put in parentheses in context 5 whatever
// the flag says.
TEST(KVONWriterTest, WriteFunctionsTakeTheContext) {
    const cfunc sum("Add", csym("a"), csym("b"));
    const cfunc negation("Neg", csym("a"));
    const cfunc inversion("Not", csym("a"));
    // The rows hold references to the nodes, so the nodes must be named locals that outlive the
    // table; a temporary in a row would be risky to rely on.
    const struct {
        const cfunc& node;
        int precedence;
        bool equalLevel;
        std::string text;
    } infix[] = {
        {sum, 100, false, "a + b"}, {sum, 7, false, "a + b"},   {sum, 6, false, "a + b"},
        {sum, 6, true, "(a + b)"},  {sum, 5, false, "(a + b)"}, {sum, 5, true, "(a + b)"},
    };
    for (const auto& c : infix) {
        std::ostringstream os;
        kvonWriteInfix(os, c.node, " + ", c.precedence, c.equalLevel);
        EXPECT_EQ(os.str(), c.text) << c.precedence << c.equalLevel;
    }
    // The prefix writer has no equal-level flag. Both heads are level 3: context 3 leaves them
    // bare and context 2 adds parentheses. For `Neg` these come on top of the pair around its
    // operand, giving (-(a)).
    const struct {
        const cfunc& node;
        const char* op;
        int precedence;
        std::string text;
    } prefix[] = {
        {inversion, "!", 3, "!a"},
        {inversion, "!", 2, "(!a)"},
        {negation, "-", 3, "-(a)"},
        {negation, "-", 2, "(-(a))"},
    };
    for (const auto& c : prefix) {
        std::ostringstream os;
        kvonWritePrefix(os, c.node, c.op, c.precedence);
        EXPECT_EQ(os.str(), c.text) << c.op << c.precedence;
    }
    // Nodes without the operator's argument count are written as calls.
    std::ostringstream os;
    // With the wrong argument count the operator text passed in is ignored and the node's head is
    // written instead.
    kvonWriteInfix(os, cfunc("Add", 1), " + ", 100, false);
    kvonWritePrefix(os, cfunc("Neg", 1, 2), "-", 100);
    EXPECT_EQ(os.str(), "Add(1)Neg(1 2)");
}

// Opening writes the brace and an end of line and returns the indentation for the entries, two
// blanks deeper than the one given. Closing takes that inner indentation, not the outer one, and
// writes the brace two blanks further left: four blanks in, two written. It adds no end of line
// before the brace; that is up to the caller.
TEST(KVONWriterTest, Blocks) {
    std::ostringstream os;
    const cstr inner = kvonOpenBlock(os, cstr("  "));
    EXPECT_EQ(inner, "    ");
    EXPECT_EQ(os.str(), "{\n");
    kvonCloseBlock(os, inner);
    EXPECT_EQ(os.str(), "{\n  }");
    // With an indentation shorter than one step there is nothing left to write, so the brace
    // stands alone.
    kvonCloseBlock(os, cstr(" "));
    EXPECT_EQ(os.str(), "{\n  }}");
}

// A smaller level binds tighter. The table is wider than the set of operators the writer has signs
// for, and a changed level here can change parentheses in written texts.
TEST(KVONWriterTest, OperatorPrecedenceTable) {
    const std::vector<std::pair<int, std::vector<const char*>>> levels = {
        {1, {"Scope"}},
        {2, {"Arrow", "Call", "Dot", "Field", "Idx", "PostDec", "PostInc", "PtrCall", "TemplatedPtrCall"}},
        {3,
         {"Amp", "BitComplement", "CoAwait", "Dec", "Delete", "DeleteArray", "Forge", "Inc", "Move", "Neg",
          "New", "NewArray", "NewOrPlacement", "Not", "Pos", "Pow", "Sizeof", "Star"}},
        {4, {"ArrowStar", "ConstCast", "DotStar", "DynamicCast", "ReinterpretCast", "StaticCast"}},
        {5, {"Div", "Mod", "Mul"}},
        {6, {"Add", "Sub"}},
        {7, {"Push", "ShiftL", "ShiftR"}},
        {8, {"Compare"}},
        {9, {"GE", "GT", "LE", "LT"}},
        {10, {"EQ", "NE"}},
        {11, {"BitAnd"}},
        {12, {"BitXOr"}},
        {13, {"BitOr"}},
        {14, {"And"}},
        {15, {"Or"}},
        {16,
         {"AddBy", "Alt", "BitAndBy", "BitOrBy", "BitXOrBy", "CoYield", "DivBy", "ModBy", "MulBy", "Select",
          "Set", "ShiftLBy", "ShiftRBy", "SubBy", "Var", "VarSet", "Yields"}},
        {17, {"Comma", "Range"}},
    };
    for (const auto& [level, heads] : levels)
        for (const char* head : heads) {
            // 7 is neither of the two valid answers, so the check for at most 1 also proves that
            // the function stored something.
            unsigned char leftToRight = 7;
            EXPECT_EQ(operatorPrecedence(cstr(head), &leftToRight), level) << head;
            EXPECT_LE(leftToRight, 1) << head;
        }

    // The associativity of the writer's operators decides its parentheses.
    const std::vector<std::pair<const char*, unsigned char>> associativity = {
        {"Set", 0}, {"Yields", 1}, {"Or", 1},  {"And", 1}, {"EQ", 1},  {"NE", 1},
        {"LT", 1},  {"GT", 1},     {"LE", 1},  {"GE", 1},  {"Add", 1}, {"Sub", 1},
        {"Mul", 1}, {"Div", 1},    {"Mod", 1}, {"Pow", 0}, {"Not", 0}, {"Neg", 0},
    };
    // The levels are checked above, so only the associativity is looked at here. `Set` and
    // `Yields` differ in it although both are level 16, which the parentheses between them depend
    // on.
    for (const auto& [head, expected] : associativity) {
        unsigned char leftToRight = 7;
        operatorPrecedence(cstr(head), &leftToRight);
        EXPECT_EQ(leftToRight, expected) << head;
    }

    // An unknown head returns -1 and leaves the output untouched, so callers must test the result
    // before they use the associativity. Heads match exactly: a trailing blank or another case is
    // enough to be unknown.
    for (const char* unknown : {"", "add", "Set ", "Assign", "Paren"}) {
        unsigned char leftToRight = 7;
        EXPECT_EQ(operatorPrecedence(cstr(unknown), &leftToRight), -1) << unknown;
        EXPECT_EQ(leftToRight, 7) << unknown;
    }
}

// Records the length of the text at every flush.
class FlushRecorder : public std::stringbuf {
public:
    std::vector<size_t> flushes;

protected:
    // Flushing the stream ends up here. The recorded size counts only bytes that have reached the
    // buffer, so text the writer still holds back at a flush would show as too small a number.
    // Returning 0 reports success; -1 would turn the stream bad.
    int sync() override {
        flushes.push_back(str().size());
        return 0;
    }
};

TEST(KVONWriterTest, EveryEndOfLineIsFlushed) {
    FlushRecorder buffer;
    std::ostream os(&buffer);
    kvonWriter(os, cvar{1, mapOf({{"a", mapOf({{"b", cvar{1, 2}}})}})}, cstr(), 100, false);
    const std::string text = buffer.str();
    // Stops the test on a mismatch, since the offsets computed below mean something only for this
    // text.
    ASSERT_EQ(text, "[1\n{\n  a: {\n    b: [1 2]\n  }\n}]");
    std::vector<size_t> afterNewlines;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') afterNewlines.push_back(i + 1);
    // A flush is expected just after each newline, here at 3, 5, 12, 25 and 29. Comparing the
    // whole lists also rules out extra flushes, such as one at the end of the value.
    EXPECT_EQ(buffer.flushes, afterNewlines);
}

// A locale whose newline widens to "|".
class BarNewline : public std::ctype<char> {
protected:
    char do_widen(char c) const override { return c == '\n' ? '|' : c; }
    // The range form is overridden along with the single-character one, so both give the same
    // result whichever the stream library calls. Returning `last` is what the facet's contract
    // asks for.
    const char* do_widen(const char* first, const char* last, char* to) const override {
        for (; first != last; ++first, ++to)
            *to = do_widen(*first);
        return last;
    }
};

TEST(KVONWriterTest, NewlineIsWidenedThroughTheStreamLocale) {
    std::ostringstream os;
    // The locale takes ownership of the facet and deletes it with its last copy, so the bare `new`
    // needs no matching delete.
    os.imbue(std::locale(os.getloc(), new BarNewline));
    kvonWriter(os, mapOf({{"s", "x\ny"}}), cstr(), 100, false);
    // Only the writer's ends of line are widened; escapes inside strings are bytes.
    EXPECT_EQ(os.str(), "{|  s: \"x\\ny\"|}");
}

// Numbers must come out the same whatever the caller has set on the stream. With these settings,
// ordinary insertion would write 255 as FF, cut 0.1 to three digits and give 1e+17 a capital E.
TEST(KVONWriterTest, StreamSettingsAreNeitherUsedNorChanged) {
    std::ostringstream os;
    os << std::hex << std::showpos << std::uppercase << std::setprecision(3) << std::setfill('*');
    // Formatted insertion pads to the width and then resets it to 0. A width still at 12
    // afterwards, with no * in the text, shows that the output neither used it nor cleared it.
    os.width(12);
    const auto flags = os.flags();
    kvonWriter(os, cvar{255, 0.1, 1e17, -3}, cstr(), 100, false);
    EXPECT_EQ(os.str(), "[255 0.10000000000000001 1e+17 -3]");
    EXPECT_EQ(os.flags(), flags);
    EXPECT_EQ(os.precision(), 3);
    EXPECT_EQ(os.width(), 12);
    EXPECT_EQ(os.fill(), '*');
}

} // namespace
} // namespace vx
