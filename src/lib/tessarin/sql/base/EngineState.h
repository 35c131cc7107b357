// The engine's state that its stages read: the schema, the nested statements running now, the batch
// insert being read and the query being planned to be kept, with the engine's bounds and the reads
// every stage shares. The engine object derives from it and takes the parser's note of a
// bound-parameter marker read as a plain literal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/Tokens.h"
#include "sql/base/ValueExpr.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

struct EngineState {
    // The deepest expression and the deepest chain of nested statements the engine accepts.
    static constexpr uint32_t kMaxExpressionDepth = 256;
    static constexpr uint32_t kMaxNestedStatements = 64;

    cvar schema;
    // Nested statements running now, below the top-level one.
    uint32_t nestedDepth = 0;
    // While the engine plans a batch insert: where the INSERT is read to in its batch form, and what
    // its run does.
    struct BatchReading;
    BatchReading* batchReading = nullptr;
    // While a top-level query is planned to be kept: the markers read as plain literals, whether
    // planning used a bound value (then the plan is not kept), the caches its runs fill and the row counts
    // that chose it.
    struct PlannedRowCount {
        cstr table;
        bool big = false;
        uint64_t rows = 0;
    };
    struct Preparing {
        bool active = false;
        std::vector<bool> literals;
        bool valueUsed = false;
        // Empties the result caches of the plan's correlated subqueries.
        std::vector<std::function<void()>> cacheClears;
        // The row counts of stored tables that chose the plan's access paths.
        std::vector<PlannedRowCount> rowCounts;
    };
    Preparing preparing;
    // Correlated subqueries of expressions keep their results by the outer values they read.
    bool cacheSubqueries = true;
    // Top-level statements run through kept plans so far; the correlated-subquery caches of a kept plan
    // start empty in each.
    uint64_t statementSerial = 0;

    virtual void noteParameterLiteral(int32_t marker) = 0;

    static cstr typeName(detail::Parser& parser);
    static bool changesData(const detail::Parser& parser);
    static bool containsAggregate(const ParsedExpr& node);
    // The "var" types of the result's columns settled by the first non-null value of each, and types
    // added up to the names' count.
    static void completeTypes(detail::ResultSet& result);
    // The column of a set operation's merged names that an ORDER BY name picks.
    static uint64_t findSetColumn(const std::vector<cstr>& names, const cstr& name);

protected:
    ~EngineState() = default;
};

// One more nested statement counted while it lives; past the engine's bound it fails instead.
class NestedStatementLevel {
public:
    explicit NestedStatementLevel(uint32_t& depth) : depth_(depth) {
        if (depth_ >= EngineState::kMaxNestedStatements)
            detail::sqlError("nested statements exceed " + std::to_string(EngineState::kMaxNestedStatements) +
                             " levels");
        ++depth_;
    }
    NestedStatementLevel(const NestedStatementLevel&) = delete;
    NestedStatementLevel& operator=(const NestedStatementLevel&) = delete;
    ~NestedStatementLevel() { --depth_; }

private:
    uint32_t& depth_;
};

} // namespace vx::rk
