// Window calls of a select list: the OVER specification they carry and the named windows of a WINDOW
// clause.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sql/base/ValueExpr.h"
#include "vx/cstr.h"

namespace vx::rk {

struct StatementRows;

// One ORDER BY item of a bound window.
struct WindowOrderItem {
    ValueExpr expr;
    bool descending = false;
    bool nullsFirst = false;
    bool nullsGiven = false;
};

// A bound window call's arguments, FILTER and OVER specification, a named window applied.
struct WindowSpec : WindowFrame {
    // A named window given as OVER name, resolved at binding; empty for OVER ( ... ).
    cstr name;
    std::vector<ValueExpr> args;
    std::vector<ValueExpr> partitionBy;
    std::vector<WindowOrderItem> orderBy;
    bool hasFilter = false;
    ValueExpr filter;
    // Storage type code of the result, set at binding.
    cstr resultType = "i8";
    // Set when a sum's argument has the type that a sub-select's rows give: that column's type in
    // the run decides whether it adds as floating point.
    std::shared_ptr<const StatementRows> argRows;
    size_t argColumn = 0;
};

// Moves the window calls of bound select expressions into `calls`, each replaced by a read of the
// joined-row column after `columnCount` where its value will be.
void collectWindowCalls(std::vector<ValueExpr>& outputs, uint64_t columnCount, std::vector<ValueExpr>& calls);

} // namespace vx::rk
