// Expression nodes: their moves and shared nodes.
#include "sql/base/ValueExpr.h"

#include <utility>

namespace vx::rk {

ValueExpr::ValueExpr(ValueExpr&& other) noexcept
    : kind(other.kind), value(std::move(other.value)), table(std::move(other.table)),
      column(std::move(other.column)), function(std::move(other.function)),
      castType(std::move(other.castType)), scalarSql(std::move(other.scalarSql)),
      subquerySql(std::move(other.subquerySql)), queryTokens(std::move(other.queryTokens)),
      queryTree(std::move(other.queryTree)), subquery(std::move(other.subquery)),
      rowSubquery(std::move(other.rowSubquery)), scalarSubquery(std::move(other.scalarSubquery)),
      windowFunction(other.windowFunction), window(std::move(other.window)), op(other.op),
      quantifier(other.quantifier), columnIndex(other.columnIndex), parameter(other.parameter),
      args(std::move(other.args)), left(std::move(other.left)), right(std::move(other.right)),
      escape(std::move(other.escape)), rowTypes(std::move(other.rowTypes)),
      aggregate(std::move(other.aggregate)) {
    other.table.clear();
    other.column.clear();
    other.function.clear();
    other.castType.clear();
    other.scalarSql.clear();
    other.subquerySql.clear();
    other.args.clear();
    other.rowTypes.clear();
}

ValueExpr& ValueExpr::operator=(ValueExpr&& other) noexcept {
    if (this == &other) return *this;
    ValueExpr taken(std::move(other));
    kind = taken.kind;
    value = std::move(taken.value);
    table = std::move(taken.table);
    column = std::move(taken.column);
    function = std::move(taken.function);
    castType = std::move(taken.castType);
    scalarSql = std::move(taken.scalarSql);
    subquerySql = std::move(taken.subquerySql);
    queryTokens = std::move(taken.queryTokens);
    queryTree = std::move(taken.queryTree);
    subquery = std::move(taken.subquery);
    rowSubquery = std::move(taken.rowSubquery);
    scalarSubquery = std::move(taken.scalarSubquery);
    windowFunction = taken.windowFunction;
    window = std::move(taken.window);
    op = taken.op;
    quantifier = taken.quantifier;
    columnIndex = taken.columnIndex;
    parameter = taken.parameter;
    args = std::move(taken.args);
    left = std::move(taken.left);
    right = std::move(taken.right);
    escape = std::move(taken.escape);
    rowTypes = std::move(taken.rowTypes);
    aggregate = std::move(taken.aggregate);
    return *this;
}

std::shared_ptr<ValueExpr> shareExpr(ValueExpr&& node) {
    return std::make_shared<ValueExpr>(std::move(node));
}

} // namespace vx::rk
