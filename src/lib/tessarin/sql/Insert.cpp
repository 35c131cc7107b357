// INSERT: the column list, one new row per VALUES tuple or one row of defaults, and RETURNING, the
// projection of changed rows that UPDATE and DELETE share.
#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace {

// Calls that aggregate over rows, which a per-row projection cannot compute.
bool isAggregateCall(const ValueExpr& node) {
    static const char* const names[] = {"count",      "sum",        "avg",        "min",      "max",
                                        "string_agg", "array_agg",  "bool_and",   "bool_or",  "every",
                                        "json_agg",   "jsonb_agg",  "stddev",     "variance", "var_pop",
                                        "var_samp",   "stddev_pop", "stddev_samp"};
    if (node.kind == ValueExpr::Aggregate) return true;
    if (node.kind != ValueExpr::Function) return false;
    for (const char* name : names)
        if (node.function == name) return true;
    return false;
}

// Finds the first node that satisfies `test` in an expression tree.
template <class Test> bool anyNode(const ValueExpr& node, const Test& test) {
    if (test(node)) return true;
    for (const ValueExpr& arg : node.args)
        if (anyNode(arg, test)) return true;
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && anyNode(**link, test)) return true;
    return false;
}

} // namespace

uint64_t SQL::columnIndex(const TableInfo& info, const cstr& name) {
    for (size_t p = 0; p < info.fields.size(); ++p)
        if (info.fields[p].name == name) return p;
    sqlError("unknown column '" + detail::echoText(name) + "' on table '" + detail::echoText(info.name) +
             "'");
}

std::vector<uint64_t> SQL::insertColumns(Parser& parser, const TableInfo& info) {
    std::vector<uint64_t> positions;
    if (parser.acceptSymbol("(")) {
        do
            positions.push_back(columnIndex(info, parser.identifier()));
        while (parser.acceptSymbol(","));
        parser.expectSymbol(")");
        return positions;
    }
    for (uint64_t p = 0; p < info.fields.size(); ++p)
        positions.push_back(p);
    return positions;
}

cvar SQL::evaluateDefault(const TableInfo& info, uint64_t position) {
    const FieldInfo& field = info.fields[position];
    Parser parser(detail::tokenize(field.defaultSql), &schema);
    const ValueExpr expr = parseExpression(parser);
    parser.expectEnd();
    return toStorage(evaluate(expr, Row()), field.type);
}

SQL::Row SQL::defaultRow(const TableInfo& info) {
    Row row;
    row.reserve(info.fields.size() + 1);
    row.push_back(cvar(int64_t(0)));
    for (uint64_t p = 0; p < info.fields.size(); ++p)
        row.push_back(info.fields[p].hasDefault ? evaluateDefault(info, p) : cvar());
    return row;
}

SQL::SourceList SQL::tableSource(const TableInfo& info) {
    SourceList list;
    // Element 0 of a table row is its row id.
    list.columnCount = 1;
    JoinSource source;
    source.table = info.name;
    source.alias = info.name;
    source.info = info;
    addSource(list, std::move(source), {});
    return list;
}

SQL::Returning SQL::returning(Parser& parser, const TableInfo& info) {
    Returning result;
    if (!parser.acceptKeyword("returning")) return result;
    result.given = true;
    bool distinct = false;
    std::vector<SelectItem> items = parseSelectList(parser, distinct);
    const SourceList list = tableSource(info);
    for (SelectItem& item : items) {
        if (item.star) {
            if (!item.starTable.empty() && item.starTable != info.name)
                sqlError("unknown table: " + detail::echoText(item.starTable));
            for (const StarColumn& column : list.star) {
                result.outputs.push_back(column.expr);
                result.names.push_back(column.name);
            }
            continue;
        }
        if (anyNode(item.expr, isAggregateCall)) sqlError("RETURNING does not support aggregate projections");
        if (anyNode(item.expr, [](const ValueExpr& n) { return n.kind == ValueExpr::Window || n.window; }))
            sqlError("row projection does not support window functions");
        bindExpression(item.expr, list);
        result.outputs.push_back(std::move(item.expr));
        result.names.push_back(item.name);
    }
    for (const ValueExpr& e : result.outputs)
        result.types.push_back(expressionType(e, list));
    return result;
}

