// The index a FROM source is read through, as the planner chose it among the conjuncts of WHERE or ON;
// the run stage opens it and owns its spare reader (sql/run/IndexedSource.h, where it is destroyed).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sql/base/ValueExpr.h"

namespace vx::rk {

class IndexedSource;

// The index a source is read through and the conjuncts that give its keys, as the planner chose them.
struct IndexProbe {
    IndexProbe() = default;
    IndexProbe(const IndexProbe&) = delete;
    IndexProbe& operator=(const IndexProbe&) = delete;
    ~IndexProbe();

    // One conjunct on a column of the chosen index, read as `column op keys`.
    struct Constraint {
        // The source's field (0-based) the conjunct constrains.
        uint64_t field = 0;
        ValueExpr::Op op = ValueExpr::Op::Eq;
        std::vector<const ValueExpr*> keys;
        // How the conjunct converts its keys to the column's type.
        OperandConversion conversion;
    };
    // The source's field (0-based) whose single-field index is read; for the composite index of a key of
    // several columns, the index's value field, after the group fields in `group`.
    uint64_t field = 0;
    bool composite = false;
    std::vector<uint64_t> group;
    // The composite index is read for the whole key (every column fixed), else for the group alone.
    bool wholeKey = false;
    bool integerKeys = false;
    std::vector<Constraint> constraints;
    // Every constraint is `=` or IN, on a column whose values are distinct: at most one row per key.
    bool equality = false;
    bool unique = false;
    // The keys of its equalities (the fewest of any one constraint); 0 for ranges.
    uint64_t keyCount = 0;
    // The level's rows exist exactly when the keys find a row: its only conditions are these integer
    // equalities and its outputs read nothing that could fail, so EXISTS asks the index alone.
    bool keyOnly = false;
    // A reader of the probe that no stream holds any more, opened again by the next read of the level
    // (a correlated subquery reads its level once per outer row).
    mutable std::unique_ptr<IndexedSource> spare;
};

} // namespace vx::rk
