// Element-wise subtraction and division: the kinds they take, integer division that never traps,
// IEEE floats, vectors element by element, references, and objects answering "Sub" and "Div".
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ScriptSupport.h"
#include "objects/Elementwise.h"

namespace vx::test {
namespace {

using Operation = cvar (*)(const cvar&, const cvar&);

// The text of the result, or the message of the error.
std::string elementwiseOutcome(Operation op, const cvar& a, const cvar& b) {
    try {
        return text(op(a, b));
    } catch (const CError& e) {
        return e.message();
    }
}

TEST(Elementwise, SubtractionAndDivisionRules) {
    const cvar none = cvar::none();
    cvar eight(8), ab("ab");
    const struct {
        Operation op;
        cvar a, b;
        const char* result;
    } cases[] = {
        {rk::dataSub, 7, 2.5, "4.5"},
        {rk::dataSub, 2.5, 7, "-4.5"},
        {rk::dataSub, LLONG_MIN, 1, "9223372036854775807"},
        {rk::dataSub, vec({1, vec({2, 3})}), 1, "[0 [1 2]]"},
        {rk::dataSub, 10, vec({1, 2.5, vec({3})}), "[9 7.5 [7]]"},
        {rk::dataSub, 10.0, vec({1, vec({2.5})}), "[9.0 [7.5]]"},
        {rk::dataSub, vec({1, none}), 1, "[0 none]"},
        {rk::dataSub, 1, vec({1, none}), "invalid operand"},
        {rk::dataSub, 1.0, vec({"x"}), "invalid operand"},
        {rk::dataSub, none, 5, "none"},
        {rk::dataSub, 5, none, "none"},
        {rk::dataSub, none, vec({1}), "invalid operands"},
        {rk::dataSub, vec({1}), none, "invalid operands"},
        {rk::dataSub, "ab", "a", "invalid operands"},
        {rk::dataSub, vec({5, 6, 7}), vec({1, 1, 1, 1}), "[4 5 6]"},
        {rk::dataSub, vec({5, 6, 7}), vec({1, 1}), "invalid operands"},
        {rk::dataSub, cvar::reference(eight), 2, "6"},
        {rk::dataSub, 2, cvar::reference(eight), "-6"},
        {rk::dataSub, cvar::reference(ab), "a", "invalid operands"},
        {rk::dataSub, true, 1, "invalid operands"},
        {rk::dataDiv, 7, 2, "3"},
        {rk::dataDiv, -7, 2, "-3"},
        {rk::dataDiv, 7, 0, "0"},
        {rk::dataDiv, LLONG_MIN, -1, "-9223372036854775808"},
        {rk::dataDiv, 7, -1, "-7"},
        {rk::dataDiv, 1, vec({2, 4.0}), "[0 0.25]"},
        {rk::dataDiv, vec({9, vec({6.0})}), 3, "[3 [2.0]]"},
        {rk::dataDiv, cvar::reference(eight), 2, "4"},
        {rk::dataDiv, cvar::reference(eight), cvar::reference(eight), "1"},
        {rk::dataDiv, none, cvar::reference(eight), "none"},
        {rk::dataDiv, cvar::reference(eight), none, "none"},
        {rk::dataDiv, "a", 1, "invalid operands"},
        {rk::dataDiv, cvar(), 1, "invalid operands"},
    };
    for (const auto& c : cases) {
        const std::string a = text(c.a), b = text(c.b);
        EXPECT_EQ(elementwiseOutcome(c.op, c.a, c.b), c.result)
            << (c.op == rk::dataSub ? "sub " : "div ") << a << " " << b;
        EXPECT_EQ(text(c.a), a) << "operands are left unchanged";
        EXPECT_EQ(text(c.b), b);
    }
    EXPECT_TRUE(std::isnan(double(rk::dataDiv(0.0, 0.0))));
    EXPECT_EQ(double(rk::dataDiv(7.0, 0)), std::numeric_limits<double>::infinity());
    EXPECT_EQ(double(rk::dataDiv(-7.0, 0)), -std::numeric_limits<double>::infinity());
}

// Answers "Sub" and "Div" with the method's name and the text of its argument.
class Answering final : public cvar::CObject {
public:
    std::vector<std::string> seen;
    cvar call(const cvar::cfunc& node) override {
        if ((node.name != "Sub" && node.name != "Div") || node.args.size() != 1) return callUnknown(node);
        seen.push_back(std::string(node.name) + " " + text(node.args[0]));
        return cvar(cstr(node.name));
    }
    bool has(const cvar::cfunc&) override { return true; }
};

TEST(Elementwise, AnObjectOnTheLeftAnswersItself) {
    auto* answering = new Answering;
    const cvar object(answering);
    cvar five(5);
    EXPECT_EQ(text(rk::dataSub(object, 5)), "\"Sub\"");
    EXPECT_EQ(text(rk::dataDiv(object, cvar::reference(five))), "\"Div\"");
    EXPECT_EQ(text(rk::dataSub(cvar::reference(const_cast<cvar&>(object)), 1)), "\"Sub\"");
    EXPECT_EQ(answering->seen, (std::vector<std::string>{"Sub 5", "Div 5", "Sub 1"}));
    cvar noneValue = cvar::none();
    EXPECT_EQ(elementwiseOutcome(rk::dataSub, object, cvar::none()), "invalid operands");
    EXPECT_EQ(elementwiseOutcome(rk::dataDiv, object, cvar::reference(noneValue)), "invalid operands");
    EXPECT_EQ(elementwiseOutcome(rk::dataSub, 5, object), "invalid operands");
    EXPECT_EQ(elementwiseOutcome(rk::dataDiv, vec({1}), object), "invalid operands");
    EXPECT_EQ(answering->seen.size(), 3u);
}

} // namespace
} // namespace vx::test