void SQL::emitReturning(const Returning& projection, const std::vector<Row>& rows) {
    if (!projection.given) return;
    for (const Row& row : rows) {
        Row values;
        values.reserve(projection.outputs.size());
        for (const ValueExpr& e : projection.outputs)
            values.push_back(evaluate(e, row));
        deliverRow(values, projection.names, projection.types);
    }
}

std::shared_ptr<ValueExpr> SQL::whereClause(Parser& parser, const SourceList& source) {
    if (!parser.acceptKeyword("where")) return nullptr;
    ValueExpr condition = parseExpression(parser);
    bindExpression(condition, source);
    return shareExpr(std::move(condition));
}

void SQL::executeInsert(const TableInfo& info, std::vector<Row>& rows) {
    for (const Row& row : rows)
        enforceNotNull(info, row);
    // The rows go into the change and come back afterwards, also when it fails.
    TableChange change;
    struct GiveBack {
        std::vector<Row>& rows;
        TableChange& change;
        ~GiveBack() { rows.swap(change.inserted); }
    } giveBack{rows, change};
    rows.swap(change.inserted);
    applyChange(info, change);
}

void SQL::insert(Parser& parser) {
    parser.expectKeyword("into");
    const TableInfo info = tableInfo(parser, parser.identifier());
    const std::vector<uint64_t> columns = insertColumns(parser, info);
    std::vector<Row> rows;
    if (parser.acceptKeyword("default")) {
        parser.expectKeyword("values");
        rows.push_back(defaultRow(info));
    } else {
        parser.expectKeyword("values");
        do {
            parser.expectSymbol("(");
            Row row = defaultRow(info);
            for (size_t k = 0; k < columns.size(); ++k) {
                if (k) parser.expectSymbol(",");
                const uint64_t p = columns[k];
                if (parser.acceptKeyword("default"))
                    row[p + 1] = info.fields[p].hasDefault ? evaluateDefault(info, p) : cvar();
                else
                    row[p + 1] = toStorage(parser.literal(), info.fields[p].type);
            }
            parser.expectSymbol(")");
            rows.push_back(std::move(row));
        } while (parser.acceptSymbol(","));
    }
    const Returning projection = returning(parser, info);
    parser.expectEnd();
    executeInsert(info, rows);
    emitReturning(projection, rows);
}

void SQL::update(Parser& parser) {
    const TableInfo info = tableInfo(parser, parser.identifier());
    const SourceList source = tableSource(info);
    parser.expectKeyword("set");
    std::vector<std::pair<uint64_t, ValueExpr>> assignments;
    do {
        const uint64_t p = columnIndex(info, parser.identifier());
        parser.expectSymbol("=");
        ValueExpr value = parseExpression(parser);
        bindExpression(value, source);
        assignments.emplace_back(p, std::move(value));
    } while (parser.acceptSymbol(","));
    const std::shared_ptr<ValueExpr> condition = whereClause(parser, source);
    const Returning projection = returning(parser, info);
    parser.expectEnd();

    TableChange change;
    change.replaced = matchingRows(info, condition.get());
    std::vector<cvar> values(assignments.size());
    for (Row& row : change.replaced) {
        // Every expression sees the row as it was selected.
        for (size_t k = 0; k < assignments.size(); ++k)
            values[k] =
                toStorage(evaluate(assignments[k].second, row), info.fields[assignments[k].first].type);
        for (size_t k = 0; k < assignments.size(); ++k)
            row[assignments[k].first + 1] = std::move(values[k]);
        enforceNotNull(info, row);
    }
    applyChange(info, change);
    emitReturning(projection, change.replaced);
}

void SQL::deleteRows(Parser& parser) {
    parser.expectKeyword("from");
    const TableInfo info = tableInfo(parser, parser.identifier());
    const SourceList source = tableSource(info);
    const std::shared_ptr<ValueExpr> condition = whereClause(parser, source);
    const Returning projection = returning(parser, info);
    parser.expectEnd();

    const std::vector<Row> rows = matchingRows(info, condition.get());
    TableChange change;
    for (const Row& row : rows)
        change.erased.push_back(uint64_t(row[0].deref().i_));
    applyChange(info, change);
    emitReturning(projection, rows);
}

} // namespace vx::rk
