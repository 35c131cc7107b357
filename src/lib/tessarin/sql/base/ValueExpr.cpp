// Parsed and bound expression nodes: their moves and shared nodes.
#include "sql/base/ValueExpr.h"

#include <utility>

namespace vx::rk {

ParsedExpr::ParsedExpr(ParsedExpr&& other) noexcept
    : kind(other.kind), value(std::move(other.value)), table(std::move(other.table)),
      column(std::move(other.column)), function(std::move(other.function)),
      castType(std::move(other.castType)), query(std::move(other.query)),
      windowFunction(other.windowFunction), window(std::move(other.window)), op(other.op),
      quantifier(other.quantifier), parameter(other.parameter), args(std::move(other.args)),
      left(std::move(other.left)), right(std::move(other.right)), escape(std::move(other.escape)),
      aggregate(std::move(other.aggregate)) {
    other.table.clear();
    other.column.clear();
    other.function.clear();
    other.castType.clear();
    other.args.clear();
}

ParsedExpr& ParsedExpr::operator=(ParsedExpr&& other) noexcept {
    if (this == &other) return *this;
    ParsedExpr taken(std::move(other));
    kind = taken.kind;
    value = std::move(taken.value);
    table = std::move(taken.table);
    column = std::move(taken.column);
    function = std::move(taken.function);
    castType = std::move(taken.castType);
    query = std::move(taken.query);
    windowFunction = taken.windowFunction;
    window = std::move(taken.window);
    op = taken.op;
    quantifier = taken.quantifier;
    parameter = taken.parameter;
    args = std::move(taken.args);
    left = std::move(taken.left);
    right = std::move(taken.right);
    escape = std::move(taken.escape);
    aggregate = std::move(taken.aggregate);
    return *this;
}

std::shared_ptr<ParsedExpr> shareExpr(ParsedExpr&& node) {
    return std::make_shared<ParsedExpr>(std::move(node));
}

ValueExpr::ValueExpr(ValueExpr&& other) noexcept
    : kind(other.kind), value(std::move(other.value)), table(std::move(other.table)),
      column(std::move(other.column)), function(std::move(other.function)),
      castType(std::move(other.castType)), windowFunction(other.windowFunction),
      window(std::move(other.window)), op(other.op), quantifier(other.quantifier), parameter(other.parameter),
      args(std::move(other.args)), left(std::move(other.left)), right(std::move(other.right)),
      escape(std::move(other.escape)), aggregate(std::move(other.aggregate)), columnIndex(other.columnIndex),
      subquery(std::move(other.subquery)), rowSubquery(std::move(other.rowSubquery)),
      scalarSubquery(std::move(other.scalarSubquery)), rowTypes(std::move(other.rowTypes)) {
    other.table.clear();
    other.column.clear();
    other.function.clear();
    other.castType.clear();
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
