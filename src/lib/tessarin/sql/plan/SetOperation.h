// A planned set operation of several query branches, run by the run stage.
#pragma once

#include <memory>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/RowOperator.h"
#include "sql/base/StatementTree.h"

namespace vx::rk {

struct SetOperation {
    struct Step {
        // 0 UNION, 1 EXCEPT, 2 INTERSECT
        int op;
        bool all;
        std::shared_ptr<QueryPlan> plan;
    };
    // UNION and EXCEPT over terms of INTERSECT, left to right; termOps[t] is the operator before
    // term t: 2 * (0 UNION, 1 EXCEPT) + ALL.
    std::vector<std::vector<Step>> terms;
    std::vector<int> termOps;
    std::vector<SetOrderItem> items;
    RowLimit limit;

    detail::ResultSet run(const detail::Row& outer) const;
    // The rows of `run` as a stream: UNION ALL and UNION read their branches as they are pulled,
    // INTERSECT and EXCEPT their left side; an ORDER BY reads all rows first.
    std::unique_ptr<RowOperator> open(const detail::Row& outer) const;

private:
    class BranchRows;
    std::unique_ptr<RowOperator> openRows(const detail::Row& outer, detail::ResultSet* header) const;
};

} // namespace vx::rk
