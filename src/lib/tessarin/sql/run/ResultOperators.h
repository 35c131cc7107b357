// Pull operators over a query's result rows, each handed over whole: OFFSET and LIMIT, DISTINCT and
// DISTINCT ON as streams, the set operations (UNION ALL and UNION streaming their branches, INTERSECT
// and EXCEPT streaming their left side over the right side read whole) and the sort of a set operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sql/run/RowOperators.h"
#include "sql/run/RowSets.h"

namespace vx::rk {

// An operator that reads all its input before it hands over its first row. `gather` reads it without
// handing anything over, so that a consumer that takes no row still meets the input's failures.
class GatheringOperator : public RowOperator {
public:
    // Fills `gathered_` once; later calls do nothing.
    virtual void gather() = 0;

    bool next(Row& row) final {
        gather();
        if (handed_ == gathered_.size()) return false;
        row = std::move(gathered_[handed_++]);
        return true;
    }

protected:
    std::vector<Row> gathered_;

private:
    size_t handed_ = 0;
};

// Owned rows in order.
std::unique_ptr<RowOperator> resultRows(std::vector<Row> rows);
// The rows from `offset` on, at most `limit` of them when the limit is given. With a limit of 0 the
// gathering operator below, when there is one, still reads its input.
std::unique_ptr<RowOperator> offsetLimit(std::unique_ptr<RowOperator> input, const RowLimit& limit,
                                         GatheringOperator* gathering = nullptr);
// The first row of each class of equal rows (nulls alike), in order.
std::unique_ptr<RowOperator> distinctRows(std::unique_ptr<RowOperator> input);
// The first row of each key, the key being the row's values from `keyStart` on, which are cut off.
std::unique_ptr<RowOperator> firstOfEachKey(std::unique_ptr<RowOperator> input, size_t keyStart);
// The left rows, then the right ones.
std::unique_ptr<RowOperator> concatenated(std::unique_ptr<RowOperator> left,
                                          std::unique_ptr<RowOperator> right);
// INTERSECT [ALL] (`intersect`) or EXCEPT [ALL]: the left rows that the right ones hold or do not hold,
// as many times as ALL allows. The right side is read whole after the first left row is.
std::unique_ptr<RowOperator> matchedRows(std::unique_ptr<RowOperator> left,
                                         std::unique_ptr<RowOperator> right, bool intersect, bool all);
// The rows sorted by some of their columns, equal keys in arrival order.
std::unique_ptr<RowOperator> sortedByColumns(std::unique_ptr<RowOperator> input,
                                             std::vector<uint64_t> columns, std::vector<OrderKey> order);

// Every row that is left in the stream.
std::vector<Row> collectRows(RowOperator& rows);

} // namespace vx::rk
