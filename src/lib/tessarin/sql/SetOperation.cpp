// Running a set operation: INTERSECT binding tighter than UNION and EXCEPT, left to right, then the
// ORDER BY and LIMIT of the whole result.
#include "sql/SetOperation.h"

#include "sql/RowSets.h"

namespace vx::rk {

detail::ResultSet SetOperation::run(const Row& outer) const {
    const auto runTerm = [&](const std::vector<Step>& term) {
        detail::ResultSet left = term[0].plan->run(outer);
        for (size_t i = 1; i < term.size(); ++i)
            intersectRows(left.rows, term[i].plan->run(outer).rows, term[i].all);
        return left;
    };
    detail::ResultSet merged = runTerm(terms[0]);
    for (size_t t = 1; t < terms.size(); ++t) {
        detail::ResultSet right = runTerm(terms[t]);
        const int op = termOps[t];
        combineRows(merged.rows, std::move(right.rows), op / 2 == 0, op % 2 == 1);
    }
    if (!items.empty()) {
        std::vector<OrderKey> order;
        std::vector<Row> keys;
        for (const SetOrderItem& item : items)
            order.push_back({item.descending, item.nullsFirst, item.nullsGiven});
        for (const Row& row : merged.rows) {
            Row key;
            for (const SetOrderItem& item : items)
                key.push_back(row[size_t(item.column)]);
            keys.push_back(std::move(key));
        }
        sortByKeys(merged.rows, keys, order, RowLimit());
    }
    SQL::applyLimit(merged.rows, limit);
    SQL::completeTypes(merged);
    return merged;
}

} // namespace vx::rk
