/*
 * Checks the render JSON parser, mostly by reducing each text to one string so that a table row
 * can state success and failure in the same form. outcome calls the parser and either prints the
 * tree through print or names the exception, and the table test compares that string with the row.
 * The later tests cover what the string hides: fields that do not match a value's kind, member
 * lookup, how far the lower-level readers move a position, the nesting limit and the effect of the
 * process locale.
 */
#include "render/model/Json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vx::rk {
namespace {

// A small printed form of a tree: null, true, 1.5, "s", [a,b], {"k":v}.
std::string print(const RenderJSONValue& v) {
    // There is no default label, so a kind outside the listed ones falls out of the switch and
    // prints as "?".
    switch (v.kind) {
    case RenderJSONKind::Null: return "null";
    case RenderJSONKind::Bool: return v.boolean ? "true" : "false";
    case RenderJSONKind::Number: {
        char buffer[32];
        // Seventeen significant digits tell any two different doubles apart. The longest result
        // has a sign, 17 digits, a point and a four- or five-character exponent, which fits in the
        // 32 bytes.
        std::snprintf(buffer, sizeof buffer, "%.17g", v.number);
        return buffer;
    }
    // The text is not escaped again, so control characters and inner quotes appear raw in the
    // expected strings.
    case RenderJSONKind::String: return "\"" + v.string + "\"";
    case RenderJSONKind::Array: {
        std::string out = "[";
        // A size above 1 means something already follows the bracket, because each element prints
        // at least one character. That puts commas only between elements.
        for (const RenderJSONValue& e : v.elements)
            out += (out.size() > 1 ? "," : "") + print(e);
        return out + "]";
    }
    case RenderJSONKind::Object: {
        std::string out = "{";
        // Members print in stored order with duplicates kept, so the row with two "a" keys shows
        // that neither replaces the other.
        for (const RenderJSONMember& m : v.members)
            out += (out.size() > 1 ? "," : "") + ("\"" + m.key + "\":") + print(m.value);
        return out + "}";
    }
    }
    return "?";
}

// The printed tree, or "runtime_error: message", "invalid_argument" or "out_of_range".
std::string outcome(std::string_view text) {
    // invalid_argument and out_of_range derive from logic_error, so the runtime_error handler
    // would not catch them. Only their class is reported, while a runtime_error must also match in
    // its message.
    try {
        return print(parseRenderJSON(text));
    } catch (const std::invalid_argument&) {
        return "invalid_argument";
    } catch (const std::out_of_range&) {
        return "out_of_range";
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
}

// The text is a std::string so that it can hold NUL bytes. The row built with length 4 keeps two
// of them after "{}", and a plain literal would end before them.
struct Case {
    std::string text;
    std::string expected;
};

const Case cCases[] = {
    {"", "runtime_error: Render JSON is incomplete"},
    {" \t\r\n", "runtime_error: Render JSON is incomplete"},
    {"[", "runtime_error: Render JSON is incomplete"},
    {"[1,", "runtime_error: Render JSON is incomplete"},
    {"{", "runtime_error: Render JSON parse failed"},
    {"{\"a\":1,", "runtime_error: Render JSON parse failed"},
    {"{\"a\":1", "runtime_error: Render JSON object is incomplete"},
    {"[1", "runtime_error: Render JSON array is incomplete"},
    {"[1,]", "runtime_error: Render JSON token is invalid"},
    {"{\"a\":}", "runtime_error: Render JSON token is invalid"},
    {"{a:1}", "runtime_error: Render JSON parse failed"},
    {"{\"a\" 1}", "runtime_error: Render JSON parse failed"},
    {"[1 2]", "runtime_error: Render JSON parse failed"},
    {"{}", "{}"},
    {"[ ]", "[]"},
    {"{ \n}", "{}"},
    {"  42  ", "42"},
    {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
    {"\"\\u00e9\"", "\"?\""},
    {"\"\\ud83d\\ude00\"", "\"??\""},
    {"\"\\uzzzz!\"", "\"?!\""},
    {"\"\\u12", "runtime_error: Render JSON unicode escape is incomplete"},
    {"\"\\x\"", "runtime_error: Render JSON escape is unsupported"},
    {"\"\\", "runtime_error: Render JSON escape is incomplete"},
    {"\"abc", "runtime_error: Render JSON string is unterminated"},
    {"\"", "runtime_error: Render JSON string is unterminated"},
    {"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "\"\"/\\\b\f\n\r\t\""},
    {"\"\xc3\xa9\x01\"", "\"\xc3\xa9\x01\""},
    {"tru", "runtime_error: Render JSON token is invalid"},
    {"nul", "runtime_error: Render JSON token is invalid"},
    {"true false", "runtime_error: Render JSON contains trailing data"},
    {"[truex]", "runtime_error: Render JSON parse failed"},
    {"truex", "runtime_error: Render JSON contains trailing data"},
    {"[true,false,null]", "[true,false,null]"},
    {"-", "invalid_argument"},
    {".", "invalid_argument"},
    {"e5", "invalid_argument"},
    {"1e999", "out_of_range"},
    {"-1e-310", "out_of_range"},
    {"1e-400", "out_of_range"},
    {"0e999", "0"},
    {"+1", "runtime_error: Render JSON token is invalid"},
    {"NaN", "runtime_error: Render JSON token is invalid"},
    {"01", "1"},
    {".5", "0.5"},
    {"1.", "1"},
    {"1e", "1"},
    {"1e+", "1"},
    {"-2.5E2", "-250"},
    {"{}   ", "{}"},
    {std::string("{}\0\0", 4), "runtime_error: Render JSON contains trailing data"},
    {"[1,\v2\f]", "[1,2]"},
    {"[1,\xa0"
     "2]",
     "runtime_error: Render JSON token is invalid"},
};

TEST(RenderJson, TableOfTexts) {
    for (const Case& c : cCases)
        EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;
}

TEST(RenderJson, FieldsOfOtherKindsAreEmpty) {
    // One element of each kind shows that a field not used by a value's kind reads as zero, false
    // or empty, so a caller may read it without checking the kind first.
    const RenderJSONValue root = parseRenderJSON("[\"s\", 2, true, {\"k\": []}]");
    ASSERT_EQ(root.elements.size(), 4u);
    EXPECT_EQ(root.elements[0].number, 0.0);
    EXPECT_TRUE(root.elements[1].string.empty());
    EXPECT_FALSE(root.elements[1].boolean);
    EXPECT_EQ(root.elements[2].number, 0.0);
    EXPECT_EQ(root.number, 0.0);
    EXPECT_TRUE(root.members.empty());
}

TEST(RenderJson, FindMemberTakesTheFirstExactKey) {
    const RenderJSONValue root = parseRenderJSON("{\"a\":1,\"ab\":2,\"a\":3}");
    ASSERT_NE(findMember(root, "a"), nullptr);
    EXPECT_EQ(findMember(root, "a")->number, 1.0);
    EXPECT_EQ(findMember(root, "ab")->number, 2.0);
    EXPECT_EQ(findMember(root, "b"), nullptr);
    EXPECT_EQ(findMember(root, "A"), nullptr);
    // A value that is not an object has no members, so the lookup gives null instead of throwing.
    EXPECT_EQ(findMember(parseRenderJSON("[1]"), "a"), nullptr);
}

TEST(RenderJson, ValueAndStringReadersAdvanceThePosition) {
    // The array fills offsets 2 to 7, so reading it leaves the position at 8. Each reader skips
    // space before its token but not after it, which is why " rest" keeps its leading space.
    const std::string text = "  [1, 2] \"x\\ty\" rest";
    size_t position = 0;
    EXPECT_EQ(print(parseRenderJSONValue(text, position)), "[1,2]");
    EXPECT_EQ(position, 8u);
    EXPECT_EQ(parseRenderJSONString(text, position), "x\ty");
    EXPECT_EQ(text.substr(position), " rest");
    EXPECT_THROW(expectRenderJSONChar(text, position, ','), std::runtime_error);
    position = 0;
    expectRenderJSONChar(" ,", position, ',');
    EXPECT_EQ(position, 2u);
}

TEST(RenderJson, NestingIsBounded) {
    // The first three characters are enough to tell a printed tree from an error, which would
    // begin with "run".
    EXPECT_EQ(outcome(std::string(256, '[') + std::string(256, ']')).substr(0, 3), "[[[");
    EXPECT_EQ(outcome(std::string(257, '[') + std::string(257, ']')),
              "runtime_error: Render JSON nesting is too deep");
    // These brackets are never closed, yet the depth error wins over the incomplete one, so the
    // limit is applied on the way down.
    EXPECT_EQ(outcome(std::string(100000, '[')), "runtime_error: Render JSON nesting is too deep");
    // Objects count towards the same limit as arrays.
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(outcome(objects), "runtime_error: Render JSON nesting is too deep");
}

TEST(RenderJson, NumbersAndSpaceDoNotDependOnTheLocale) {
    // A locale with a decimal comma, where one is installed; the C locale otherwise.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The name is copied because a later setlocale call may overwrite the string the pointer
    // refers to.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(outcome("[1.5,\xa0"
                      "2]"),
              "runtime_error: Render JSON token is invalid");
    EXPECT_EQ(outcome("1.5"), "1.5");
    // The locale belongs to the whole process, so it is put back for the tests that follow. The
    // checks above do not stop the test on failure, so this line is still reached.
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
} // namespace vx::rk
