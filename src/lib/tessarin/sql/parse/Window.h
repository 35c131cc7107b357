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

// One ORDER BY item of a window: nulls last ascending and first descending unless NULLS is given.
struct WindowOrderItem {
    ValueExpr expr;
    bool descending = false;
    bool nullsFirst = false;
    bool nullsGiven = false;
};

struct WindowSpec {
    // Frame bound kinds.
    enum Bound : uint32_t {
        UnboundedPreceding = 0,
        Preceding = 1,
        CurrentRow = 2,
        Following = 3,
        UnboundedFollowing = 4
    };
    // Window function codes.
    enum Function : int32_t {
        RowNumber = 0,
        Rank = 1,
        DenseRank = 2,
        CountStar = 3,
        Count = 4,
        Sum = 5,
        Avg = 6,
        Min = 7,
        Max = 8,
        Lead = 9,
        Lag = 10,
        FirstValue = 11,
        LastValue = 12
    };

    // A named window given as OVER name, resolved at binding; empty for OVER ( ... ).
    cstr name;
    std::vector<ValueExpr> args;
    std::vector<ValueExpr> partitionBy;
    std::vector<WindowOrderItem> orderBy;
    bool hasFrame = false;
    uint32_t frameStart = UnboundedPreceding;
    int64_t frameStartOffset = 0;
    uint32_t frameEnd = CurrentRow;
    int64_t frameEndOffset = 0;
    bool hasFilter = false;
    ValueExpr filter;
    // Storage type code of the result, set at binding.
    cstr resultType = "i8";
    // Set when a sum's argument has the type that a sub-select's rows give: that column's type in
    // the run decides whether it adds as floating point.
    std::shared_ptr<const StatementRows> argRows;
    size_t argColumn = 0;
};

struct NamedWindow {
    cstr name;
    WindowSpec spec;
};

// Fails for a frame that starts with UNBOUNDED FOLLOWING or ends with UNBOUNDED PRECEDING.
void checkFrame(const WindowSpec& spec);
// Moves the window calls of bound select expressions into `calls`, each replaced by a read of the
// joined-row column after `columnCount` where its value will be.
void collectWindowCalls(std::vector<ValueExpr>& outputs, uint64_t columnCount, std::vector<ValueExpr>& calls);

} // namespace vx::rk
