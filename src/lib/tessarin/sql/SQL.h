// The SQL engine object behind vx::CSQL: the database, its schema and the state that statements share,
// with the entry points of its stages. Queries are read by the QueryParser into a query tree, which
// the QueryPlanner binds and turns into a QueryPlan, which the QueryRunner runs; INSERT, UPDATE and
// DELETE write through the TableWriter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/DateTimeValues.h"
#include "sql/base/EngineState.h"
#include "sql/base/FunctionArguments.h"
#include "sql/base/Intervals.h"
#include "sql/base/RowOperator.h"
#include "sql/base/StatementTree.h"
#include "sql/base/Tokens.h"
#include "sql/base/ValueConversion.h"
#include "sql/base/ValueExpr.h"
#include "sql/base/ValueOperators.h"
#include "sql/base/ValueOrder.h"
#include "sql/functions/Evaluator.h"
#include "sql/parse/QueryParser.h"
#include "sql/parse/QueryTree.h"
#include "sql/parse/Window.h"
#include "sql/plan/PlanningEngine.h"
#include "sql/plan/QueryPlan.h"
#include "sql/plan/QueryPlanner.h"
#include "sql/plan/SetOperation.h"
#include "sql/run/QueryRunner.h"
#include "sql/run/RunningEngine.h"
#include "sql/write/TableWriter.h"
#include "sql/write/WritingEngine.h"
#include "vx/CDatabase.h"
#include "vx/CSQL.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {
template <class K> class CVarTable;
}

namespace vx::rk {

class PreparedQueries;

namespace detail {

// The statements of a script, tokenized in one pass and cut at ";" tokens; statements without tokens
// are dropped.
std::vector<std::vector<Token>> tokenizeStatements(const cstr& script);
// The same statements as texts, each from the byte after the previous ";" up to its own.
std::vector<cstr> splitStatements(const cstr& script);
// True when the statement's tokens are a query: SELECT, VALUES, a parenthesised query, or WITH over
// them (or a WITH list that does not read cleanly).
bool isQuery(const std::vector<Token>& tokens);
// Whether anything is at the path, by one status call that does not follow a link; only a missing
// entry (or a missing directory on the way) counts as absent.
bool anyEntryAt(const cstr& path);

} // namespace detail

struct Grouping;

class SQL final : public JoinKinds, public WritingEngine, public ParameterValues {
public:
    using ValueExpr = rk::ValueExpr;
    using ParsedExpr = rk::ParsedExpr;
    using Parser = detail::Parser;
    using ResultSet = detail::ResultSet;
    using Row = detail::Row;

    using WindowSpec = rk::WindowSpec;
    using NamedWindow = rk::NamedWindow;
    using RowLimit = rk::RowLimit;
    using SetOrderItem = rk::SetOrderItem;
    using OrderKey = rk::OrderKey;
    using SelectItem = rk::SelectItem;
    using QueryPlan = rk::QueryPlan;
    using JoinSource = rk::JoinSource;
    using StarColumn = rk::StarColumn;
    using SourceList = rk::SourceList;
    using SelectLevel = rk::SelectLevel;

    CSQLDelegate* delegate = nullptr;
    bool mapped = false;
    cstr path;
    cstr schemaPath;
    CDatabase database;
    ResultSet* collector = nullptr;
    // Top-level SELECT, UPDATE and DELETE statements keep their plans for the next run of the same text;
    // off, every statement is planned again.
    bool keepPlans = true;
    // Statements run through kept plans so far.
    uint64_t preparedRuns = 0;

    // ---- prepared queries ----
    // The values of the bound-parameter markers of the statement running now, in marker order, as
    // their literal tokens read.
    std::vector<cvar> parameterValues;
    // Nested statements run so far: a query that runs one while it is planned is not kept.
    uint64_t nestedRuns = 0;
    std::unique_ptr<PreparedQueries> prepared;

