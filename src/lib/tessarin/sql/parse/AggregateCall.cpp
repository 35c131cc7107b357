// Aggregate calls in expressions: count, min, max, sum and avg with DISTINCT, count(*), an ORDER BY
// inside the call (read and bound, never used) and FILTER (WHERE ...).
#include "sql/functions/Aggregates.h"
#include "sql/parse/QueryParser.h"

namespace vx::rk {

using detail::sqlError;

// Starts behind the opening parenthesis, which parseFunctionCall has taken. args[0] holds the
// aggregated value and any ORDER BY keys follow it; count(*) leaves args empty.
void QueryParser::parseAggregateCall(Parser& parser, ParsedExpr& call) {
    auto info = std::make_shared<AggregateCall>();
    info->kind = aggregateKind(call.function);
    call.kind = ParsedExpr::Aggregate;
    info->distinct = parser.acceptKeyword(Keyword::Distinct);
    // Only count takes the star; for another aggregate, as in sum(*), the "*" is handed to
    // parseExpression as an operand.
    if (info->kind == AggregateKind::Count && parser.acceptSymbol("*")) {
        if (info->distinct) sqlError("count(distinct *) is not supported");
        info->kind = AggregateKind::CountStar;
    } else {
        call.args.push_back(parseExpression(parser));
    }
    if (info->kind != AggregateKind::CountStar && parser.acceptKeyword(Keyword::Order)) {
        parser.expectKeyword(Keyword::By);
        do {
            call.args.push_back(parseExpression(parser));
            // The direction and the NULLS choice are consumed so that the parser reaches the next
            // comma or the closing parenthesis; their values are dropped.
            if (!parser.acceptKeyword(Keyword::Desc)) parser.acceptKeyword(Keyword::Asc);
            bool nullsFirst = false, nullsGiven = false;
            nullsClause(parser, nullsFirst, nullsGiven);
        } while (parser.acceptSymbol(","));
    }
    parser.expectSymbol(")");
    // FILTER counts as a clause only with "(" behind it; otherwise the word stays unread for the
    // caller.
    if (parser.peekKeyword(Keyword::Filter) && detail::isSymbol(parser.peek(), "(")) {
        parser.advance();
        parser.expectSymbol("(");
        parser.expectKeyword(Keyword::Where);
        call.right = shareExpr(parseExpression(parser));
        parser.expectSymbol(")");
        info->hasFilter = true;
    }
    call.aggregate = std::move(info);
}

} // namespace vx::rk
