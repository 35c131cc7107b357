// The node of a bound SQL value expression: built by the binder from the parsed node, evaluated by the
// engine for one row at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sql/base/ParsedExpr.h"
#include "sql/base/ValueConversion.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

// Bound subquery records and window calls of the binding layer; expressions only hold them.
struct JoinSubquery;
struct JoinRowSubquery;
struct JoinScalarSubquery;
struct WindowSpec;
struct AggregateCall;

// The bound node: the parsed node's fields, its window bound, and what the binder sets.
struct ValueExpr : ExprFields<ValueExpr, WindowSpec> {
    // ---- set by the binder ----
    // A column's place in the joined row; -1 while unbound.
    int64_t columnIndex = -1;
    // The planned subquery of the node, by its form.
    std::shared_ptr<JoinSubquery> subquery;
    std::shared_ptr<JoinRowSubquery> rowSubquery;
    std::shared_ptr<JoinScalarSubquery> scalarSubquery;
    // The storage types of the items of a row value compared with a list or a subquery: the left item's,
    // which the right one takes, or where `rowConvertsLeft` marks a position, the type of the plain
    // column on the right that a left item other than a plain column takes.
    std::vector<cstr> rowTypes;
    std::vector<bool> rowConvertsLeft;
    // A comparison, BETWEEN or IN whose tested value is a plain column converts the other operands to
    // the column's type; with `convertsLeft`, a comparison whose right operand alone is a plain column
    // converts its left one.
    OperandConversion conversion;
    bool convertsLeft = false;

    ValueExpr() = default;
    explicit ValueExpr(Kind k) : ExprFields(k) {}
    // A copy shares the records behind its links too.
    ValueExpr(const ValueExpr& other) = default;
    ValueExpr& operator=(const ValueExpr& other) = default;
    ValueExpr(ValueExpr&& other) noexcept;
    ValueExpr& operator=(ValueExpr&& other) noexcept;
    ~ValueExpr() = default;

    bool rowConvertsLeftAt(size_t i) const { return i < rowConvertsLeft.size() && rowConvertsLeft[i]; }
};

// A shared node made by moving the tree in.
std::shared_ptr<ValueExpr> shareExpr(ValueExpr&& node);

// The conjuncts of an AND chain in written order; nothing for a null node.
void conjunctsOf(const ValueExpr* node, std::vector<const ValueExpr*>& out);

// Whether the bound expression's value is known before the joined row's columns from `offset` on are:
// it reads constants and the columns before them only, with no subquery, aggregate or window.
bool knownBefore(const ValueExpr& node, uint64_t offset);

} // namespace vx::rk
