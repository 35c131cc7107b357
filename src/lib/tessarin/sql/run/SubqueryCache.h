// Subqueries of expressions run once per distinct set of the outer values they read (once per statement
// when they read none): the results are kept by those values for as long as the bound statement lives.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/EngineState.h"
#include "sql/run/HashBuckets.h"

namespace vx::rk {

// The values of a kept one-column result, looked up as `value IN (subquery)` compares them: by hash when
// every value is a Boolean, number (not NaN) or text, else one by one. The values stop before the first
// that does not convert, which fails a lookup that none of those before it decides, as reading the rows
// in order would.
struct KeptValues {
    std::vector<cvar> values;
    bool anyNull = false;
    bool hashed = true;
    HashBuckets byHash;
    OperandConversion conversion;
    std::optional<cvar> unconverted;

    KeptValues(const std::vector<detail::Row>& rows, const cstr& type, const OperandConversion& conversion);
    // `value IN` the values (NOT IN when `in` is false), null when nulls leave it undecided.
    cvar contains(const cvar& value, bool in) const;
};

// The plan whose runs are kept by the values at its correlation positions, for one top-level statement of
// the engine (a kept plan starts each statement with none, and empties them after it); a plan that reads
// no outer value keeps its one result. A run that read the clock (`clockReads` counts the reads) is not
// kept. A plan with an unknown correlation is returned as it is.
QueryPlan cachedPlan(EngineState& engine, const uint64_t& clockReads, QueryPlan plan);

} // namespace vx::rk
