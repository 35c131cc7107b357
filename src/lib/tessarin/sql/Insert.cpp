// INSERT, UPDATE and DELETE, each planned whole before it runs: the column list, one new row per VALUES
// tuple or one row of defaults, SET and WHERE, and RETURNING, the projection of changed rows.
#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;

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

std::vector<uint64_t> SQL::insertColumns(const std::vector<cstr>& names, const TableInfo& info) {
    std::vector<uint64_t> positions;
    for (const cstr& name : names)
        positions.push_back(columnIndex(info, name));
    if (!names.empty()) return positions;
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

SQL::Returning SQL::returning(const ChangeTree& tree, const TableInfo& info) {
    Returning result;
    if (!tree.hasReturning) return result;
    result.given = true;
    std::vector<SelectItem> items = tree.returning;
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

std::vector<SQL::Row> SQL::returnedRows(const Returning& projection, const std::vector<Row>& rows) {
    std::vector<Row> out;
    if (!projection.given) return out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        Row values;
        values.reserve(projection.outputs.size());
        for (const ValueExpr& e : projection.outputs)
            values.push_back(evaluate(e, row));
        out.push_back(std::move(values));
    }
    return out;
}

void SQL::emitReturning(const Returning& projection, std::vector<Row>& values) {
    for (Row& row : values)
        deliverRow(row, projection.names, projection.types);
}

void SQL::commitChange(const TableInfo& info, const TableChange& change, const Returning& projection,
                       const std::vector<Row>& changed) {
    // Computed before the table's write lock is taken, so subqueries read the tables as the statement
    // found them.
    std::vector<Row> values;
    try {
        values = returnedRows(projection, changed);
    } catch (...) {
        // A change that fails its UNIQUE checks reports that first.
        checkUnique(info, change);
        throw;
    }
    applyChange(info, change);
    emitReturning(projection, values);
}

std::shared_ptr<ValueExpr> SQL::whereClause(const ChangeTree& tree, const SourceList& source) {
    if (!tree.where) return nullptr;
    ValueExpr condition = *tree.where;
    bindExpression(condition, source);
    return shareExpr(std::move(condition));
}

void SQL::executeInsert(const TableInfo& info, std::vector<Row>& rows, const Returning* projection) {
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
    if (projection)
        commitChange(info, change, *projection, change.inserted);
    else
        applyChange(info, change);
}

bool SQL::changesData(const Parser& parser) {
    return parser.peekKeyword("insert") || parser.peekKeyword("update") || parser.peekKeyword("delete");
}

void SQL::insert(Parser& parser) {
    changeStatement(parser);
}

void SQL::update(Parser& parser) {
    changeStatement(parser);
}

void SQL::deleteRows(Parser& parser) {
    changeStatement(parser);
}

void SQL::changeStatement(Parser& parser) {
    // The dispatcher has read the first word; the planning reads it again. Planning that fails plans
    // again with each sub-select run as it is planned, which reports the failures in their order.
    --parser.position;
    QueryPlan plan;
    if (!planWithoutRuns(parser, plan)) plan = planChange(parser);
    plan.run(Row());
}

SQL::QueryPlan SQL::planChange(Parser& parser) {
    if (!batchReading && !changesData(parser)) throw RowsNeeded{};
    // Read whole before anything is bound: its syntax errors come first.
    return planChange(*QueryParser(*this).change(parser));
}

SQL::QueryPlan SQL::planChange(const ChangeTree& tree) {
    if (batchReading) return planBatchInsert(tree);
    // What a statement reads while it runs; planning reads no rows.
    struct Change {
        TableInfo info;
        SourceList source;
        std::vector<Row> rows;
        std::vector<std::pair<uint64_t, ValueExpr>> assignments;
        std::shared_ptr<ValueExpr> condition;
        Returning projection;
    };
    auto c = std::make_shared<Change>();
    QueryPlan plan;
    c->info = QueryPlanner::describeTable(schema.deref(), tree.table);
    if (tree.kind == ChangeTree::Insert) {
        const TableInfo& info = c->info;
        const std::vector<uint64_t> columns = insertColumns(tree.columns, info);
        if (tree.defaultValues) c->rows.push_back(defaultRow(info));
        for (const std::vector<ChangeTree::ValueItem>& items : tree.rows) {
            Row row = defaultRow(info);
            // A tuple read without knowing the table's width fails where its reading would have.
            for (size_t k = 0; k < items.size(); ++k) {
                if (k == columns.size()) sqlError("expected ')'");
                const uint64_t p = columns[k];
                if (items[k].kind == ChangeTree::ValueItem::Default)
                    row[p + 1] = info.fields[p].hasDefault ? evaluateDefault(info, p) : cvar();
                else
                    row[p + 1] = toStorage(items[k].literal, info.fields[p].type);
            }
            if (items.size() < columns.size()) sqlError("expected ','");
            c->rows.push_back(std::move(row));
        }
        c->projection = returning(tree, info);
        plan.run = [this, c](const Row&) {
            executeInsert(c->info, c->rows, &c->projection);
            return ResultSet();
        };
        return plan;
    }
    const bool isUpdate = tree.kind == ChangeTree::Update;
    c->source = tableSource(c->info);
    for (const ChangeTree::Assignment& assignment : tree.assignments) {
        const uint64_t p = columnIndex(c->info, assignment.column);
        ValueExpr value = assignment.value;
        bindExpression(value, c->source);
        c->assignments.emplace_back(p, std::move(value));
    }
    c->condition = whereClause(tree, c->source);
    c->projection = returning(tree, c->info);
    if (!isUpdate) {
        plan.run = [this, c](const Row&) {
            const std::vector<Row> rows = matchingRows(c->info, c->condition.get());
            TableChange change;
            for (const Row& row : rows)
                change.erased.push_back(uint64_t(row[0].deref().i_));
            commitChange(c->info, change, c->projection, rows);
            return ResultSet();
        };
        return plan;
    }
    plan.run = [this, c](const Row&) {
        const TableInfo& info = c->info;
        TableChange change;
        change.replaced = matchingRows(info, c->condition.get());
        std::vector<cvar> values(c->assignments.size());
        for (Row& row : change.replaced) {
            // Every expression sees the row as it was selected.
            for (size_t k = 0; k < c->assignments.size(); ++k)
                values[k] = toStorage(evaluate(c->assignments[k].second, row),
                                      info.fields[c->assignments[k].first].type);
            for (size_t k = 0; k < c->assignments.size(); ++k)
                row[c->assignments[k].first + 1] = std::move(values[k]);
            enforceNotNull(info, row);
        }
        commitChange(info, change, c->projection, change.replaced);
        return ResultSet();
    };
    return plan;
}

} // namespace vx::rk
