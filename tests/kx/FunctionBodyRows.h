// Statements inside a function and the trees they give: `void g() { ... }`, its gpu form and its
// indented form, against the items of the body's Block.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vx/CError.h>
#include <vx/KXParser.h>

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
// A whole function against the items of its body's Block.
struct FunctionRow {
    std::string source;
    std::string items;
};
inline void runFunctions(const std::vector<FunctionRow>& rows) {
    for (const FunctionRow& row : rows)
        EXPECT_EQ(parsedTree(row.source), inBody(row.items)) << "source: " << row.source;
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

// `void g() { <statements> }` and its gpu form give equal bodies and the same tokens, the gpu form's
// shifted past its leading `gpu`. Returns the kind of the gpu form's first token, or -1 when a form
// did not read or the token counts differ.
inline int expectGpuBodyLikeHost(const char* statements) {
    KXParser host, gpu;
    const std::string hostSource = std::string("void g() {") + statements + "}";
    const std::string gpuSource = "gpu " + hostSource;
    cvar hostTree, gpuTree;
    try {
        hostTree = host.parse(cstr(hostSource));
        gpuTree = gpu.parse(cstr(gpuSource));
    } catch (const CError& e) {
        ADD_FAILURE() << statements << ": " << e.message();
        return -1;
    }
    // Func(name, type, flags, body): the bodies are equal.
    EXPECT_EQ(treeText(hostTree[0][3]), treeText(gpuTree[0][3])) << statements;
    const auto& hostTokens = host.tokens();
    const auto& gpuTokens = gpu.tokens();
    EXPECT_EQ(gpuTokens.size(), hostTokens.size() + 1) << statements;
    if (gpuTokens.size() != hostTokens.size() + 1) return -1;
    for (size_t i = 0; i < hostTokens.size(); ++i) {
        const auto& h = hostTokens[i];
        const auto& g = gpuTokens[i + 1];
        EXPECT_EQ(g.kind(), h.kind()) << statements << " token " << i;
        EXPECT_EQ(g.start(), h.start() + 4) << statements << " token " << i;
        EXPECT_EQ(g.length, h.length) << statements << " token " << i;
    }
    return int(gpuTokens[0].kind());
}

} // namespace vx::test
