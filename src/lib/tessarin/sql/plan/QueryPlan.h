// The planner's record of one SELECT level: its bound sources, conditions, outputs, ordering, limit,
// window calls and grouping, run by the engine for one outer row at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/StatementTree.h"

namespace vx::rk {

struct Grouping;

// One SELECT level as bound; run by runSelect for an outer row.
struct SelectLevel {
    SourceList list;
    bool hasFrom = false;
    bool distinct = false;
    std::shared_ptr<ValueExpr> where;
    // The part of WHERE that reads the first source only, when it can be tested before joining.
    std::shared_ptr<ValueExpr> firstFilter;
    std::vector<ValueExpr> outputs;
    std::vector<cstr> names;
    std::vector<cstr> types;
    std::vector<OrderKey> order;
    std::vector<ValueExpr> orderExprs;
    // The output column an ORDER BY item names, or -1 for an expression over the sources.
    std::vector<int64_t> orderOutputs;
    RowLimit limit;
    // Window calls of the select list; their values follow the joined row's columns.
    std::vector<ValueExpr> windowCalls;
    // Set when the level groups or aggregates: its outputs, ORDER BY and HAVING read group rows.
    std::shared_ptr<Grouping> grouping;
    // DISTINCT ON keys: an output column (its position) or an expression over the level's rows (-1).
    std::vector<ValueExpr> distinctOn;
    std::vector<int64_t> distinctOnOutputs;
};

} // namespace vx::rk
