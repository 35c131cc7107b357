// Reading script parses in tests: a tree as the KVON writer's text, and the error a parse gives.
#pragma once

#include <sstream>
#include <string>

#include <vx/CError.h>
#include <vx/KVONWriter.h>
#include <vx/XVParser.h>

#include "support/ErrorOf.h"
#include "support/KVONCanonical.h"

namespace vx::test {

// A source and the tree it parses to, for tables of cases.
struct TreeRow {
    const char* source;
    const char* tree;
};

// A source and the error it is refused with.
struct ErrorRow {
    const char* source;
    const char* error;
};

inline std::string kvonText(const cvar& value) {
    std::ostringstream out;
    kvonWriter(out, value, cstr(), 100, false);
    return out.str();
}

// The tree of one expression, or the error text when the parse fails.
inline std::string exprTree(const std::string& source, bool canonicalText = false) {
    XVParser parser;
    try {
        if (canonicalText) return canonical(parser.parseExpr(cstr(source)));
        return kvonText(parser.parseExpr(cstr(source)));
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

// The tokens of a parse as text: kind@start+length, separated by blanks.
inline std::string tokensOf(const CVector<XVParser::Token>& tokens) {
    std::string out;
    for (const XVParser::Token& t : tokens)
        out += (out.empty() ? "" : " ") + std::to_string(t.kind()) + "@" + std::to_string(t.start()) + "+" +
               std::to_string(t.length);
    return out;
}

// The message of the parse error that an expression gives.
inline std::string exprError(const std::string& source) {
    XVParser parser;
    return errorOf<CParseError>([&] { parser.parseExpr(cstr(source)); });
}

// The tree of a whole module in the KVON writer's text, or the error text when the parse fails.
// The canonical text is for trees that hold none values, which the KVON writer does not write.
inline std::string moduleTree(const std::string& source, bool keepComments = false,
                              bool canonicalText = false) {
    XVParser parser;
    parser.discardComments(!keepComments);
    try {
        if (canonicalText) return canonical(parser.parse(cstr(source)));
        return kvonText(parser.parse(cstr(source)));
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

// The message of the parse error that a module gives.
inline std::string moduleError(const std::string& source) {
    XVParser parser;
    return errorOf<CParseError>([&] { parser.parse(cstr(source)); });
}

} // namespace vx::test
