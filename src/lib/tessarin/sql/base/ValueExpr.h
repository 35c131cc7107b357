// The node of a bound SQL value expression: built by the binder from the parsed node, evaluated by the
// engine for one row at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sql/base/ParsedExpr.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

// Bound subquery records and window calls of the binding layer; expressions only hold them.
struct JoinSubquery;
struct JoinRowSubquery;
struct JoinScalarSubquery;
struct WindowSpec;
struct AggregateCall;

struct ValueExpr : ExprCodes {
    // ---- from the parsed node ----
    Kind kind = Literal;
    cvar value;
    cstr table;
    cstr column;
    cstr function;
    cstr castType;
    int32_t windowFunction = 0;
    // Its OVER specification, bound.
    std::shared_ptr<WindowSpec> window;
    Op op = Op::Eq;
    Quantifier quantifier = Quantifier::None;
    // A literal read from bound parameter `parameter` (0-based): its value comes from the statement's
    // bound values when it runs; -1 for other nodes.
    int32_t parameter = -1;
    std::vector<ValueExpr> args;
    std::shared_ptr<ValueExpr> left;
    std::shared_ptr<ValueExpr> right;
    std::shared_ptr<ValueExpr> escape;
    std::shared_ptr<const AggregateCall> aggregate;

    // ---- set by the binder ----
    // A column's place in the joined row; -1 while unbound.
    int64_t columnIndex = -1;
    // The planned subquery of the node, by its form.
    std::shared_ptr<JoinSubquery> subquery;
    std::shared_ptr<JoinRowSubquery> rowSubquery;
    std::shared_ptr<JoinScalarSubquery> scalarSubquery;
    // The storage types of a row value compared with a subquery.
    std::vector<cstr> rowTypes;

    ValueExpr() = default;
    explicit ValueExpr(Kind k) : kind(k) {}
    // A copy is deep in its own fields and args and shares the nodes and records behind its links.
    ValueExpr(const ValueExpr& other) = default;
    ValueExpr& operator=(const ValueExpr& other) = default;
    // A move takes every field over; the source keeps its kind and numbers, the rest is emptied.
    ValueExpr(ValueExpr&& other) noexcept;
    ValueExpr& operator=(ValueExpr&& other) noexcept;
    ~ValueExpr() = default;
};

// A shared node made by moving the tree in.
std::shared_ptr<ValueExpr> shareExpr(ValueExpr&& node);

} // namespace vx::rk
