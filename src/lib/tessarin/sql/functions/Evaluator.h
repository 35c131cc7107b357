// Evaluation of bound expression trees for one row: operators, CASE, casts and patterns here, scalar
// functions through the function library, subqueries through the run stage's entries and parameter
// markers through the engine's values, both reached through the interfaces below.
#pragma once

#include <memory>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/ValueExpr.h"
#include "vx/cvar.h"

namespace vx::rk {

struct JoinSubquery;
struct JoinScalarSubquery;
struct LikePattern;

// The values of the bound-parameter markers of the statement running now.
class ParameterValues {
public:
    // The value of a literal read from a bound-parameter marker, standing until the markers are bound
    // again.
    virtual const cvar& parameterValue(const ValueExpr& node) = 0;

protected:
    ~ParameterValues() = default;
};

// The subqueries of expressions, run for the current row.
class SubqueryRuns {
public:
    using Row = detail::Row;

    virtual cvar scalarSubqueryValue(const JoinScalarSubquery& subquery, const Row& row) = 0;
    virtual bool subqueryExists(const JoinSubquery& subquery, const Row& row) = 0;
    virtual cvar evaluateRowIn(const ValueExpr& node, const Row& row) = 0;
    // The values of a one-column subquery for the current row, converted to its element type.
    virtual std::vector<cvar> subqueryValues(const JoinSubquery& subquery, const Row& row) = 0;
    // `value IN (subquery)` or NOT IN, the subquery's rows read until one decides.
    virtual cvar inSubquery(const cvar& value, const JoinSubquery& subquery, const Row& row,
                            ValueExpr::Op op) = 0;
    virtual cvar compareQuantified(const ValueExpr& node, const cvar& left, const Row& row) = 0;

protected:
    ~SubqueryRuns() = default;
};

class Evaluator {
public:
    using Row = detail::Row;
    // SQL's three truth values: a null condition is unknown.
    enum class Truth : uint8_t { False, True, Unknown };

    Evaluator(ParameterValues& parameters, SubqueryRuns& subqueries);
    ~Evaluator();
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // The value of the bound expression over the row.
    cvar evaluate(const ValueExpr& node, const Row& row);
    // Whether the condition is true over the row (false and null are not), as its value counts.
    bool holds(const ValueExpr& condition, const Row& row);
    CVector<cvar> evaluateArguments(const std::vector<ValueExpr>& args, const Row& row);
    cvar callFunction(const ValueExpr& node, const Row& row);

    // The calls of clock functions so far: a subquery whose run read the clock is not kept.
    uint64_t clockReads = 0;

private:
    // A column, constant or parameter operand as it stands in the row, the tree or the bound values;
    // null for any other.
    const cvar* placed(const ValueExpr& e, const Row& row) {
        if (e.kind == ValueExpr::Column && e.columnIndex >= 0 && uint64_t(e.columnIndex) < row.size())
            return &row[size_t(e.columnIndex)];
        if (e.kind == ValueExpr::Literal) return e.parameter < 0 ? &e.value : &parameters_.parameterValue(e);
        return nullptr;
    }
    // The operand read in place where it can be, else evaluated into `owned`.
    const cvar& operand(const ValueExpr& e, const Row& row, cvar& owned);
    // The truth value of a condition, as truthOf(evaluate(...)) gives it: logic and comparisons of
    // operands read in place are decided without making values.
    Truth truth(const ValueExpr& node, const Row& row);
    cvar evaluateCase(const ValueExpr& node, const Row& row);
    cvar evaluateComparison(const ValueExpr& node, const Row& row);
    cvar evaluateBetween(const ValueExpr& node, const Row& row);
    cvar evaluateIn(const ValueExpr& node, const Row& row);
    cvar evaluatePattern(const ValueExpr& node, const Row& row);
    // The patterns of a quantified pattern test: its subquery's values or its list's, in order.
    std::vector<cvar> patternList(const ValueExpr& node, const Row& row);

    ParameterValues& parameters_;
    SubqueryRuns& subqueries_;
    // The last LIKE pattern matched, kept compiled for the next row.
    std::unique_ptr<LikePattern> likePattern_;
};

} // namespace vx::rk
