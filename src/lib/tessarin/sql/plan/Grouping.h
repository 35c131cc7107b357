// The grouping of one SELECT level: its GROUP BY keys, its aggregate calls, and its HAVING, all bound.
// A group row holds the group's first joined row (so outer references and the subqueries of grouped
// expressions keep their positions), then the key values in GROUP BY order, then one result per
// aggregate call; HAVING, ORDER BY and the select list of a grouped level are bound against it.
#pragma once

#include <memory>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/ValueExpr.h"
#include "sql/functions/Aggregates.h"

namespace vx::rk {

struct BoundAggregate {
    // The call as bound against the level's sources: args[0] the argument, `right` the FILTER.
    ValueExpr call;
    AggregateKind kind = AggregateKind::None;
    bool distinct = false;
    bool floatResult = false;
    // Set when the argument's type is the one a sub-select's rows give: floatResult is settled by the
    // type of that column of its rows.
    std::shared_ptr<const StatementRows> argRows;
    size_t argColumn = 0;
    cstr name;
    cstr outputType;
};

struct Grouping {
    // The GROUP BY expressions bound against the level's sources; empty for a level that aggregates
    // without GROUP BY, which always gives one group.
    std::vector<ValueExpr> keys;
    std::vector<cstr> keyNames;
    std::vector<cstr> keyTypes;
    // Each key as written, where it holds a subquery (null for the other keys): such a key is found by
    // its written form, since no two bound subqueries compare equal.
    std::vector<std::shared_ptr<const ParsedExpr>> writtenKeys;
    std::vector<BoundAggregate> aggregates;
    std::shared_ptr<ValueExpr> having;
    bool hasGroupBy = false;
    // The width of the outer row that starts every joined row.
    uint64_t outerWidth = 0;
    // The width of a joined row: the keys start there in a group row.
    uint64_t rowWidth = 0;
    // The message for a column that is neither a key nor inside an aggregate, in the select list.
    cstr ungroupedMessage;
};

} // namespace vx::rk
