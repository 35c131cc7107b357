// Expressions read through the public parser, for the tests of the expression forms: their tree,
// the line and file id a node carries, and the tokens recorded.
#pragma once

#include <initializer_list>
#include <string>

#include "kx/DialectTable.h"
#include "kx/TreeValues.h"

namespace vx::test {

// The tree of an expression with line comments on, or "error: " and the message.
inline std::string exprTree(const std::string& text) {
    KXParser parser;
    parser.setLineComments(true);
    try {
        const cvar tree = parser.parseExpr(cstr(text));
        if (!hashesValid(tree)) return "stale node hash: " + treeText(tree);
        return treeText(tree);
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

struct ExprRow {
    const char* source;
    const char* tree;
};

inline void runExprRows(std::initializer_list<ExprRow> rows) {
    for (const ExprRow& row : rows)
        EXPECT_EQ(exprTree(row.source), row.tree) << "source: " << row.source;
}

// "line/file id" of the value reached from the expression's tree by argument and element indexes,
// read with file id 7; "no value" when the path leaves the tree.
inline std::string stampAt(const std::string& text, std::initializer_list<size_t> path) {
    KXParser parser;
    parser.setFileId(7);
    const cvar tree = parser.parseExpr(cstr(text));
    const cvar* node = &tree;
    for (size_t index : path) {
        const cvar& v = node->deref();
        if (v.isFunction() && index < v.f_->args.size())
            node = &v.f_->args[index];
        else if (v.isVector() && index < v.v_->size())
            node = &(*v.v_)[index];
        else
            return "no value";
    }
    const cvar& v = node->deref();
    return std::to_string(v.line_) + "/" + std::to_string(v.fileId_);
}

// The tokens of the expression's parse, as kind@start+length separated by blanks.
inline std::string exprTokens(const std::string& text) {
    KXParser parser;
    parser.parseExpr(cstr(text));
    return tokensOf(parser.tokens());
}

// Whether the token list holds the token written kind@start+length.
inline bool hasToken(const std::string& tokens, const std::string& token) {
    return (" " + tokens + " ").find(" " + token + " ") != std::string::npos;
}

} // namespace vx::test
