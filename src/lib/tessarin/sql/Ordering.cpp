// LIMIT and OFFSET over finished rows, and the ORDER BY of set-operation results.
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "sql/SQL.h"
#include "sql/base/Intervals.h"
#include "sql/base/ValueOrder.h"
#include "sql/parse/QueryParser.h"

namespace vx::rk {

using detail::Row;
using detail::sqlError;
using detail::Token;

void SQL::applyLimit(std::vector<Row>& rows, const RowLimit& limit) {
    if (limit.offset == 0 && !limit.hasLimit) return;
    std::vector<Row> kept;
    for (size_t i = size_t(limit.offset); i < rows.size(); ++i) {
        if (limit.hasLimit && kept.size() >= uint64_t(limit.limit)) break;
        kept.push_back(std::move(rows[i]));
    }
    rows = std::move(kept);
}

SQL::SetOrdering SQL::parseSetOrdering(const cstr& tail, const ResultSet& merged) {
    SetOrdering ordering;
    if (tail.empty()) return ordering;
    Parser parser(detail::tokenize(tail), &schema);
    if (parser.acceptKeyword(Keyword::Order)) {
        parser.expectKeyword(Keyword::By);
        ordering.items = setOrderItems(parser, merged);
    }
    ordering.rowLimit = detail::limitClause(parser);
    parser.expectEnd();
    return ordering;
}

std::vector<SQL::SetOrderItem> SQL::setOrderItems(Parser& parser, const ResultSet& merged) {
    std::vector<SetOrderItem> items;
    do {
        SetOrderItem item;
        item.column = setOrderColumn(parser, merged);
        if (parser.acceptKeyword(Keyword::Desc))
            item.descending = true;
        else
            parser.acceptKeyword(Keyword::Asc);
        detail::nullsClause(parser, item.nullsFirst, item.nullsGiven);
        items.push_back(item);
    } while (parser.acceptSymbol(","));
    return items;
}

uint64_t SQL::setOrderColumn(Parser& parser, const ResultSet& merged) {
    if (parser.current().kind == Token::Number) {
        const int64_t n = toInteger(parser.literal());
        if (n < 1 || uint64_t(n) > columnCount(merged))
            sqlError("set operation ORDER BY position is out of range");
        return uint64_t(n - 1);
    }
    cstr name = parser.identifier();
    if (parser.acceptSymbol(".")) name += "." + parser.identifier();
    return findSetColumn(merged.names, name);
}

} // namespace vx::rk
