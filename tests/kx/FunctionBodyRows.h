// Statements inside a function and the trees they give: `void g() { ... }`, its gpu form and its
// indented form, against the items of the body's Block.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx/DialectTable.h"

namespace vx::test {

// The tree of `void g() { <statements> }`, or the error.
inline std::string body(const std::string& statements) {
    return parsedTree("void g() {" + statements + "}");
}
inline std::string gpuBody(const std::string& statements) {
    return parsedTree("gpu void g() {" + statements + "}");
}
// The tree of that function when its body Block holds `items`.
inline std::string inBody(const std::string& items) {
    return "Block(Func(g() void {|} Block(" + items + ")))";
}
inline std::string inGpuBody(const std::string& items) {
    return "Block(Func(g() void {|gpu} Block(" + items + ")))";
}

struct BodyRow {
    const char* statements;
    const char* items;
};
// The braced body `{ <statements> }` against the items of its Block.
inline void runBodies(const std::vector<BodyRow>& rows) {
    for (const BodyRow& row : rows)
        EXPECT_EQ(body(row.statements), inBody(row.items)) << "body: " << row.statements;
}
inline void runGpuBodies(const std::vector<BodyRow>& rows) {
    for (const BodyRow& row : rows)
        EXPECT_EQ(gpuBody(row.statements), inGpuBody(row.items)) << "gpu body: " << row.statements;
}
// The lines of an indented body of `void g()` against the items of its Block.
inline void runIndented(const std::vector<BodyRow>& rows) {
    for (const BodyRow& row : rows)
        EXPECT_EQ(parsedTree(std::string("void g()\n") + row.statements), inBody(row.items))
            << "body: " << row.statements;
}

} // namespace vx::test
