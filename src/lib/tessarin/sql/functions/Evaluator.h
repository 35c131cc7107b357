// Evaluation of bound expression trees for one row: operators, CASE, casts and patterns here, scalar
// functions through the function library, subqueries through the run stage.
#pragma once

#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/ValueExpr.h"
#include "vx/cvar.h"

namespace vx::rk {

class SQL;

class Evaluator {
public:
    using Row = detail::Row;

    explicit Evaluator(SQL& engine) : engine_(engine) {}
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // The value of the bound expression over the row.
    cvar evaluate(const ValueExpr& node, const Row& row);
    CVector<cvar> evaluateArguments(const std::vector<ValueExpr>& args, const Row& row);
    cvar callFunction(const ValueExpr& node, const Row& row);

private:
    cvar evaluateCase(const ValueExpr& node, const Row& row);
    cvar evaluateComparison(const ValueExpr& node, const Row& row);
    cvar evaluateBetween(const ValueExpr& node, const Row& row);
    cvar evaluateIn(const ValueExpr& node, const Row& row);
    cvar evaluatePattern(const ValueExpr& node, const Row& row);

    // The bound-parameter values and the run stage's subquery entries.
    SQL& engine_;
};

} // namespace vx::rk
