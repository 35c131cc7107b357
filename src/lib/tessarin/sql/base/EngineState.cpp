// The reads of the engine's state that every stage shares: type names, the first word of a change,
// aggregate calls in expressions, the types of a result's columns and the columns of set operations.
#include "sql/base/EngineState.h"

#include <memory>

#include "sql/base/Keywords.h"
#include "sql/base/ValueConversion.h"

namespace vx::rk {

using detail::Parser;
using detail::sqlError;
using detail::Token;

// Works on what the caller passes in, a parser, an expression tree, a result or a list of names,
// and touches none of the engine's members. typeName consumes tokens and joins the words of a type
// into one name, dropping a modifier such as (10, 2), while changesData only peeks. completeTypes
// edits its result in place.
cstr EngineState::typeName(Parser& parser) {
    cstr name = parser.identifier();
    if (name == "character" && parser.acceptKeyword(Keyword::Varying)) {
        name = "character varying";
    } else if (name == "double" && parser.acceptKeyword(Keyword::Precision)) {
        name = "double precision";
    } else if (name == "timestamp" &&
               (parser.peekKeyword(Keyword::With) || parser.peekKeyword(Keyword::Without))) {
        // The peek above proved one of the two words, so when With is not accepted the current
        // token is Without and can be skipped untested.
        name += parser.acceptKeyword(Keyword::With) ? " with" : (parser.advance(), " without");
        parser.expectKeyword(Keyword::Time);
        parser.expectKeyword(Keyword::Zone);
        name += " time zone";
    }
    if (parser.peekSymbol("(")) {
        int64_t depth = 0;
        do {
            const Token& t = parser.current();
            // Without this test an unclosed bracket would keep the loop running at the end of the
            // input.
            if (t.kind == Token::End) sqlError("unterminated type modifier");
            if (detail::isSymbol(t, "("))
                ++depth;
            else if (detail::isSymbol(t, ")"))
                --depth;
            parser.advance();
        } while (depth > 0);
    }
    return name;
}

bool EngineState::changesData(const Parser& parser) {
    return parser.peekKeyword(Keyword::Insert) || parser.peekKeyword(Keyword::Update) ||
           parser.peekKeyword(Keyword::Delete);
}

bool EngineState::containsAggregate(const ParsedExpr& node) {
    if (node.kind == ValueExpr::Aggregate) return true;
    for (const ParsedExpr& arg : node.args)
        if (containsAggregate(arg)) return true;
    // These links may be null, unlike the arguments, which are held by value.
    for (const std::shared_ptr<ParsedExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && containsAggregate(**link)) return true;
    return false;
}

void EngineState::completeTypes(detail::ResultSet& result) {
    while (result.types.size() < result.names.size())
        result.types.emplace_back("var");
    for (size_t i = 0; i < result.types.size(); ++i) {
        if (result.types[i] != "var") continue;
        for (const detail::Row& row : result.rows) {
            // Short rows and nulls settle nothing; a column with no other values stays "var".
            if (i >= row.size() || oneLevel(row[i]).tag() == cvar::Null) continue;
            result.types[i] = valueTypeName(row[i]);
            break;
        }
    }
}

uint64_t EngineState::findSetColumn(const std::vector<cstr>& names, const cstr& name) {
    uint64_t found = UINT64_MAX;
    for (uint64_t i = 0; i < names.size(); ++i) {
        if (names[i] != name) continue;
        // The loop runs on after a match to catch duplicates: in a, b, a the name b gives 1, but a
        // fails.
        if (found != UINT64_MAX) sqlError("ambiguous set operation ORDER BY field: " + name);
        found = i;
    }
    if (found == UINT64_MAX) sqlError("unknown set operation ORDER BY field: " + name);
    return found;
}

} // namespace vx::rk