    // ---- run stage (it keeps a reference to the evaluator below) ----
    QueryRunner runner{*this, evaluator};
    // ---- evaluation of bound expressions ----
    Evaluator evaluator{*this, runner};
    // ---- binder and planner ----
    QueryPlanner planner{*this, evaluator};
    // The planner's WITH names in force; empty between statements.
    std::vector<QueryPlanner::PlannedCte>& plannedCtes = planner.plannedCtes;

    SQL(CSQLDelegate* delegate, const cstr& path, bool create);
    SQL(const SQL&) = delete;
    SQL& operator=(const SQL&) = delete;
    ~SQL();

    // ---- front ----
    void executeScript(const cstr& script);
    // Binds the markers of the whole script to the parameters, each as one literal token, then runs
    // its statements.
    void executeBound(const cstr& script, const CVector<cvar>& params);
    // Runs the script when it is one INSERT ... VALUES whose tuples are all "?" markers; false, with
    // nothing done, for any other script.
    bool insertBound(const cstr& script, const CVector<cvar>& params);
    void executeStatement(const cstr& statement);
    // Runs the script through its kept plan; false, with nothing done, when there is none for it.
    bool runPrepared(const cstr& script, const CVector<cvar>* params);
    // Runs one SELECT, UPDATE or DELETE statement, keeping its plan under `key` when the plan holds no
    // bound value.
    void prepareQuery(std::string key, std::vector<detail::Token>&& tokens, std::vector<uint32_t> markers,
                      std::vector<cvar> values);
    // Drops the kept plans and table handles (the schema changes).
    void forgetPrepared();
    const cvar& parameterValue(const ValueExpr& node) override;
    void noteParameterLiteral(int32_t marker) override;
    CDatabase& storage() override { return database; }
    CVarTable<unsigned int>& tableHandle32(const cstr& table) override;
    CVarTable<unsigned long long>& tableHandle64(const cstr& table) override;
    // The row count the store keeps for a stored table, through its handle of the table's row-id width.
    uint64_t tableRowCount(const cstr& table, bool big) override;
    std::shared_ptr<IndexProbe> planIndexProbe(const JoinSource& source,
                                               const std::vector<const ValueExpr*>& conjuncts) override;
    std::optional<bool> probeExists(const JoinSource& source, const IndexProbe& probe,
                                    const detail::Row& outer) override;
    QueryPlan cachedSubqueryPlan(QueryPlan plan) override;
    // The result of a top-level query to the collector or delegate.
    void deliverResult(ResultSet& result);
    void executeTokens(std::vector<detail::Token>&& tokens);
    // The delivery rule of every result row: the collector, else the delegate, else nowhere.
    void deliverRow(Row& row, const std::vector<cstr>& names, const std::vector<cstr>& types) override;

    // ---- statements ----
    void createTable(Parser& parser);
    void dropTable(Parser& parser);
    void select(Parser& parser);
    void withStatement(Parser& parser);
    // Run the statement whose first word the parser has read, through changeStatement.
    void insert(Parser& parser);
    void update(Parser& parser);
    void deleteRows(Parser& parser);
    // Runs the INSERT, UPDATE or DELETE whose first word the parser has read, planned whole first.
    void changeStatement(Parser& parser);
    // The INSERT, UPDATE or DELETE at the parser, read to its end: the plan's run makes the change and
    // delivers the RETURNING rows, its result empty (the batch reader's entry).
    QueryPlan planChange(Parser& parser);
    // The statement's tree bound against the schema and planned as above.
    QueryPlan planChange(const ChangeTree& tree) override;

    // ---- batch and CSV inserts ----
    void insertRows(const cstr& sql, CVector<cvar>& rows);
    static CVector<cvar> parseCSV(const cstr& csv, bool header);
    // Inserts the records of CSV text as insertRows inserts parseCSV's rows, each field converted once,
    // from its text to the column's stored kind.
    void insertCSV(const cstr& sql, const cstr& csv, bool header);
    void insertCSVFile(const cstr& sql, const cstr& path, bool header);
    // The table, columns and RETURNING list of a batch insert statement.
    struct BatchTarget;
    // Plans the batch insert statement whole, then runs its sub-selects and `body` with its target.
    void runBatch(const cstr& sql, const std::function<void(const BatchTarget&)>& body);
    QueryPlan planBatchInsert(const ChangeTree& tree);

