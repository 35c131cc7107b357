// Subqueries inside expressions bound against the enclosing level's sources: planned as nested levels,
// their column counts checked, and kept by the outer values they read (once per statement when none).
#include <string>

#include "sql/plan/PlanningEngine.h"
#include "sql/plan/QueryPlanner.h"

namespace vx::rk {

using detail::sqlError;

namespace {

// Whether the parsed expression reads no row: no column, subquery, aggregate or window in it.
bool readsNoRow(const ParsedExpr& node) {
    if (node.query || node.kind == ValueExpr::Column || node.kind == ValueExpr::Window ||
        node.kind == ValueExpr::Aggregate)
        return false;
    for (const ParsedExpr& arg : node.args)
        if (!readsNoRow(arg)) return false;
    for (const std::shared_ptr<ParsedExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && !readsNoRow(**link)) return false;
    return true;
}

// The one set term of a body of one statement without WITH or a tail of its own; null for any other.
const SetTermTree* onlyTerm(const QueryBody& body) {
    if (body.with || body.statements.size() != 1) return nullptr;
    const QueryTree& tree = *body.statements.front();
    if (tree.hasWith || tree.hasTail || tree.terms.size() != 1 || tree.terms.front().size() != 1)
        return nullptr;
    return &tree.terms.front().front().term;
}

// The rows of a body that is one VALUES list and nothing else; null for any other.
const std::vector<std::vector<ParsedExpr>>* valuesRows(const QueryBody& body) {
    const SetTermTree* term = onlyTerm(body);
    return term && term->kind == SetTermTree::Values && !term->values.empty() ? &term->values : nullptr;
}

// The rows of a VALUES list whose every item of one column a subquery gives as its value, `SELECT x FROM
// (VALUES ...) AS v (x)` with nothing that leaves a row out, and that column; null for any other.
const std::vector<std::vector<ParsedExpr>>* valuesColumn(const QueryBody& query, size_t& column) {
    const SetTermTree* term = onlyTerm(query);
    if (!term || term->kind != SetTermTree::Select) return nullptr;
    const SelectTree& select = *term->select;
    if (select.distinct || !select.distinctOn.empty() || select.where || select.groups ||
        select.limit.hasLimit || select.limit.offset != 0 || select.from.size() != 1 ||
        select.items.size() != 1)
        return nullptr;
    const FromTree& from = select.from.front();
    const auto* rows = (from.kind == FromTree::Values || from.kind == FromTree::Derived) && from.body
                           ? valuesRows(*from.body)
                           : nullptr;
    if (!rows) return nullptr;
    const SelectItem& item = select.items.front();
    const size_t width = rows->front().size();
    column = 0;
    if (item.star) return width == 1 ? rows : nullptr;
    const ParsedExpr& named = item.expr;
    if (named.kind != ValueExpr::Column || (!named.table.empty() && named.table != from.alias))
        return nullptr;
    for (; column < width; ++column) {
        const bool aliased = column < from.columnAliases.size();
        if (named.column ==
            (aliased ? from.columnAliases[column] : cstr("column" + std::to_string(column + 1))))
            return rows;
    }
    return nullptr;
}

} // namespace

QueryPlan QueryPlanner::bindSubquery(const QueryBody& query, const SourceList& list, bool* keysOnly) {
    QueryPlan plan = planNested(query, &list);
    // Whether the planned level's index alone answers EXISTS (a kept plan answers from its cache too).
    if (keysOnly) *keysOnly = bool(plan.exists);
    if (!engine.cacheSubqueries || !plan.correlation) return plan;
    if (plan.correlation->empty()) noteAccess("subquery: run once");
    return engine.cachedSubqueryPlan(std::move(plan));
}

void QueryPlanner::bindSubqueries(ValueExpr& bound, const ParsedExpr& node, const SourceList& list,
                                  const Grouping* grouping) {
    // A row or value compared with a list of values holds no subquery.
    if (!node.query) return;
    switch (node.kind) {
    case ValueExpr::ScalarSubquery: {
        QueryPlan plan = bindSubquery(*node.query, list);
        if (plan.names.size() != 1) sqlError("scalar subquery must select exactly one column");
        bound.scalarSubquery =
            std::make_shared<JoinScalarSubquery>(JoinScalarSubquery{std::move(plan), "var"});
        return;
    }
    case ValueExpr::Exists: {
        bool keysOnly = false;
        bound.subquery = std::make_shared<JoinSubquery>(
            JoinSubquery{bindSubquery(*node.query, list, &keysOnly), "var", {}});
        if (keysOnly) noteAccess("EXISTS: index keys only");
        return;
    }
    case ValueExpr::RowIn: {
        // The types of the left row's items as this run gives them; the planned ones are recorded with
        // the node's conversions.
        std::vector<std::shared_ptr<const StatementRows>> typeRows;
        std::vector<size_t> typeColumns;
        for (const ValueExpr& arg : bound.args) {
            typeColumns.push_back(0);
            typeRows.push_back(typeSource(arg, list, typeColumns.back()));
        }
        QueryPlan plan = bindSubquery(*node.query, list);
        if (plan.names.size() != bound.args.size())
            sqlError("row-value subquery column count does not match row");
        bound.rowSubquery = std::make_shared<JoinRowSubquery>(
            JoinRowSubquery{std::move(plan), std::move(typeRows), std::move(typeColumns)});
        return;
    }
    case ValueExpr::Compare:
    case ValueExpr::In:
    case ValueExpr::Like: {
        if (!node.left) sqlError("subquery predicate is missing left expression");
        QueryPlan plan = bindSubquery(*node.query, list);
        if (plan.names.size() != 1) sqlError("subquery must select exactly one column");
        const bool like = node.kind == ValueExpr::Like;
        // Values compared with a plain column take its type.
        const OperandConversion conversion =
            !like && bound.left->kind == ValueExpr::Column
                ? OperandConversion::to(operandType(*bound.left, list, grouping))
                : OperandConversion();
        bound.subquery = std::make_shared<JoinSubquery>(
            JoinSubquery{std::move(plan), like ? cstr("str") : cstr("var"), conversion});
        // The values written in a VALUES list that the subquery gives convert as the items of an IN list.
        size_t column = 0;
        if (const auto* rows = valuesColumn(*node.query, column))
            for (const std::vector<ParsedExpr>& row : *rows)
                if (column < row.size() && readsNoRow(row[column]))
                    noteFixedOperand(bindWithoutSources(row[column]), conversion);
        return;
    }
    default: return;
    }
}

} // namespace vx::rk
