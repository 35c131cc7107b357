// SELECT without FROM: the select list evaluated once, without a row. Queries over tables are refused
// until their execution exists.
#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace {

// Words that end a select item, so that a bare word after an expression is an alias only otherwise.
bool endsSelectItem(const Token& t) {
    static const char* const words[] = {"from",  "where",     "group",  "having", "order", "limit", "offset",
                                        "union", "intersect", "except", "window", "into",  "fetch"};
    if (t.kind != Token::Word || t.quoted) return false;
    for (const char* w : words)
        if (t.text == w) return true;
    return false;
}

} // namespace

std::vector<SQL::SelectItem> SQL::parseSelectList(Parser& parser) {
    if (parser.acceptKeyword("distinct") || parser.acceptKeyword("all"))
        if (parser.peekKeyword("on")) sqlError("DISTINCT ON is not supported yet");
    std::vector<SelectItem> items;
    if (parser.peekSymbol("*")) {
        parser.advance();
        if (!parser.peekKeyword("from")) sqlError("SELECT * requires FROM");
        return items;
    }
    do {
        SelectItem item;
        item.expr = parseExpression(parser);
        if (parser.acceptKeyword("as")) {
            item.name = parser.identifier();
        } else if (parser.current().kind == Token::Word && !endsSelectItem(parser.current())) {
            item.name = parser.identifier();
        } else if (item.expr.kind == ValueExpr::Column) {
            item.name = item.expr.column;
        } else if (item.expr.kind == ValueExpr::Function) {
            item.name = item.expr.function;
        } else {
            item.name = "?column?";
        }
        items.push_back(std::move(item));
    } while (parser.acceptSymbol(","));
    return items;
}

void SQL::select(Parser& parser) {
    std::vector<SelectItem> items = parseSelectList(parser);
    if (parser.peekKeyword("from")) sqlError("SELECT over tables is not supported yet");
    selectWithoutFrom(parser, items);
}

void SQL::selectWithoutFrom(Parser& parser, std::vector<SelectItem>& items) {
    // One row: ORDER BY is read and checked but changes nothing.
    if (parser.acceptKeyword("order")) {
        parser.expectKeyword("by");
        do {
            parseExpression(parser);
            if (!parser.acceptKeyword("desc")) parser.acceptKeyword("asc");
            bool nullsFirst = false, nullsGiven = false;
            nullsClause(parser, nullsFirst, nullsGiven);
        } while (parser.acceptSymbol(","));
    }
    const RowLimit limit = limitClause(parser);
    parser.expectEnd();
    std::vector<cstr> names;
    std::vector<cstr> types;
    Row values;
    const Row empty;
    for (SelectItem& item : items) {
        values.push_back(evaluate(item.expr, empty));
        names.push_back(item.name);
        types.push_back(valueTypeName(values.back()));
    }
    std::vector<Row> rows;
    rows.push_back(std::move(values));
    applyLimit(rows, limit);
    if (collector) {
        if (collector->names.empty()) collector->names = names;
        if (collector->types.empty()) collector->types = types;
    }
    for (Row& row : rows)
        deliverRow(row, names, types);
}

} // namespace vx::rk