    // ---- schema file and change journal ----
    void changeSchema(const cvar& newSchema, const cstr& table, bool big, bool create);
    void recoverSchemaChange();
    void createStoredTable(const cvar& newSchema, const cstr& name, bool big);

    // ---- nested statements, WITH, row limits ----
    void collectRow(Row&& row, const std::vector<cstr>& names, const std::vector<cstr>& types);
    // Runs a nested statement text as a script and returns the rows it delivered.
    ResultSet runNested(const cstr& sql);
    // The same over tokens already read (separated by ";" tokens), which are not lexed again.
    ResultSet runNested(const std::vector<detail::Token>& tokens);
    // The statement at the parser planned with its sub-selects run by the plan, as the planner's
    // planStatement says.
    QueryPlan planStatement(Parser& parser) { return planner.planStatement(parser); }
    // A nested body's statements split at ";" tokens, each checked to be a query, then the nesting
    // bound checked, as runNested checks them before anything runs.
    std::vector<std::vector<detail::Token>> nestedStatements(const std::vector<detail::Token>& tokens) const;
    static void applyColumnAliases(ResultSet& result, const std::vector<cstr>& aliases);

    // ---- parse stage entries for statements that read expressions ----
    ParsedExpr parseExpression(Parser& parser);
    // A select list without DISTINCT ON (RETURNING).
    std::vector<SelectItem> parseSelectList(Parser& parser, bool& distinct);

    // ---- ordering and row limits ----
    static void applyLimit(std::vector<Row>& rows, const RowLimit& limit);
    static uint64_t columnCount(const ResultSet& result);

    // ---- FROM sources ----
    using TableInfo = detail::TableInfo;
    using FieldInfo = detail::FieldInfo;
    // Entries of the planner for the statements that change data.
    TableInfo tableInfo(Parser& parser, const cstr& name) { return planner.tableInfo(parser, name); }
    ValueExpr bindExpression(const ParsedExpr& node, const SourceList& list) {
        return planner.bindExpression(node, list);
    }

    // ---- SELECT ----
    // A whole query (set operations, ORDER BY and LIMIT included) from the parser's position to the
    // end of the query.
    ResultSet query(Parser& parser);
    // The same parsed, then bound against the sources of an enclosing level (none at the top), run
    // later.
    QueryPlan planQuery(Parser& parser, const SourceList* outer) { return planner.planQuery(parser, outer); }
    // Entries of the run stage for the planner.
    ResultSet runSelect(const SelectLevel& level, const Row& outer) override {
        return runner.runSelect(level, outer);
    }
    std::unique_ptr<RowOperator> openSelect(const SelectLevel& level, const Row& outer) override {
        return runner.openSelect(level, outer);
    }
    ResultSet runSetOperation(const SetOperation& operation, const Row& outer) override {
        return operation.run(outer);
    }
    std::unique_ptr<RowOperator> openSetOperation(const SetOperation& operation, const Row& outer) override {
        return operation.open(outer);
    }

    // ---- INSERT, UPDATE and DELETE: the write stage ----
    TableWriter writer{*this, planner, runner, evaluator};
};

// While runBatch plans: the batch insert's target and the run of its rows.
struct EngineState::BatchReading {
    SQL::BatchTarget& target;
    const std::function<void(const SQL::BatchTarget&)>& body;
};

} // namespace vx::rk

namespace vx {

class CSQL_ {
public:
    CSQL_(CSQL* owner, CSQLDelegate* delegate, const cstr& path, bool create)
        : owner(owner), engine(delegate, path, create) {}
    CSQL* owner;
    rk::SQL engine;
};

} // namespace vx
