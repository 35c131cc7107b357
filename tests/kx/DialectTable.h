// The table runner of the dialect parser's tests. A tree row maps a source text to the KVON writer's
// text of the tree `KXParser::parse` returns with line comments on; a stamp row names a node by its
// argument path and the line it must carry with line comments off; an error row maps a source text to
// "<line>: message". Rows are written by hand from the grammar's examples, never from the parser.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <vx/KVONWriter.h>
#include <vx/KXParser.h>
#include <vx/cvar.h>

#include "support/KVONCanonical.h"

namespace vx::test {

std::string treeText(const cvar& value);

// The tree with sets replaced by their sorted text and the none value by the symbol none, so that
// the writer's text does not depend on hash order.
inline cvar printableTree(const cvar& value) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::None: return cvar(cvar::csym("none"));
    case cvar::Set: {
        std::vector<std::string> members;
        for (const cvar& m : *v.set_)
            members.push_back(treeText(m));
        std::sort(members.begin(), members.end());
        std::string text = "{|";
        for (size_t i = 0; i < members.size(); ++i)
            text += (i ? " " : "") + members[i];
        return cvar(cvar::csym(cstr(text + "}")));
    }
    case cvar::Vector: {
        cvar::vector_t out;
        for (const cvar& e : *v.v_)
            out.push_back(printableTree(e));
        return cvar(std::move(out));
    }
    case cvar::Function: {
        cvar::vector_t out;
        for (const cvar& e : v.f_->args)
            out.push_back(printableTree(e));
        return cvar(cvar::cfunc(v.f_->name, std::move(out)));
    }
    default: return v;
    }
}

inline std::string treeText(const cvar& value) {
    std::ostringstream os;
    kvonWriter(os, printableTree(value), cstr(), 100, false);
    return os.str();
}

// The tree of a source text with line comments on, or "error: " and the message.
inline std::string parsedTree(const std::string& source) {
    KXParser parser;
    parser.setLineComments(true);
    try {
        const cvar tree = parser.parse(cstr(source));
        if (!hashesValid(tree)) return "stale node hash: " + treeText(tree);
        return treeText(tree);
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

inline std::string parseError(const std::string& source) {
    KXParser parser;
    try {
        parser.parse(cstr(source));
    } catch (const CError& e) {
        return e.message();
    }
    return "<no error>";
}

struct TreeRow {
    const char* source;
    const char* tree;
};
struct StampRow {
    const char* source;
    std::vector<size_t> path;
    uint32_t line;
    // Line comments off stamps file id and line; 0 and 0 for the nodes the loops leave unstamped.
    bool stamped;
};
struct ErrorRow {
    const char* source;
    const char* message;
};

inline void runTrees(const std::vector<TreeRow>& rows) {
    for (const TreeRow& row : rows)
        EXPECT_EQ(parsedTree(row.source), row.tree) << "source: " << row.source;
}

inline void runErrors(const std::vector<ErrorRow>& rows) {
    for (const ErrorRow& row : rows)
        EXPECT_EQ(parseError(row.source), row.message) << "source: " << row.source;
}

inline void runStamps(const std::vector<StampRow>& rows) {
    constexpr uint16_t fileId = 7;
    for (const StampRow& row : rows) {
        KXParser parser;
        parser.setFileId(fileId);
        cvar tree;
        try {
            tree = parser.parse(cstr(row.source));
        } catch (const CError& e) {
            ADD_FAILURE() << "source: " << row.source << ": " << e.message();
            continue;
        }
        const cvar* node = &tree;
        bool found = true;
        for (size_t index : row.path) {
            const cvar& v = node->deref();
            if (!v.isFunction() || index >= v.f_->args.size()) {
                found = false;
                break;
            }
            node = &v.f_->args[index];
        }
        if (!found) {
            ADD_FAILURE() << "source: " << row.source << ": no node at the path in " << treeText(tree);
            continue;
        }
        const cvar& v = node->deref();
        EXPECT_EQ(v.line_, row.stamped ? row.line : 0u) << "source: " << row.source;
        EXPECT_EQ(v.fileId_, row.stamped ? fileId : 0u) << "source: " << row.source;
    }
}

} // namespace vx::test
