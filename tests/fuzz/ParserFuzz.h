// Shared body of the parser fuzz targets.
#pragma once

#include <cstdlib>

#include <vx/CError.h>
#include <vx/cvar.h>

namespace vx::fuzz {

// Parses `text` as a whole source and as one expression. Each parse either returns a tree (a Block for
// a whole source) or raises a positioned parse error; any other outcome aborts, which is a finding.
template <class Parser> void parseAsSourceAndExpression(const cstr& text) {
    for (bool expression : {false, true}) {
        Parser parser;
        try {
            const cvar tree = expression ? parser.parseExpr(text) : parser.parse(text);
            if (!expression && !tree.isFunc("Block")) std::abort();
        } catch (const CParseError& e) {
            if (e.line() < 0) std::abort();
        } catch (...) {
            std::abort();
        }
    }
}

} // namespace vx::fuzz
