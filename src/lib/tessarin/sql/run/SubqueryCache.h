// Correlated subqueries of expressions run once per distinct set of the outer values they read: the
// results are kept by those values for as long as the bound statement lives.
#pragma once

#include "sql/base/Binding.h"
#include "sql/base/EngineState.h"

namespace vx::rk {

// The plan whose runs are kept by the values at its correlation positions, for one top-level statement of
// the engine (a kept plan starts each statement with none, and empties them after it). A plan with an unknown
// correlation, or one that reads no outer value (it already runs once), is returned as it is.
QueryPlan cachedPlan(EngineState& engine, QueryPlan plan);

} // namespace vx::rk
