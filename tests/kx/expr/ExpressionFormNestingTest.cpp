// Deep nesting of every expression form ends in a positioned error at its limit, never in a crash.
#include "kx/expr/ExpressionForms.h"

namespace vx::test {
namespace {

// Repeats `open` and `close` 2000 times each around `inner`, so bracketed forms stay balanced and
// depth is their only fault. An empty `close` suits forms that nest without a closing mark, such
// as `xs|`.
std::string nestedText(const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < 2000; ++i)
        text += close;
    return text;
}

TEST(ExpressionFormNesting, EndsAtTheLimit) {
    // Shared by the rows that hit the general limit; nested allocations stop at their own limit of
    // 8 with a different message.
    const std::string states = "error: 1: parser nesting limit exceeded";
    struct Row {
        std::string source;
        std::string error;
    };
    for (const Row& row : std::initializer_list<Row>{
             {nestedText("{.x = ", "1", "}"), states},
             {nestedText("{.x {", "1", "}}"), states},
             {nestedText("new T{", "1", "}"), states},
             {nestedText("new T(", "1", ")"), states},
             {nestedText("(", "... + x", ")"), states},
             {nestedText("t:get(r; I(", "1", "))"), states},
             {nestedText("t:forward() { ", "", "}"), states},
             {nestedText("xs|{ ", "", "}"), states},
             {nestedText("xs|", "g()", ""), states},
             {nestedText("new (", "T", ")"), "error: 1: allocation nesting limit exceeded (8)"},
         })
        EXPECT_EQ(exprTree(row.source), row.error) << row.source.substr(0, 24);
}

} // namespace
} // namespace vx::test
