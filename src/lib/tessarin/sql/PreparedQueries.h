// Top-level statements planned once and run again: the plan of a SELECT, UPDATE or DELETE statement kept
// by its text and the kinds of its bound values while the schema stays as it was, with the literals of
// bound parameters read from the values of each run; and the open table handles that index probes read
// through and small changes write through.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sql/SQL.h"
#include "store/CVarTable.h"

namespace vx::rk {

class PreparedQueries {
public:
    struct Plan {
        SQL::QueryPlan plan;
        // The parameter (0-based) that each bound-parameter marker of the text names, in order.
        std::vector<uint32_t> markers;
        uint64_t schemaGeneration = 0;
        // Run after every run: the subquery result caches hold nothing between statements.
        std::vector<std::function<void()>> cacheClears;
        // The row counts the access paths were chosen from.
        std::vector<SQL::PlannedRowCount> rowCounts;
    };
    // A table's rows have grown or shrunk past this factor (and by more than kDriftRows) since a plan
    // chose its access paths: the plan is made again.
    static constexpr uint64_t kDriftFactor = 2;
    static constexpr uint64_t kDriftRows = 64;
    // Past this many kept plans, all are dropped before the next is kept.
    static constexpr size_t kMaxPlans = 256;

    std::unordered_map<std::string, std::shared_ptr<const Plan>> plans;
    std::map<cstr, std::unique_ptr<CVarTable<unsigned int>>> tables32;
    std::map<cstr, std::unique_ptr<CVarTable<unsigned long long>>> tables64;
};

// The key of a script's kept plan: its text, the engine's switches that planning reads, then whether it
// runs with bound values and their kinds.
std::string preparedKey(const SQL& engine, const cstr& script, const CVector<cvar>* params);
// Whether the statement is a top-level SELECT, UPDATE or DELETE whose plan may be kept.
bool preparable(const SQL& engine, const std::vector<detail::Token>& tokens);
// The value of each marker's literal token (the errors of values that cannot be bound come in marker
// order).
std::vector<cvar> markerValues(const std::vector<uint32_t>& markers, const CVector<cvar>& params);

// The marker values in force for one statement; the previous ones come back after it.
class BoundValues {
public:
    BoundValues(SQL& engine, std::vector<cvar>&& values)
        : engine_(engine), saved_(std::exchange(engine.parameterValues, std::move(values))) {}
    BoundValues(const BoundValues&) = delete;
    BoundValues& operator=(const BoundValues&) = delete;
    ~BoundValues() { engine_.parameterValues = std::move(saved_); }

private:
    SQL& engine_;
    std::vector<cvar> saved_;
};

} // namespace vx::rk
