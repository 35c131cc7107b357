// The rows that INSERT, UPDATE and DELETE write: column lists, defaults, the table as the source of SET
// and WHERE, and RETURNING, the projection of changed rows computed before the commit.
#include "sql/write/TableWriter.h"

#include "sql/base/ValueConversion.h"
#include "sql/functions/Evaluator.h"
#include "sql/parse/QueryParser.h"
#include "sql/plan/QueryPlanner.h"
#include "sql/write/WritingEngine.h"

namespace vx::rk {

using detail::sqlError;

namespace {

// Calls that aggregate over rows, which a per-row projection cannot compute.
bool isAggregateCall(const ParsedExpr& node) {
    // Names are compared exactly with the parsed function name. They catch aggregate calls whose
    // node is still a plain Function, while the kind test below catches those already marked
    // Aggregate.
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
template <class Test> bool anyNode(const ParsedExpr& node, const Test& test) {
    if (test(node)) return true;
    for (const ParsedExpr& arg : node.args)
        if (anyNode(arg, test)) return true;
    // Each operand link may be null and is skipped then. The `window` member is not followed, so a
    // test that looks for window calls checks it on the node itself.
    for (const std::shared_ptr<ParsedExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && anyNode(**link, test)) return true;
    return false;
}

} // namespace

// Gives the zero-based position among the fields, not the place in a row: column 0 lies at row
// element 1, behind the row id. An unknown name ends in sqlError instead of a return value.
uint64_t TableWriter::columnIndex(const TableInfo& info, const cstr& name) {
    for (size_t p = 0; p < info.fields.size(); ++p)
        if (info.fields[p].name == name) return p;
    sqlError("unknown column '" + detail::echoText(name) + "' on table '" + detail::echoText(info.name) +
             "'");
}

// Positions follow the order of the names: for fields (a, b, c) the names (c, a) give {2, 0}, and
// an empty list gives {0, 1, 2}. A name listed twice gives its position twice.
std::vector<uint64_t> TableWriter::insertColumns(const std::vector<cstr>& names, const TableInfo& info) {
    std::vector<uint64_t> positions;
    for (const cstr& name : names)
        positions.push_back(columnIndex(info, name));
    if (!names.empty()) return positions;
    for (uint64_t p = 0; p < info.fields.size(); ++p)
        positions.push_back(p);
    return positions;
}

// Keeps references to the writer and the table info, so both must outlive this object. `bound_`
// starts with one empty slot per field, which value() fills on first use.
TableWriter::Defaults::Defaults(TableWriter& writer, const TableInfo& info)
    : writer_(writer), info_(info), bound_(info.fields.size()) {}

cvar TableWriter::Defaults::value(uint64_t position) {
    const FieldInfo& field = info_.fields[position];
    if (!field.hasDefault) return cvar();
    std::optional<ValueExpr>& expr = bound_[position];
    if (!expr) {
        detail::Parser parser(detail::tokenize(field.defaultSql), &writer_.engine_.schema);
        ValueExpr read =
            QueryPlanner::bindWithoutSources(QueryParser(writer_.engine_).parseExpression(parser));
        // The slot is filled after this check, so a default with trailing text throws here and
        // leaves nothing cached.
        parser.expectEnd();
        expr = std::move(read);
    }
    // The expression was bound without sources and reads no column, so an empty row is enough to
    // evaluate it.
    return toStorage(writer_.evaluator_.evaluate(*expr, Row()), field.type);
}

TableWriter::Row TableWriter::Defaults::row() {
    Row row;
    row.reserve(info_.fields.size() + 1);
    row.push_back(cvar(int64_t(0)));
    for (uint64_t p = 0; p < info_.fields.size(); ++p)
        row.push_back(value(p));
    return row;
}

SourceList TableWriter::tableSource(const TableInfo& info) {
    SourceList list;
    // Element 0 of a table row is its row id.
    list.columnCount = 1;
    JoinSource source;
    source.table = info.name;
    source.alias = info.name;
    source.info = info;
    planner_.addSource(list, std::move(source), {});
    return list;
}

TableWriter::Returning TableWriter::returning(const ChangeTree& tree, const TableInfo& info) {
    Returning result;
    if (!tree.hasReturning) return result;
    result.given = true;
    const SourceList list = tableSource(info);
    for (const SelectItem& item : tree.returning) {
        if (item.star) {
            if (!item.starTable.empty() && item.starTable != info.name)
                sqlError("unknown table: " + detail::echoText(item.starTable));
            for (const StarColumn& column : list.star) {
                result.outputs.push_back(column.expr);
                result.names.push_back(column.name);
            }
            continue;
        }
        // Both checks run on the parsed tree before the item is bound. The aggregate test comes
        // first, so a call that matches both reports the aggregate error.
        if (anyNode(item.expr, isAggregateCall)) sqlError("RETURNING does not support aggregate projections");
        if (anyNode(item.expr, [](const ParsedExpr& n) { return n.kind == ValueExpr::Window || n.window; }))
            sqlError("row projection does not support window functions");
        result.outputs.push_back(planner_.bindExpression(item.expr, list));
        result.names.push_back(item.name);
    }
    // One type per output, in the same order, so outputs, names and types share an index even
    // where a star added several columns at once.
    for (const ValueExpr& e : result.outputs)
        result.types.push_back(QueryPlanner::expressionType(e, list));
    return result;
}

std::vector<TableWriter::Row> TableWriter::returnedRows(const Returning& projection,
                                                        const std::vector<Row>& rows) {
    std::vector<Row> out;
    if (!projection.given) return out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        Row values;
        values.reserve(projection.outputs.size());
        for (const ValueExpr& e : projection.outputs)
            values.push_back(evaluator_.evaluate(e, row));
        out.push_back(std::move(values));
    }
    return out;
}

void TableWriter::emitReturning(const Returning& projection, std::vector<Row>& values) {
    for (Row& row : values)
        engine_.deliverRow(row, projection.names, projection.types);
}

void TableWriter::commitChange(const TableInfo& info, const TableChange& change, const Returning& projection,
                               const std::vector<Row>& changed) {
    // Computed before the table's write lock is taken, so subqueries read the tables as the statement
    // found them.
    std::vector<Row> values;
    try {
        values = returnedRows(projection, changed);
    } catch (...) {
        // A change that fails its UNIQUE checks reports that first.
        checkUnique(info, change);
        // Reached when checkUnique did not throw, and passes on the RETURNING error. Otherwise the
        // UNIQUE error has already replaced it. Either way the change was not applied.
        throw;
    }
    // The change is applied before any row is delivered, so one that fails delivers nothing. An
    // error during delivery comes too late to undo the commit.
    applyChange(info, change);
    emitReturning(projection, values);
}

std::shared_ptr<ValueExpr> TableWriter::whereClause(const ChangeTree& tree, const SourceList& source) {
    // Null stands for no condition, which matchingRows takes as accepting every row.
    if (!tree.where) return nullptr;
    return shareExpr(planner_.bindExpression(*tree.where, source));
}

// All rows are checked before the swap below, so a NOT NULL error comes before any RETURNING
// expression is evaluated and leaves `rows` untouched.
void TableWriter::executeInsert(const TableInfo& info, std::vector<Row>& rows, const Returning* projection) {
    for (const Row& row : rows)
        enforceNotNull(info, row);
    // The rows go into the change and come back afterwards, also when it fails.
    TableChange change;
    // `giveBack` must be declared after `change`: locals are destroyed in reverse order, so the
    // swap back still finds `change` alive, also while an exception unwinds.
    struct GiveBack {
        std::vector<Row>& rows;
        TableChange& change;
        ~GiveBack() { rows.swap(change.inserted); }
    } giveBack{rows, change};
    rows.swap(change.inserted);
    // `rows` is empty from here until the swap back, so the projection has to read
    // `change.inserted`. A projection whose `given` is false also delivers nothing.
    if (projection)
        commitChange(info, change, *projection, change.inserted);
    else
        applyChange(info, change);
}

} // namespace vx::rk
