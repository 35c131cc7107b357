// The run stage: a planned SELECT level run for an outer row as a chain of pull operators (joined rows,
// groups, window values, outputs, sort and limit), and the subqueries of expressions run for the current
// row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sql/base/Tokens.h"
#include "sql/base/ValueExpr.h"
#include "sql/functions/Evaluator.h"
#include "sql/parse/Window.h"
#include "sql/plan/QueryPlan.h"
#include "sql/run/RunningEngine.h"
#include "vx/cvar.h"

namespace vx::rk {

class RowOperator;
struct JoinSubquery;
struct JoinScalarSubquery;

class QueryRunner final : public JoinKinds, public SubqueryRuns {
public:
    using ResultSet = detail::ResultSet;
    using Row = detail::Row;

    QueryRunner(RunningEngine& engine, Evaluator& evaluator) : engine(engine), evaluator(evaluator) {}
    QueryRunner(const QueryRunner&) = delete;
    QueryRunner& operator=(const QueryRunner&) = delete;

    RunningEngine& engine;
    Evaluator& evaluator;

    // ---- SELECT ----
    ResultSet runSelect(const SelectLevel& level, const Row& outer);
    // The level's rows for an outer row as a stream, read as far as they are pulled.
    std::unique_ptr<RowOperator> openSelect(const SelectLevel& level, const Row& outer);
    // Keeps the first row of each DISTINCT ON key, in order; the key is the values of each row from
    // `keyStart` on, which are cut off. Keys are equal as DISTINCT compares rows.
    static void distinctOnRows(std::vector<Row>& rows, size_t keyStart);
    static void removeDuplicateRows(std::vector<Row>& rows);

    // ---- joined rows ----
    // The rows of a stored-table source, its fields only; the columns `used` does not name stay null.
    void readSourceRows(const JoinSource& source, const std::vector<bool>& used, std::vector<Row>& out);
    // Drops the source's rows that its row filter refuses, each placed in a copy of `start`.
    void keepFiltered(const JoinSource& source, const Row& start, std::vector<Row>& rows);
    // Calls `visit` with every joined row of the list (columnCount values, the outer row's first)
    // until it returns false.
    // `firstFilter` is tested on the first source's rows before they are joined. Each source is read by
    // the access path the planner chose for it.
    void joinedRows(const SourceList& list, const Row& outer, const std::function<bool(const Row&)>& visit,
                    const ValueExpr* firstFilter = nullptr);
    // The same rows as a pull stream; `start` receives the row that the stream's rows begin from (the
    // outer row's columns, the rest null) and must outlive the stream.
    std::unique_ptr<RowOperator> joinedRowSource(const SourceList& list, const Row& outer, Row& start,
                                                 const ValueExpr* firstFilter);

    // ---- grouping ----
    // The group rows of a grouped level for one outer row, in order of each group's first row.
    std::vector<Row> groupRows(const SelectLevel& level, const Row& outer);

    // ---- window evaluation ----
    using Partition = std::vector<uint64_t>;
    void applyWindows(std::vector<Row>& rows, const std::vector<ValueExpr>& calls);
    std::vector<cvar> evaluateWindow(const std::vector<Row>& rows, const ValueExpr& call);
    std::vector<Partition> windowPartitions(const std::vector<Row>& rows, const WindowSpec& spec);
    // Fills the results of one partition, its positions sorted, with the ORDER BY keys of every row.
    void computeWindow(const std::vector<Row>& rows, const Partition& partition, const std::vector<Row>& keys,
                       const ValueExpr& call, std::vector<cvar>& results);

    // ---- subqueries in expressions ----
    cvar scalarSubqueryValue(const JoinScalarSubquery& subquery, const Row& row) override;
    bool subqueryExists(const JoinSubquery& subquery, const Row& row) override;
    cvar evaluateRowIn(const ValueExpr& node, const Row& row) override;
    cvar compareRowValue(const ValueExpr& node, const Row& row);
    std::vector<cvar> subqueryValues(const JoinSubquery& subquery, const Row& row) override;
    cvar inSubquery(const cvar& value, const JoinSubquery& subquery, const Row& row,
                    ValueExpr::Op op) override;
    cvar compareQuantified(const ValueExpr& node, const cvar& left, const Row& row) override;
};

} // namespace vx::rk
