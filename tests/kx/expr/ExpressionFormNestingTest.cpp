// Deep nesting of every expression form ends in a positioned error at its limit, never in a crash.
#include "kx/expr/ExpressionForms.h"

namespace vx::test {
namespace {

std::string nested(const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < 2000; ++i)
        text += close;
    return text;
}

TEST(ExpressionFormNesting, EndsAtTheLimit) {
    const std::string states = "error: 1: parser nesting limit exceeded";
    struct Row {
        std::string source;
        std::string error;
    };
    for (const Row& row : std::initializer_list<Row>{
             {nested("{.x = ", "1", "}"), states},
             {nested("{.x {", "1", "}}"), states},
             {nested("new T{", "1", "}"), states},
             {nested("new T(", "1", ")"), states},
             {nested("(", "... + x", ")"), states},
             {nested("t:get(r; I(", "1", "))"), states},
             {nested("t:forward() { ", "", "}"), states},
             {nested("xs|{ ", "", "}"), states},
             {nested("xs|", "g()", ""), states},
             {nested("new (", "T", ")"), "error: 1: allocation nesting limit exceeded (8)"},
         })
        EXPECT_EQ(exprTree(row.source), row.error) << row.source.substr(0, 24);
}

} // namespace
} // namespace vx::test
