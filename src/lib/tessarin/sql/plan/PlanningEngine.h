// The engine as its planner sees it: the engine's state, with the entries the planner calls back: the
// row counts of stored tables, the index a source is read through, the kept runs of a correlated
// subquery, the plan of a change and the runs of planned SELECT levels and set operations. The engine object
// implements it; the calls come at planning and once per run of a level, never per row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/EngineState.h"
#include "sql/base/ValueExpr.h"
#include "sql/parse/QueryTree.h"
#include "sql/plan/QueryPlan.h"
#include "vx/cstr.h"

namespace vx::rk {

class RowOperator;
struct SetOperation;

class PlanningEngine : public EngineState {
public:
    // The row count the store keeps for a stored table.
    virtual uint64_t tableRowCount(const cstr& table, bool big) = 0;
    // The index that the conjuncts choose for the source; null when none is read.
    virtual std::shared_ptr<IndexProbe> planIndexProbe(const JoinSource& source,
                                                       const std::vector<const ValueExpr*>& conjuncts) = 0;
    // Whether the source's key-only probe finds a row for the outer row; none when its keys cannot say.
    virtual std::optional<bool> probeExists(const JoinSource& source, const IndexProbe& probe,
                                            const detail::Row& outer) = 0;
    // The subquery's plan with its runs kept by the outer values it reads, for the current statement.
    virtual QueryPlan cachedSubqueryPlan(QueryPlan plan) = 0;
    // The INSERT, UPDATE or DELETE bound against the schema and planned.
    virtual QueryPlan planChange(const ChangeTree& tree) = 0;
    // A planned level's rows for an outer row, whole or as a stream.
    virtual detail::ResultSet runSelect(const SelectLevel& level, const detail::Row& outer) = 0;
    virtual std::unique_ptr<RowOperator> openSelect(const SelectLevel& level, const detail::Row& outer) = 0;
    // A planned set operation's rows for an outer row, whole or as a stream.
    virtual detail::ResultSet runSetOperation(const SetOperation& operation, const detail::Row& outer) = 0;
    virtual std::unique_ptr<RowOperator> openSetOperation(const SetOperation& operation,
                                                          const detail::Row& outer) = 0;

protected:
    ~PlanningEngine() = default;
};

} // namespace vx::rk
