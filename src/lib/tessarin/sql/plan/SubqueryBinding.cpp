// Subqueries inside expressions bound against the enclosing level's sources: planned as nested levels,
// their column counts checked, and kept by the outer values they read (once per statement when none).
#include "sql/plan/PlanningEngine.h"
#include "sql/plan/QueryPlanner.h"

namespace vx::rk {

using detail::sqlError;

QueryPlan QueryPlanner::bindSubquery(const QueryBody& query, const SourceList& list, bool* keysOnly) {
    QueryPlan plan = planNested(query, &list);
    // Whether the planned level's index alone answers EXISTS (a kept plan answers from its cache too).
    if (keysOnly) *keysOnly = bool(plan.exists);
    if (!engine.cacheSubqueries || !plan.correlation) return plan;
    if (plan.correlation->empty()) noteAccess("subquery: run once");
    return engine.cachedSubqueryPlan(std::move(plan));
}

void QueryPlanner::bindSubqueries(ValueExpr& bound, const ParsedExpr& node, const SourceList& list) {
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
        bound.rowTypes.clear();
        std::vector<std::shared_ptr<const StatementRows>> typeRows;
        std::vector<size_t> typeColumns;
        for (const ValueExpr& arg : bound.args) {
            bound.rowTypes.push_back(expressionType(arg, list));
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
        const OperandConversion conversion = !like && bound.left->kind == ValueExpr::Column
                                                 ? OperandConversion::to(expressionType(*bound.left, list))
                                                 : OperandConversion();
        bound.subquery = std::make_shared<JoinSubquery>(
            JoinSubquery{std::move(plan), like ? cstr("str") : cstr("var"), conversion});
        return;
    }
    default: return;
    }
}

} // namespace vx::rk
