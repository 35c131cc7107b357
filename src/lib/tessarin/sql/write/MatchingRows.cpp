// The rows of an UPDATE's or DELETE's WHERE: found through the access path the planner chose for the
// table, as a SELECT over it finds them, and copied in row-id order before anything is changed.
#include <algorithm>
#include <memory>

#include "sql/functions/Evaluator.h"
#include "sql/plan/QueryPlanner.h"
#include "sql/run/IndexedSource.h"
#include "sql/run/QueryRunner.h"
#include "sql/write/TableWriter.h"
#include "sql/write/WritingEngine.h"
#include "store/CVarTable.h"

namespace vx::rk {

namespace {

using Row = TableWriter::Row;

template <class K>
std::vector<Row> scannedRows(RunningEngine& engine, Evaluator& evaluator, const JoinSource& source,
                             const ValueExpr* condition) {
    std::vector<Row> rows;
    const size_t width = source.info.fields.size() + 1;
    engine.tableHandle<K>(source.table).rowQuery_([&](Row& row) {
        // Rows stored before a column was added read without it.
        if (row.size() < width) row.resize(width);
        ++engine.rowsScanned;
        if (!condition || evaluator.holds(*condition, row)) rows.push_back(row);
        return true;
    });
    return rows;
}

bool beforeById(const Row& a, const Row& b) {
    return uint64_t(a[0].deref().i_) < uint64_t(b[0].deref().i_);
}

} // namespace

void TableWriter::chooseAccess(SourceList& source, const std::shared_ptr<ValueExpr>& condition) {
    // The table as the only source of a SELECT level with the condition as its WHERE.
    SelectLevel level;
    level.hasFrom = true;
    level.list = std::move(source);
    level.where = condition;
    planner_.chooseAccessPaths(level);
    source = std::move(level.list);
}

std::vector<Row> TableWriter::matchingRows(const SourceList& list, const ValueExpr* condition) {
    const JoinSource& source = list.sources[list.scope];
    std::unique_ptr<IndexedSource> index =
        source.access == AccessPath::IndexProbe
            ? IndexedSource::open(runner_, source, *source.probe, CFields::allFields())
            : nullptr;
    // The keys read no row: they are constants and bound values.
    if (index && index->find(Row(list.columnCount))) {
        std::vector<Row> rows;
        while (Row* hit = index->nextHit())
            if (!condition || evaluator_.holds(*condition, *hit)) rows.push_back(*hit);
        IndexedSource::keep(*source.probe, std::move(index));
        // An index gives its hits in key order, the change takes them in row-id order.
        if (!std::is_sorted(rows.begin(), rows.end(), beforeById))
            std::stable_sort(rows.begin(), rows.end(), beforeById);
        return rows;
    }
    if (index) IndexedSource::keep(*source.probe, std::move(index));
    return source.info.big ? scannedRows<unsigned long long>(engine_, evaluator_, source, condition)
                           : scannedRows<unsigned int>(engine_, evaluator_, source, condition);
}

} // namespace vx::rk
