// The value-to-JSON writer: number and string forms, layout of maps, vectors and tagged kinds,
// refused kinds and the nesting bound.
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "support/ErrorOf.h"
#include "support/ValueBuilders.h"
#include "vx/KVONWriter.h"
#include "web/JSONWriter.h"

namespace vx {
namespace {

using test::mapOf;
using test::setOf;

// Collects the writer's output in a string. `indent` is the indentation of the line on which the
// value starts, empty by default.
std::string json(const cvar& value, const cstr& indent = cstr()) {
    std::ostringstream out;
    writeJSON(out, value, indent);
    return out.str();
}

TEST(JSONWriterTest, ScalarsAsJSONNumbersAndLiterals) {
    const double inf = std::numeric_limits<double>::infinity();
    // Doubles carry up to 17 significant digits, so 0.1 shows its rounding, and a double with a
    // whole value gets ".0" to stay apart from an integer. 1e16 still fits in 17 digits and is
    // written out, while 1e17 needs 18 and takes the exponent form. On the small side the change
    // lies between 1e-4 and 1e-5. NaN and the infinities, which JSON numbers can't express, become
    // tagged strings.
    const struct {
        cvar value;
        std::string text;
    } cases[] = {
        {cvar(), "null"},
        {cvar(true), "true"},
        {cvar(false), "false"},
        {cvar(0), "0"},
        {cvar(-42), "-42"},
        {cvar(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {cvar(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {cvar(1.0), "1.0"},
        {cvar(100.0), "100.0"},
        {cvar(0.1), "0.10000000000000001"},
        {cvar(2.5), "2.5"},
        {cvar(1e17), "1e+17"},
        {cvar(1e16), "10000000000000000.0"},
        {cvar(-0.0), "-0.0"},
        {cvar(1e-5), "1.0000000000000001e-05"},
        {cvar(1e-4), "0.0001"},
        {cvar(std::ldexp(1.0, 1000)), "1.0715086071862673e+301"},
        {cvar(std::nan("")), "\"@nan\""},
        {cvar(inf), "\"@inf\""},
        // Negative infinity keeps its sign, as in KVON text.
        {cvar(-inf), "\"-@inf\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json(c.value), c.text) << c.text;
}

TEST(JSONWriterTest, StringsEscapeControlBytesQuoteAndBackslashOnly) {
    EXPECT_EQ(json(cvar(cstr("a\tb\"c\\d\x01"
                             "e\x1f"))),
              "\"a\\tb\\\"c\\\\d\\u0001e\\u001f\"");
    EXPECT_EQ(json(cvar(cstr("\b\f\n\r"))), "\"\\b\\f\\n\\r\"");
    // The explicit length keeps the byte after the embedded null in the string.
    EXPECT_EQ(json(cvar(cstr("x\0y", 3))), "\"x\\u0000y\"");
    // UTF-8, invalid UTF-8, DEL and the slash pass unchanged.
    const cstr bytes("caf\xc3\xa9 \xff\xfe/\x7f");
    EXPECT_EQ(json(cvar(bytes)), "\"" + bytes + "\"");
    EXPECT_EQ(json(cvar(cstr())), "\"\"");
}

TEST(JSONWriterTest, SymbolIsATaggedObjectClosedAtItsIndentation) {
    // The members stand one step of two spaces deeper than the closing brace, which here is at the
    // outermost level.
    EXPECT_EQ(json(cvar(cvar::csym("name"))), "{\n  \"@type\": 8,\n  \"@symbol\": \"name\"\n}");
    EXPECT_EQ(json(cvar(cvar::csym(cstr("a\"b")))), "{\n  \"@type\": 8,\n  \"@symbol\": \"a\\\"b\"\n}");
}

TEST(JSONWriterTest, FunctionNodeInAMapEntryClosesAtTheEntryIndentation) {
    const cvar node(cvar::cfunc("f", 1, cstr("x")));
    // The node's members are indented by four spaces and its brace by two, the level of the entry
    // "k". The function's KVON text is itself a JSON string, so the quotes around its argument x
    // are escaped.
    EXPECT_EQ(json(mapOf({{"k", node}})),
              "{\n  \"k\": {\n    \"@type\": 10,\n    \"@function\": \"f(1 \\\"x\\\")\"\n  }\n}");
}

TEST(JSONWriterTest, FunctionNodeTextReadsBackAsKVON) {
    // Operator nodes are written in their KVON operator form.
    const cvar node(cvar::cfunc("Add", 1, 2));
    EXPECT_EQ(json(node), "{\n  \"@type\": 10,\n  \"@function\": \"1 + 2\"\n}");
}

TEST(JSONWriterTest, MapsAreIndentedBlocks) {
    // The line end after the opening brace and the one before the closing brace are both written
    // without entries, which leaves an empty line between them.
    EXPECT_EQ(json(mapOf({})), "{\n\n}");
    // The given indentation appears before the closing brace only. The opening brace gets none,
    // since it continues the line the caller has begun.
    EXPECT_EQ(json(mapOf({}), cstr("    ")), "{\n\n    }");
    EXPECT_EQ(json(mapOf({{"a", 1}})), "{\n  \"a\": 1\n}");
    EXPECT_EQ(json(mapOf({{"k\"ey", mapOf({{"in", 2}})}})), "{\n  \"k\\\"ey\": {\n    \"in\": 2\n  }\n}");
}

TEST(JSONWriterTest, EntriesFollowTheMapsIterationOrder) {
    const cvar value = mapOf({{"a", 1}, {"b", cvar{1, 2.5, cstr("x")}}});
    std::string expected = "{\n";
    bool first = true;
    // The order of a map's entries is not assumed: the expected text is built by walking the same
    // value. With only two keys, whatever is not "a" must be "b".
    for (const auto& [key, entry] : static_cast<const cvar::map_t&>(value)) {
        if (!first) expected += ",\n";
        first = false;
        expected += key == "a" ? "  \"a\": 1" : "  \"b\": [1,2.5,\"x\"]";
    }
    expected += "\n}";
    EXPECT_EQ(json(value), expected);
    // Inside a vector the map starts on a new line but at the same indentation, so the text built
    // above fits unchanged.
    EXPECT_EQ(json(cvar{0, value}), "[0,\n" + expected + "]");
}

TEST(JSONWriterTest, VectorsSeparateByBareCommasAndStartMapsOnNewLines) {
    EXPECT_EQ(json(cvar(cvar::vector_t())), "[]");
    EXPECT_EQ(json(cvar{1, cstr("s"), cvar(), cvar{true}}), "[1,\"s\",null,[true]]");
    // The line end belongs after the comma, not before each map: the first map follows the bracket
    // directly.
    EXPECT_EQ(json(cvar{mapOf({{"a", 1}}), mapOf({{"b", 2}})}), "[{\n  \"a\": 1\n},\n{\n  \"b\": 2\n}]");
    // Inside a map entry the new line takes the entry's indentation.
    EXPECT_EQ(json(mapOf({{"v", cvar{1, mapOf({{"b", 2}})}}})),
              "{\n  \"v\": [1,\n  {\n    \"b\": 2\n  }]\n}");
}

TEST(JSONWriterTest, SetsUseTheSetNotation) {
    EXPECT_EQ(json(setOf({})), "{|}");
    EXPECT_EQ(json(setOf({7})), "{|7}");
    // Either order of the two elements is accepted, as a set promises none. The elements are
    // separated by a space, not by a comma as in vectors.
    const std::string two = json(setOf({1, 2}));
    EXPECT_TRUE(two == "{|1 2}" || two == "{|2 1}") << two;
}

TEST(JSONWriterTest, ReferencesAreWrittenAsTheirTargets) {
    cvar target = mapOf({{"a", 1}});
    // A reference leaves no trace in the output, which equals that of the map it points to.
    EXPECT_EQ(json(cvar::reference(target)), json(target));
    // A reference to a map also starts the map on a new line inside a vector.
    EXPECT_EQ(json(cvar{1, cvar::reference(target)}), "[1,\n{\n  \"a\": 1\n}]");
}

TEST(JSONWriterTest, RefusedKindsThrowAfterWhatWasWritten) {
    int x = 0;
    // The expected messages for the buffer and the pointer are made with toString() at run time,
    // because a pointer's text can't be fixed in advance.
    const struct {
        cvar value;
        std::string message;
    } cases[] = {
        {cvar::none(), "invalid type: none"},
        {cvar(CBuffer(2)), "invalid type: " + cvar(CBuffer(2)).toString()},
        {cvar::pointer(&x), "invalid type: " + cvar::pointer(&x).toString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { json(c.value); }), c.message);

    // The writer streams as it goes and takes nothing back on failure. The comma before the
    // refused element is already out when the exception comes, so a caller must discard the
    // partial text itself.
    std::ostringstream out;
    EXPECT_EQ(errorOf([&] { writeJSON(out, cvar{1, 2, cvar::none()}, cstr()); }), "invalid type: none");
    EXPECT_EQ(out.str(), "[1,2,");
}

// An object whose text form is the answer of its method "Str".
class NamedObject : public cvar::CObject {
public:
    // Answers only "Str" without arguments and hands every other method to callUnknown(). The
    // condition must stay the same as in has(), or the object would announce a method it does not
    // answer.
    cvar call(const cvar::cfunc& method) override {
        if (method.name == "Str" && method.args.empty()) return cstr("named");
        return callUnknown(method);
    }
    bool has(const cvar::cfunc& method) override { return method.name == "Str" && method.args.empty(); }
};

TEST(JSONWriterTest, ObjectsAreWrittenInTheirKVONTextForm) {
    const cvar object(new NamedObject);
    std::ostringstream kvon;
    kvonWriter(kvon, object, cstr(), 100, false);
    EXPECT_EQ(kvon.str(), "named");
    // The object's text goes in bare, without the quotes that a string value gets.
    EXPECT_EQ(json(cvar{1, object}), "[1,named]");
}

// Wraps the number 1 from the inside out: two levels give [[1]]. Moving the value into each new
// vector avoids copying the growing tree at every step.
cvar nested(int levels) {
    cvar value = 1;
    for (int i = 0; i < levels; ++i) {
        cvar::vector_t around;
        around.push(std::move(value));
        value = cvar(std::move(around));
    }
    return value;
}

TEST(JSONWriterTest, NestingIsBoundedAndCyclesAreRefused) {
    // The two sides of the bound: 255 vectors around a number pass, one more is refused.
    EXPECT_EQ(json(nested(255)), std::string(255, '[') + "1" + std::string(255, ']'));
    EXPECT_EQ(errorOf([&] { json(nested(256)); }), "JSON value nesting reaches 256 levels");

    // The vector holds a reference to itself, so following it would never end. The nesting bound
    // stops the writer, and the error is the same as for a value that is really that deep.
    cvar loop{0};
    loop.v_->push(cvar::reference(loop));
    EXPECT_EQ(errorOf([&] { json(loop); }), "JSON value nesting reaches 256 levels");
}

} // namespace
} // namespace vx
