// The node of every SQL value expression: built by the expression parser, bound by copy, evaluated by
// the engine for one row at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

// Bound subquery records and window calls of the binding layer; expressions only hold them.
struct JoinSubquery;
struct JoinRowSubquery;
struct JoinScalarSubquery;
struct WindowSpec;
struct AggregateCall;
struct QueryBody;

struct ValueExpr {
    enum Kind : uint32_t {
        Literal = 0,
        Column = 1,
        Function = 2,
        Cast = 3,
        Case = 4,
        ScalarSubquery = 5,
        Exists = 6,
        RowIn = 7,
        Window = 8,
        Compare = 9,
        Between = 10,
        In = 11,
        Like = 12,
        And = 13,
        Or = 14,
        Not = 15,
        IsNull = 16,
        IsNotNull = 17,
        Negate = 18,
        Add = 19,
        Subtract = 20,
        Multiply = 21,
        Divide = 22,
        // An aggregate call: args[0] is its argument (none for count(*)), then the expressions of its
        // ORDER BY; `right` is its FILTER condition.
        Aggregate = 23,
    };
    enum class Op : int32_t {
        Eq = 0,
        Ne = 1,
        Lt = 2,
        Le = 3,
        Gt = 4,
        Ge = 5,
        IsDistinctFrom = 6,
        IsNotDistinctFrom = 7,
        // x IS TRUE and x IS FALSE: never null, a stored Boolean (0 or 1) counts as its truth value.
        IsTrue = 8,
        IsFalse = 9,
        In = 14,
        NotIn = 15,
        Between = 16,
        NotBetween = 17,
        Like = 18,
        NotLike = 19,
        ILike = 20,
        NotILike = 21,
        SimilarTo = 22,
        NotSimilarTo = 23,
    };
    enum class Quantifier : int32_t { None = 0, Any = 1, All = 2 };

    // ---- as the parser reads it ----
    Kind kind = Literal;
    cvar value;
    cstr table;
    cstr column;
    cstr function;
    cstr castType;
    // The subquery of a scalar, EXISTS, IN, quantified or row-value node, parsed with its statement.
    std::shared_ptr<const QueryBody> query;
    int32_t windowFunction = 0;
    // Its OVER specification; the binder gives the bound node one of its own.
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
