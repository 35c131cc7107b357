// A stored-table FROM source read through one of its indexes instead of a scan. The conjuncts
// `column op key` of WHERE or ON choose the index: `=`, `IN (keys)`, `BETWEEN`, `<`, `<=`, `>` and `>=`,
// where each key is an expression of constants and columns placed before the source (an earlier source or
// the enclosing query's row), with no subquery. Equalities are preferred over ranges, then the first
// conjunct written; every other conjunct on the same column narrows the keys. Integer columns take every
// form, text columns the equalities. After an equality on a column with its own index comes a key of
// several columns whose composite index has every column of its group fixed by equalities: the whole key
// when its value column is fixed too, else every row of the group. The hits come in row-id order, the
// order of a scan, and hold every row the conjuncts accept: the caller still tests every condition. The
// planner chooses the index (`IndexedSource::plan`), the run opens it for each read of the level
// (`IndexedSource::open`).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/ValueExpr.h"
#include "sql/plan/IndexProbe.h"
#include "sql/plan/QueryPlan.h"
#include "store/CFields.h"

namespace vx::rk {

class QueryRunner;
class RunningEngine;

class IndexedSource {
public:
    // The index that the conjuncts choose for the source; null when index access is off, the source is
    // not a stored table or no conjunct fits an index. The conjuncts' nodes must outlive the probe.
    static std::shared_ptr<IndexProbe> plan(RunningEngine& engine, const JoinSource& source,
                                            const std::vector<const ValueExpr*>& conjuncts);
    // The source read through the planned index; null when the table no longer has it.
    static std::unique_ptr<IndexedSource> open(QueryRunner& runner, const JoinSource& source,
                                               const IndexProbe& probe, const CFields& selection);
    // Hands a reader that is done back to its probe, for the next `open`.
    static void keep(const IndexProbe& probe, std::unique_ptr<IndexedSource> reader);
    // Whether the keys that the outer row gives find a live row, told by the index alone (no row is read);
    // nothing when a key cannot be looked up or the table no longer has the index.
    static std::optional<bool> exists(QueryRunner& runner, const JoinSource& source, const IndexProbe& probe,
                                      const detail::Row& outer);
    virtual ~IndexedSource() = default;
    // Looks up the hits for the joined row before the source. A key of another kind than the column's
    // that does not convert to it (a text that is no number for an integer column, NaN) cannot be looked
    // up: then the answer is false, nothing is found, and the caller reads the source by a scan.
    virtual bool find(const detail::Row& row) = 0;
    // The next hit of the last find in row-id order (element 0 the row id, field i at i + 1), each once;
    // null after the last. The rows are read in batches as they are asked for, each batch under one
    // table lock: a row deleted after the find is not given, a replaced one is given once with its
    // newest values, and a row added after the find is not given.
    virtual detail::Row* nextHit() = 0;
    // Whether the integer keys of the row find a live row, without reading one; nothing when a key
    // cannot be looked up (as `find`) or the keys are texts.
    virtual std::optional<bool> anyHit(const detail::Row& row) = 0;
    // The consumer asks for at most this many more hits of the last find.
    virtual void expect(uint64_t rows) { (void)rows; }
    // The engine's schema generation when the reader's table handle and index were looked up: while it
    // stands, a kept reader of a probe reads them still.
    uint64_t schemaGeneration = 0;
};

} // namespace vx::rk
