// SQL type names as the parser reads them.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "sql/SQL.h"
#include "sql/base/ValueConversion.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

// Joins the multi-word spellings into one name and drops a parenthesised modifier, so `character
// varying(20)` gives "character varying"; `character`, `double` or `timestamp` without its
// follow-up word stays as read.
cstr SQL::typeName(Parser& parser) {
    cstr name = parser.identifier();
    if (name == "character" && parser.acceptKeyword(Keyword::Varying)) {
        name = "character varying";
    } else if (name == "double" && parser.acceptKeyword(Keyword::Precision)) {
        name = "double precision";
    } else if (name == "timestamp" &&
               (parser.peekKeyword(Keyword::With) || parser.peekKeyword(Keyword::Without))) {
        // The peek has settled that one of the two words is here, so a refused WITH means WITHOUT,
        // which a bare advance consumes.
        name += parser.acceptKeyword(Keyword::With) ? " with" : (parser.advance(), " without");
        parser.expectKeyword(Keyword::Time);
        parser.expectKeyword(Keyword::Zone);
        name += " time zone";
    }
    if (parser.peekSymbol("(")) {
        // The opening parenthesis raises depth to 1 in the first pass, so `(10, (2))` runs 1, 2,
        // 1, 0.
        int64_t depth = 0;
        do {
            const Token& t = parser.current();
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

} // namespace vx::rk
