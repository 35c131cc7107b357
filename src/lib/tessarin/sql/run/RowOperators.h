// The pull operators that form a level's joined rows, and the operators that read a source or narrow
// a stream: a stored table's scan in bounded batches, an index lookup, the rows of a
// materialized source, a filter and a limit. Grouping, windows, sorting and set operations take the rows
// whole behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/RowOperator.h"
#include "sql/base/ValueExpr.h"
#include "sql/plan/QueryPlan.h"
#include "store/CFields.h"

namespace vx::rk {

class Evaluator;
class IndexedSource;
class RunningEngine;

// The rows of a stored table in row-id order through the store's resumable cursor: the table lock is
// held only while a batch is read, never while the rows go on, so nested reads and writers run between
// batches. Batches start small and grow, and never exceed what the consumer expects.
std::unique_ptr<RowOperator> tableScan(RunningEngine& engine, const JoinSource& source,
                                       const CFields& selection);
// The hits of an index lookup whose keys the row before the source gives (`find` has succeeded).
std::unique_ptr<RowOperator> indexLookup(const JoinSource& source, std::unique_ptr<IndexedSource> index);
// Rows of a materialized source, kept elsewhere or owned.
std::unique_ptr<RowOperator> keptRows(const JoinSource& source, const std::vector<detail::Row>& rows);
std::unique_ptr<RowOperator> ownedRows(const JoinSource& source, std::vector<detail::Row> rows);
// The rows of `input` for which the condition is true.
std::unique_ptr<RowOperator> filterRows(Evaluator& evaluator, std::unique_ptr<RowOperator> input,
                                        const ValueExpr& condition);
// The first `count` rows of `input`; nothing more is asked of it.
std::unique_ptr<RowOperator> limitRows(std::unique_ptr<RowOperator> input, uint64_t count);

// A source's values into and out of the joined row.
void placeValues(detail::Row& row, const JoinSource& source, const detail::Row& values);
void clearValues(detail::Row& row, const JoinSource& source);
// A stored row (element 0 the row id) placed into the joined row: each value trades places with the
// joined row's, so that the stored row's next decoding reuses the storage of those.
void placeStored(detail::Row& row, const JoinSource& source, detail::Row& stored);

} // namespace vx::rk
