// Subqueries inside expressions: the scalar, EXISTS, IN, quantified and row-value forms run for the
// current row.
#include <vector>

#include "sql/base/ValueConversion.h"
#include "sql/run/QueryRunner.h"
#include "sql/run/ResultOperators.h"
#include "sql/run/SubqueryCache.h"

namespace vx::rk {

using detail::Row;
using detail::sqlError;
using Op = ValueExpr::Op;
using Quantifier = ValueExpr::Quantifier;

namespace {

// The storage type of element i of a row value compared with a subquery, in this run.
const cstr& rowType(const ValueExpr& node, size_t i) {
    const JoinRowSubquery* subquery = node.rowSubquery.get();
    if (subquery && i < subquery->typeRows.size() && subquery->typeRows[i])
        return subquery->typeRows[i]->result.types[subquery->typeColumns[i]];
    return node.rowTypes[i];
}

// The left row's values, each taken as its item's type, or as a value compared with the column on the
// right is.
Row leftRowValues(Evaluator& evaluator, const ValueExpr& node, const Row& row) {
    Row left;
    left.reserve(node.args.size());
    for (size_t i = 0; i < node.args.size(); ++i) {
        cvar v = evaluator.evaluate(node.args[i], row);
        if (i >= node.rowTypes.size())
            left.push_back(std::move(v));
        else if (node.rowConvertsLeftAt(i))
            left.push_back(OperandConversion::to(node.rowTypes[i])(v));
        else
            left.push_back(toStorage(v, rowType(node, i)));
    }
    return left;
}

// How a right row's values, a subquery's or a list's, are taken: each as a value compared with a column
// of its left item's type is; a plain column whose left item takes its type stays as it is.
std::vector<OperandConversion> rightRowConversions(const ValueExpr& node) {
    std::vector<OperandConversion> conversions;
    conversions.reserve(node.rowTypes.size());
    for (size_t i = 0; i < node.rowTypes.size(); ++i)
        conversions.push_back(node.rowConvertsLeftAt(i) ? OperandConversion()
                                                        : OperandConversion::to(rowType(node, i)));
    return conversions;
}

void convertRightRow(const std::vector<OperandConversion>& conversions, Row& right) {
    for (size_t i = 0; i < right.size() && i < conversions.size(); ++i)
        right[i] = conversions[i](right[i]);
}

} // namespace

namespace {

// The rows of a subquery for the current row, read as far as they are pulled.
std::unique_ptr<RowOperator> openSubquery(const QueryPlan& plan, const Row& row) {
    return plan.open ? plan.open(row) : resultRows(plan.run(row).rows);
}

// The only row of a subquery that gives one at most (a second row fails it, and nothing past it is
// read); false when it gives none.
bool onlyRow(const QueryPlan& plan, const Row& row, Row& first, const char* tooMany) {
    std::unique_ptr<RowOperator> rows = openSubquery(plan, row);
    rows->expect(2);
    if (!rows->next(first)) return false;
    Row second;
    if (rows->next(second)) sqlError(tooMany);
    return true;
}

} // namespace

cvar QueryRunner::scalarSubqueryValue(const JoinScalarSubquery& subquery, const Row& row) {
    // A kept result is read in place.
    if (const ResultSet* kept = subquery.plan.kept ? subquery.plan.kept(row) : nullptr) {
        if (kept->rows.empty()) return cvar();
        if (kept->rows.size() > 1) sqlError("scalar subquery returned more than one row");
        return toStorage(kept->rows[0][0], subquery.type);
    }
    Row first;
    if (!onlyRow(subquery.plan, row, first, "scalar subquery returned more than one row")) return cvar();
    return toStorage(first[0], subquery.type);
}

bool QueryRunner::subqueryExists(const JoinSubquery& subquery, const Row& row) {
    if (subquery.plan.exists)
        if (const std::optional<bool> known = subquery.plan.exists(row)) return *known;
    std::unique_ptr<RowOperator> rows = openSubquery(subquery.plan, row);
    rows->expect(1);
    Row first;
    return rows->next(first);
}

std::vector<cvar> QueryRunner::subqueryValues(const JoinSubquery& subquery, const Row& row) {
    ResultSet result = subquery.plan.run(row);
    std::vector<cvar> values;
    values.reserve(result.rows.size());
    for (Row& r : result.rows)
        values.push_back(subquery.conversion(toStorage(r[0], subquery.type)));
    return values;
}

cvar QueryRunner::inSubquery(const cvar& value, const JoinSubquery& subquery, const Row& row, Op op) {
    const bool in = op != Op::NotIn;
    // A result kept for the statement is looked up by hash.
    if (subquery.plan.values)
        return subquery.plan.values(row, subquery.type, subquery.conversion)->contains(value, in);
    // As inValues, reading the candidates only until one decides.
    std::unique_ptr<RowOperator> rows = openSubquery(subquery.plan, row);
    Row candidate;
    if (!rows->next(candidate)) return cvar(!in);
    if (countsAsNull(value)) return cvar();
    bool undecided = false;
    do {
        const cvar stored = subquery.conversion(toStorage(candidate[0], subquery.type));
        if (countsAsNull(stored))
            undecided = true;
        else if (compareValues(value, stored, Op::Eq))
            return cvar(in);
    } while (rows->next(candidate));
    if (undecided) return cvar();
    return cvar(!in);
}

cvar QueryRunner::compareQuantified(const ValueExpr& node, const cvar& left, const Row& row) {
    if (!node.subquery) sqlError("unbound quantified comparison subquery");
    const std::vector<cvar> values = subqueryValues(*node.subquery, row);
    if (node.quantifier != Quantifier::Any && node.quantifier != Quantifier::All)
        sqlError("invalid comparison quantifier");
    const bool all = node.quantifier == Quantifier::All;
    bool undecided = false;
    for (const cvar& candidate : values) {
        bool holds;
        if (node.op == Op::IsDistinctFrom || node.op == Op::IsNotDistinctFrom) {
            const bool ln = countsAsNull(left), rn = countsAsNull(candidate);
            const bool same = (ln && rn) || (!ln && !rn && compareValues(left, candidate, Op::Eq));
            holds = node.op == Op::IsDistinctFrom ? !same : same;
        } else if (countsAsNull(left) || countsAsNull(candidate)) {
            undecided = true;
            continue;
        } else {
            holds = compareValues(left, candidate, node.op);
        }
        if (all && !holds) return cvar(false);
        if (!all && holds) return cvar(true);
    }
    if (undecided) return cvar();
    return cvar(all);
}

cvar QueryRunner::compareRowValue(const ValueExpr& node, const Row& row) {
    const Row left = leftRowValues(evaluator, node, row);
    Row right;
    if (node.rowSubquery) {
        if (!onlyRow(node.rowSubquery->plan, row, right, "row-value subquery returned more than one row"))
            return cvar();
    } else {
        if (!node.right) sqlError("unbound row-value subquery expression");
        for (const ValueExpr& item : node.right->args)
            right.push_back(evaluator.evaluate(item, row));
    }
    convertRightRow(rightRowConversions(node), right);
    return compareRows(left, right, node.op);
}

cvar QueryRunner::evaluateRowIn(const ValueExpr& node, const Row& row) {
    if (node.op != Op::In && node.op != Op::NotIn) return compareRowValue(node, row);
    if (!node.rowSubquery) sqlError("unbound row-value subquery expression");
    const Row left = leftRowValues(evaluator, node, row);
    const bool in = node.op != Op::NotIn;
    std::unique_ptr<RowOperator> rows = openSubquery(node.rowSubquery->plan, row);
    const std::vector<OperandConversion> conversions = rightRowConversions(node);
    bool undecided = false;
    Row candidate;
    while (rows->next(candidate)) {
        if (candidate.size() != left.size()) continue;
        convertRightRow(conversions, candidate);
        bool differs = false, sawNull = false;
        for (size_t i = 0; i < left.size() && !differs; ++i) {
            if (countsAsNull(left[i]) || countsAsNull(candidate[i]))
                sawNull = true;
            else if (!compareValues(left[i], candidate[i], Op::Eq))
                differs = true;
        }
        if (differs) continue;
        if (sawNull) {
            undecided = true;
            continue;
        }
        return cvar(in);
    }
    if (undecided) return cvar();
    return cvar(!in);
}

} // namespace vx::rk
