// Plain text output of values, toString, the memory estimate, jsonEscape and kvonIsBare.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/ValueBuilders.h"
#include "vx/cvar.h"

namespace vx {
namespace {

using cfunc = cvar::cfunc;
using csym = cvar::csym;
using test::mapOf;
using test::setOf;

std::string outputOf(const cvar& v) {
    std::ostringstream os;
    v.output(os);
    return os.str();
}

std::string addressText(const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

// An object that answers "Str" with `text` unless `text` is none; it reports memory both by
// adding to the running total and by its return value.
class TextObject : public cvar::CObject {
public:
    explicit TextObject(cvar text) : text_(std::move(text)) {}
    cvar call(const cfunc& method) override {
        if (method.name == "Str" && method.args.empty() && !text_.isNone()) return text_;
        return callUnknown(method);
    }
    bool has(const cfunc& method) override {
        return method.name == "Str" && method.args.empty() && !text_.isNone();
    }
    uint64_t memoryUsage(uint64_t& total) override {
        total += 100;
        return 7;
    }

private:
    cvar text_;
};

struct TextCase {
    const char* label;
    cvar value;
    std::string text;
};

TEST(TextOutputTest, OutputOfEveryKind) {
    static cvar target = 5;
    static cvar text = "s";
    static cvar toText = cvar::reference(text);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<TextCase> cases = {
        {"none", cvar::none(), "none"},
        {"null", cvar(), "null"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"integer", 42, "42"},
        {"negative integer", -7, "-7"},
        {"smallest integer", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {"integral float", 3.0, "3.0"},
        {"negative zero", -0.0, "-0.0"},
        {"fraction", 2.5, "2.5"},
        {"six digits", 0.1, "0.1"},
        {"integral six digits", 123456.0, "123456.0"},
        {"exponent", 1e20, "1e+20"},
        {"integral with exponent", 1e6, "1e+06"},
        {"rounded with exponent", 1234567.0, "1.23457e+06"},
        {"two to the 63", 9223372036854775808.0, "9.22337e+18"},
        {"nan", nan, "nan"},
        {"negative nan", -nan, "nan"},
        {"infinity", inf, "inf"},
        {"negative infinity", -inf, "-inf"},
        {"string", "abc", "\"abc\""},
        {"string unescaped", "a\"b\nc\\", "\"a\"b\nc\\\""},
        {"empty string", "", "\"\""},
        {"symbol", csym("a b\""), "a b\""},
        {"vector", cvar{1, 2.0, cvar()}, "[1 2.0 null]"},
        {"empty vector", cvar::vector_t(), "[]"},
        {"nested vector", cvar{cvar{1, cvar::vector_t()}, "x"}, "[[1 []] \"x\"]"},
        {"node", cfunc("f", 1, cvar(2.0)), "f(1 2.0)"},
        {"node without arguments", cfunc("f"), "f()"},
        {"node with containers", cfunc("g", cvar{1}, cfunc("h", "s")), "g([1] h(\"s\"))"},
        {"empty map", cvar::map_t(), "{}"},
        {"tagged map", mapOf({{"y", 2}, {"#", "Point"}, {"x", 1}}), "{:Point x: 1 y: 2}"},
        {"numeric tag", mapOf({{"#", 7}, {"k", cvar()}}), "{:7 k: null}"},
        {"tag only", mapOf({{"#", toText}}), "{:s}"},
        {"tag quoted", mapOf({{"#", "a b"}, {"k", 1}}), "{:\"a b\" k: 1}"},
        {"sorted keys", mapOf({{"b", 3}, {"a", 1}, {"ab", 2}}), "{a: 1 ab: 2 b: 3}"},
        {"keys by unsigned bytes", mapOf({{"\xC3\xA9", 2}, {"z", 1}}), "{z: 1 \"\xC3\xA9\": 2}"},
        {"quoted keys", mapOf({{"a b", 1}, {"2x", 2}, {"", 3}, {"#x", 4}}),
         "{\"\": 3 #x: 4 \"2x\": 2 \"a b\": 1}"},
        {"nested map", mapOf({{"m", mapOf({{"k", cvar{"v"}}})}}), "{m: {k: [\"v\"]}}"},
        {"set", setOf({3, 1, 2}), "{|1 2 3}"},
        {"empty set", cvar::set_t(), "{|}"},
        {"set of kinds", setOf({"a", 1, cvar()}), "{|null 1 \"a\"}"},
        {"buffer", CBuffer(10), "<buffer:10>"},
        {"packed", cvar::packed(CBuffer(5)), "<packed:5>"},
        {"reference", cvar::reference(target), "5"},
        {"reference chain", cvar::reference(toText), "\"s\""},
        {"object with Str", cvar(new TextObject("hello")), "hello"},
        {"object with numeric Str", cvar(new TextObject(12)), "12"},
        {"object in a vector", cvar{cvar(new TextObject(csym("sym")))}, "[sym]"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(outputOf(c.value), c.text) << c.label;
}

TEST(TextOutputTest, BufferViewShowsItsOwnSize) {
    CBuffer bytes(10);
    const cvar view(CBuffer(bytes, 6));
    EXPECT_EQ(outputOf(view), "<buffer:4>");
}

TEST(TextOutputTest, ObjectWithoutStrShowsItsAddress) {
    auto* object = new TextObject(cvar::none());
    const cvar v(object);
    EXPECT_EQ(v.toString(), addressText(object));
    EXPECT_EQ(outputOf(v), addressText(object));
    EXPECT_EQ(v.toString().rfind("0x", 0), 0u);
}

TEST(TextOutputTest, ObjectStaysAliveWhileItAnswers) {
    // The only value of the object is a temporary; the text must still come back intact.
    EXPECT_EQ(cvar(new TextObject("alive")).toString(), "alive");
}

TEST(TextOutputTest, PointerIsHexAndLeavesTheStreamDecimal) {
    int x = 0;
    for (void* p : {static_cast<void*>(&x), static_cast<void*>(nullptr)}) {
        std::ostringstream os;
        os << std::oct;
        cvar::pointer(p).output(os);
        os << ' ' << 255;
        EXPECT_EQ(os.str(), addressText(p) + " 255");
    }
    EXPECT_EQ(cvar::pointer(&x).toString().rfind("0x", 0), 0u);
}

TEST(TextOutputTest, IntegersAndFloatsFollowTheStreamSettings) {
    std::ostringstream hex;
    hex << std::hex;
    cvar(255).output(hex);
    EXPECT_EQ(hex.str(), "ff");
    EXPECT_EQ(cvar(255).toString(), "255");

    struct StreamCase {
        const char* label;
        void (*setup)(std::ostream&);
        double value;
        const char* text;
    };
    const StreamCase cases[] = {
        {"precision 17", [](std::ostream& os) { os.precision(17); }, 0.1, "0.10000000000000001"},
        {"precision 17 integral", [](std::ostream& os) { os.precision(17); }, 3.0, "3.0"},
        {"precision 3 exponent", [](std::ostream& os) { os.precision(3); }, 1234.0, "1.23e+03"},
        {"scientific", [](std::ostream& os) { os << std::scientific; }, 3.0, "3.000000e+00"},
        {"fixed", [](std::ostream& os) { os << std::fixed; }, 3.0, "3.000000"},
        {"showpoint", [](std::ostream& os) { os << std::showpoint; }, 3.0, "3.00000"},
        {"uppercase exponent", [](std::ostream& os) { os << std::uppercase; }, 1e6, "1E+06"},
        {"hexfloat", [](std::ostream& os) { os << std::hexfloat; }, 1.0, "0x1p+0"},
    };
    for (const StreamCase& c : cases) {
        std::ostringstream os;
        c.setup(os);
        cvar(c.value).output(os);
        EXPECT_EQ(os.str(), c.text) << c.label;
    }

    // toString ignores any stream: always six significant digits in general notation.
    EXPECT_EQ(cvar(0.1234567891).toString(), "0.123457");
    EXPECT_EQ(cvar(-2.0).toString(), "-2.0");
    EXPECT_EQ(cvar(1e21).toString(), "1e+21");
}

TEST(TextOutputTest, ToStringDiffersFromOutput) {
    static cvar text = "a\"b";
    const std::vector<TextCase> cases = {
        {"string", "a\"b", "a\"b"},
        {"string in vector", cvar{"a\"b"}, "[\"a\"b\"]"},
        {"reference to string", cvar::reference(text), "a\"b"},
        {"symbol", csym("sym"), "sym"},
        {"map", mapOf({{"k", "v"}}), "{k: \"v\"}"},
        {"set", setOf({"v"}), "{|\"v\"}"},
        {"node", cfunc("f", "v"), "f(\"v\")"},
        {"buffer", CBuffer(3), "<buffer:3>"},
        {"none", cvar::none(), "none"},
        {"null", cvar(), "null"},
        {"bool", true, "true"},
        {"negative integer", -12, "-12"},
        {"object", cvar(new TextObject(csym("name"))), "name"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(c.value.toString(), c.text) << c.label;
    EXPECT_EQ(cvar("x").dump(), "x");
    EXPECT_EQ(("bad value: " + cvar{1, "a"}), "bad value: [1 \"a\"]");
    EXPECT_EQ(("key " + cvar("k")), "key k");
}

TEST(TextOutputTest, NodeSymbolAndVectorWriters) {
    const cfunc node("f", 1, cfunc("g"), "x");
    std::ostringstream os;
    os << node << ' ' << cvar::vector_t{1, 2.5};
    EXPECT_EQ(os.str(), "f(1 g() \"x\") [1 2.5]");
    EXPECT_EQ(node.dump(), "f(1 g() \"x\")");
    EXPECT_EQ(csym("a b").dump(), "a b");

    std::ostringstream maps;
    cOutputMap(maps, cvar::map_t{{cstr("b"), cvar(1)}, {cstr("a"), cvar(2)}});
    cOutputSet(maps, cvar::set_t{cvar(2), cvar(1)});
    EXPECT_EQ(maps.str(), "{a: 2 b: 1}{|1 2}");
}

TEST(TextOutputTest, InvalidTagsWriteADiagnosticLineInstead) {
    for (const uint8_t tag : {uint8_t(0), uint8_t(3), uint8_t(18), uint8_t(255)}) {
        cvar v;
        v.t_ = tag;
        std::ostringstream os;
        testing::internal::CaptureStdout();
        v.output(os);
        const cstr text = v.toString();
        const std::string diagnostics = testing::internal::GetCapturedStdout();
        const std::string line =
            "src/lib/tessarin/cvar:451: void vx::cvar::output(std::ostream &) const: int(t_) = " +
            std::to_string(tag) + "\n";
        EXPECT_EQ(os.str(), "") << int(tag);
        EXPECT_EQ(text, "") << int(tag);
        EXPECT_EQ(diagnostics, line + line) << int(tag);
        uint64_t total = 5;
        v.memoryUsage(total);
        EXPECT_EQ(total, 5u) << int(tag);
        v.t_ = cvar::Null;
    }
}

TEST(TextOutputTest, SetsWithAnInconsistentOrderingPrintEveryMember) {
    // none is below null, null below every number, yet none is neither below nor above a number:
    // the ordering is not a strict weak order, and printing must still be safe and complete.
    cvar::set_t members{cvar::none(), cvar()};
    for (int i = 0; i < 40; ++i) {
        members.insert(cvar(i));
        members.insert(cvar(CBuffer(uint64_t(i % 7))));
    }
    const cvar set(members);
    const std::string text = outputOf(set);
    ASSERT_EQ(text.substr(0, 2), "{|");
    ASSERT_EQ(text.back(), '}');
    std::vector<std::string> printed;
    std::istringstream words(text.substr(2, text.size() - 3));
    for (std::string w; words >> w;)
        printed.push_back(w);
    std::vector<std::string> expected;
    for (const cvar& m : members)
        expected.push_back(m.toString());
    std::sort(printed.begin(), printed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(printed, expected);
}

TEST(TextOutputTest, JsonEscape) {
    const struct {
        cstr in;
        cstr out;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"\x01\x1F", "\\u0001\\u001f"},
        {cstr("\0\x0B\x1B", 3), "\\u0000\\u000b\\u001b"},
        {"\x7F", "\x7F"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"/ <>", "/ <>"},
    };
    for (const auto& c : cases) {
        cstr text = c.in;
        jsonEscape(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(TextOutputTest, KvonIsBare) {
    const struct {
        cstr text;
        bool bare;
    } cases[] = {
        {"x", true},
        {"x_1", true},
        {"_", true},
        {"#", true},
        {"#x", true},
        {"Point", true},
        {"A9#_z", true},
        {"", false},
        {"2x", false},
        {"a b", false},
        {"a-b", false},
        {"a.b", false},
        {"\xC3\xA9", false},
        {"a\xC3\xA9", false},
        {"a\"", false},
        {cstr("ab\0 !", 5), true},
        {cstr("\0a", 2), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvonIsBare(c.text), c.bare) << c.text;
}

TEST(TextOutputTest, MemoryUsageByKind) {
    int x = 0;
    static cvar target = 1;
    const uint64_t word = sizeof(cvar);
    const cstr longText(100, 'a');
    const cvar longString(longText);
    cvar::vector_t spare;
    spare.reserve(10);
    spare.push(1).push(2);
    const cvar spareVector(std::move(spare));
    const cvar node = cfunc("f", 1, "x");
    const cvar map = mapOf({{"key", 1}, {"s", ""}});
    auto mapped = [&](const char* key) { return map.m_->find(cstr(key))->first.capacity(); };
    const uint64_t emptyString = word + sizeof(cstr) + cstr().capacity();

    const struct {
        const char* label;
        cvar value;
        uint64_t amount;
    } cases[] = {
        {"none", cvar::none(), 0},
        {"null", cvar(), 0},
        {"bool", true, word},
        {"integer", 7, word},
        {"float", 1.5, word},
        {"reference", cvar::reference(target), word},
        {"pointer", cvar::pointer(&x), word},
        {"empty string", "", emptyString},
        {"long string", longString, word + sizeof(cstr) + longString.s_->capacity()},
        {"symbol", csym("name"), sizeof(csym) + cstr("name").capacity()},
        {"empty vector", cvar::vector_t(), word + sizeof(cvar::vector_t)},
        {"node", node, node.f_->memoryUsage()},
        {"map", map, word + sizeof(cvar::map_t) + mapped("key") + word + mapped("s") + emptyString},
        {"set", setOf({1, 2}), word + sizeof(cvar::set_t) + 2 * word},
        {"buffer", CBuffer(10), 10},
        {"packed", cvar::packed(CBuffer(4)), 4},
        {"object", cvar(new TextObject("t")), 107},
    };
    for (const auto& c : cases) {
        uint64_t total = 1000;
        c.value.memoryUsage(total);
        EXPECT_EQ(total, 1000 + c.amount) << c.label;
    }
    EXPECT_EQ(node.f_->memoryUsage(), sizeof(cfunc) + node.f_->name.capacity() + word + word + sizeof(cstr) +
                                          node.f_->args[1].s_->capacity());
    // Checked in place: copying a vector drops its spare slots.
    ASSERT_GE(spareVector.v_->capacity(), 10u);
    uint64_t total = 1000;
    spareVector.memoryUsage(total);
    EXPECT_EQ(total,
              1000 + word + sizeof(cvar::vector_t) + 2 * word + (spareVector.v_->capacity() - 2) * word);
}

TEST(TextOutputTest, MemoryUsageOfAViewRefuses) {
    CBuffer bytes(8);
    const cvar view(CBuffer(bytes, 2));
    uint64_t total = 0;
    try {
        view.memoryUsage(total);
        FAIL() << "a view buffer has no memory of its own to count";
    } catch (const CError& e) {
        EXPECT_STREQ(e.what(), "operation requires an owning buffer");
    }
}

} // namespace
} // namespace vx
