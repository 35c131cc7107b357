// The binder and planner: a query tree bound against the schema and the enclosing levels (names,
// types, aggregates, windows, correlation) and planned into a QueryPlan that the run stage runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/StatementTree.h"
#include "sql/base/Tokens.h"
#include "sql/base/ValueExpr.h"
#include "sql/parse/QueryTree.h"
#include "sql/parse/Window.h"
#include "sql/plan/QueryPlan.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

class PlanningEngine;
class Evaluator;
struct Grouping;

// An operand that reads no row (literals, bound values and expressions of them) and the conversion to
// the type of the column it is compared with: converted once per run of its statement, before any row
// is read, so that one that does not convert fails the statement whatever rows it would meet.
struct FixedOperand {
    ValueExpr expr;
    OperandConversion conversion;
};
using FixedOperandList = std::vector<FixedOperand>;

class QueryPlanner : public JoinKinds {
public:
    using Parser = detail::Parser;
    using ResultSet = detail::ResultSet;
    using Row = detail::Row;
    using TableInfo = detail::TableInfo;
    using FieldInfo = detail::FieldInfo;

    QueryPlanner(PlanningEngine& engine, Evaluator& evaluator) : engine(engine), evaluator(evaluator) {}
    QueryPlanner(const QueryPlanner&) = delete;
    QueryPlanner& operator=(const QueryPlanner&) = delete;

    PlanningEngine& engine;
    // Evaluates the rows of VALUES lists when a plan runs.
    Evaluator& evaluator;

    // ---- planning state ----
    // The named windows in force while a select list is bound.
    std::vector<NamedWindow> windows;
    // While a statement is planned: its sub-selects, in the order their planning ended, to run before
    // it. Null between statements.
    StatementRowList* pendingRows = nullptr;
    // While a statement is planned: its fixed operands, in the order their conversions fail. Null
    // between statements.
    FixedOperandList* pendingOperands = nullptr;
    // The WITH names in force while a statement is planned.
    struct PlannedCte {
        cstr name;
        std::shared_ptr<StatementRows> rows;
        // The body's column names (its aliases applied) and planned types.
        ResultSet header;
    };
    std::vector<PlannedCte> plannedCtes;
    // When set, a line per FROM source of every level planned, its access path in words ("p: hash join
    // on id"), for tests that check the planner's choice.
    std::vector<std::string>* accessNotes = nullptr;
    // Adds a line to accessNotes when it is set.
    void noteAccess(std::string_view line);

    // ---- whole queries ----
    // Plans the query at the parser (SELECT, VALUES, a parenthesised query or WITH over them), or the
    // INSERT, UPDATE or DELETE (WITH before it or not), to the end of its statement with its sub-selects
    // run by the plan, not by the planning. A query is parsed whole first: a syntax error is thrown
    // before anything is bound. A failure of the planning is thrown after the sub-selects planned
    // before it have run, unless one of them fails first.
    QueryPlan planStatement(Parser& parser);
    // A query (set operations, ORDER BY and LIMIT included) parsed, then bound against the sources of
    // an enclosing level (none at the top), run later.
    QueryPlan planQuery(Parser& parser, const SourceList* outer);
    // A query tree (without its WITH list) bound and planned.
    QueryPlan planQuery(const QueryTree& tree, const SourceList* outer);
    QueryPlan planSetTerm(const SetTermTree& term, const SourceList* outer);
    QueryPlan planSelect(const SelectTree& tree, const SourceList* outer);
    // The ORDER BY items of a whole set operation over its output names.
    static std::vector<SetOrderItem> setOrderItems(const std::vector<SetOrderTree>& order,
                                                   const std::vector<cstr>& names);
    // A parenthesised body: bound against `outer` as one query, else planned or run as nested
    // statements.
    QueryPlan planNested(const QueryBody& body, const SourceList* outer);
    // A subquery's tree bound against the enclosing level.
    QueryPlan planNested(const QueryTree& tree, const SourceList& outer);

    // ---- WITH and sub-selects planned with their statement ----
    // A parsed body's statements planned to run with the statement, their rows joined in order.
    std::shared_ptr<StatementRows> planBodyRows(const QueryBody& body);
    // A parsed WITH query (its list and the SELECT, INSERT, UPDATE or DELETE it introduces) planned
    // with nothing run.
    QueryPlan planWith(const QueryTree& tree);
    // While planning runs nothing: the sub-select whose rows give the type of the bound expression
    // (over the list's sources, or a group row of `grouping`) when the statement runs, its column in
    // `column`; null when the planned type holds.
    std::shared_ptr<const StatementRows> typeSource(const ValueExpr& node, const SourceList& list,
                                                    size_t& column, const Grouping* grouping = nullptr) const;
    // The origin of the bound expression's planned type, as typeSource finds it.
    TypeOrigin typeOrigin(const ValueExpr& node, const SourceList& list,
                          const Grouping* grouping = nullptr) const;
    // While planning runs nothing: a type made from types that rows give, by a step that runs among
    // the statement's sub-selects, after those it reads.
    TypeOrigin typeMadeWhenRun(std::function<cstr()> type) const;

    // ---- FROM sources ----
    // A nested source list over all sources of `outer`: they become the enclosing level.
    static SourceList nestedSources(const SourceList& outer, size_t count);
    TableInfo tableInfo(Parser& parser, const cstr& name);
    // A stored table as the schema describes it.
    static TableInfo resultTableInfo(const cstr& name, const ResultSet& result);
    // Binds the FROM items and joins of one level into the list (empty, or the enclosing sources).
    void fromClause(const std::vector<FromTree>& items, SourceList& list);
    JoinSource fromItem(const FromTree& item, SourceList& list);
    // A derived table or VALUES table: planned to run with the statement, or run now.
    JoinSource derivedSource(const FromTree& item, uint64_t offset);
    JoinSource lateralSource(const FromTree& item, const SourceList& list);
    TableInfo lateralTableInfo(const cstr& alias, const QueryPlan& plan, const std::vector<cstr>& aliases);
    static void checkDuplicateColumns(const TableInfo& info, const char* what);
    static void renameColumns(JoinSource& source, const std::vector<cstr>& aliases);
    void addSource(SourceList& list, JoinSource&& source, const std::vector<cstr>& usingNames);
    // The access path of each of the level's sources from the row counts the store keeps, the indexes
    // its conjuncts fit and the rows estimated before each join; its WHERE split already.
    void chooseAccessPaths(SelectLevel& level);

    // ---- names and types ----
    // The bound expression: every column reference at its place in the joined row, every subquery
    // planned against the list's sources.
    ValueExpr bindExpression(const ParsedExpr& node, const SourceList& list);
    // The bound form of an expression read on its own, with no row: its columns stay unresolved and its
    // subqueries unplanned, so that evaluating one fails.
    static ValueExpr bindWithoutSources(const ParsedExpr& node);
    // A bound node with the parsed node's own fields and none of its operands.
    static ValueExpr boundShell(const ParsedExpr& node);
    ValueExpr resolveColumn(const ParsedExpr& node, const SourceList& list);
    static void markColumns(const ValueExpr& node, std::vector<bool>& used);
    // The storage type code of a bound expression: a column's declared type, a cast's target, else "var".
    static cstr expressionType(const ValueExpr& node, const SourceList& list);
    // The storage type of a comparison's operand: expressionType's, where a group's key that is a plain
    // column stands for that column ("var" for its other keys and aggregates).
    static cstr operandType(const ValueExpr& node, const SourceList& list, const Grouping* grouping);
    // Records on a comparison, BETWEEN or IN list whose tested value is a plain column (or a group's key
    // that is one) how its other operands are converted to that column's type; none when they are
    // columns that need no conversion. On a row value, the types of its items (recordRowTypes).
    static void recordConversion(ValueExpr& node, const SourceList& list, const Grouping* grouping = nullptr);
    // Records on a row value the types of its items, which its right row's values are converted to, and
    // where a plain column on the right meets a left item that is none, that column's type for the item.
    static void recordRowTypes(ValueExpr& node, const SourceList& list, const Grouping* grouping = nullptr);
    // Notes the operand for the statement's run when it reads no row and the conversion may change it.
    void noteFixedOperand(const ValueExpr& operand, const OperandConversion& conversion);
    // The same for the operands of a comparison, BETWEEN, IN list or right row that converts them.
    void noteFixedOperands(const ValueExpr& node);
    // Moves the operands noted from `from` on before those noted from `to` on: one clause's conversions
    // fail before an earlier planned one's.
    void moveFixedOperands(size_t to, size_t from);
    size_t fixedOperandCount() const { return pendingOperands ? pendingOperands->size() : 0; }

    // ---- DISTINCT ON ----
    // Binds the level's DISTINCT ON keys once its outputs are bound: a position or an output's name
    // stands for that output, anything else is an expression over the level's rows.
    void bindDistinctOn(SelectLevel& level, const std::vector<ParsedExpr>& keys);

    // ---- window calls ----
    ParsedWindow applyNamedWindow(const ParsedWindow& spec) const;
    // Binds against the level's sources, or with `grouping` against its group rows.
    ValueExpr bindWindowCall(const ParsedExpr& node, const SourceList& list, Grouping* grouping = nullptr);
    // The storage type of a window function's result over an argument of `argType`.
    static cstr windowResultType(int32_t function, const cstr& argType);

    // ---- grouping and aggregates ----
    // Binds the level's GROUP BY keys and HAVING condition; `singleTable` says the level reads one
    // stored table named without alias.
    std::shared_ptr<Grouping> planGrouping(const SelectTree& tree, const SourceList& list,
                                           const std::vector<SelectItem>& items, bool singleTable);
    // A GROUP BY key bound, its name in `name` and, where it holds a subquery, its written form in
    // `written`.
    ValueExpr groupByItem(const GroupKeyTree& item, const SourceList& list,
                          const std::vector<SelectItem>& items, cstr& name,
                          std::shared_ptr<const ParsedExpr>& written);
    static ParsedExpr resolveGroupAliases(const ParsedExpr& node, const std::vector<SelectItem>& items);
    enum class GroupedPlace { Select, Having, OrderBy };
    // The expression bound over group rows: GROUP BY expressions become key columns and aggregate
    // calls result columns; any other column of the level fails.
    ValueExpr bindGrouped(Grouping& grouping, const ParsedExpr& node, const SourceList& list,
                          GroupedPlace place);
    // The same for an expression bound already over the level's rows (a * column).
    ValueExpr groupBound(Grouping& grouping, const ValueExpr& bound, GroupedPlace place);
    // The grouped levels whose subqueries are being planned, innermost last. Such a subquery runs for its
    // group's first row, so of the level's columns it may read only the GROUP BY keys.
    struct GroupedSubqueries {
        const Grouping* grouping;
        GroupedPlace place;
    };
    std::vector<GroupedSubqueries> groupedSubqueries;
    // Fails when the column `bound`, found outside the level being bound, is a column of one of those
    // levels that is not among its keys.
    void checkGroupedOuterRead(const ParsedExpr& node, const ValueExpr& bound);
    // Fails for a column of the level that is neither a key nor inside an aggregate call.
    [[noreturn]] static void ungroupedColumn(const Grouping& grouping, const cstr& table, const cstr& column,
                                             GroupedPlace place);
    // `label` names a call that is a whole select item in the argument type check (its alias).
    ValueExpr bindAggregateCall(Grouping& grouping, const ParsedExpr& node, const SourceList& list,
                                const cstr& label = cstr());
    static cstr groupedType(const Grouping& grouping, const ValueExpr& node, const SourceList& list);
    // Literals compare by value; a bound parameter's value compared here is fixed in the plan.
    bool sameExpression(const ValueExpr& a, const ValueExpr& b);
    // Whether two parsed expressions are written alike: the same nodes, names and literals, and
    // subqueries of the same text. A bound parameter's value compared here is fixed in the plan.
    bool sameWritten(const ParsedExpr& a, const ParsedExpr& b);

    // ---- subqueries in expressions ----
    // Binds the parsed subquery of the node against the enclosing level's sources; `keysOnly` tells
    // whether its index's keys alone answer EXISTS.
    QueryPlan bindSubquery(const QueryBody& query, const SourceList& list, bool* keysOnly = nullptr);
    // Plans the subquery of the parsed node into its bound node, whose operands are bound already.
    void bindSubqueries(ValueExpr& bound, const ParsedExpr& node, const SourceList& list,
                        const Grouping* grouping = nullptr);
};

// A column reference bound to its place in the joined row.
ValueExpr columnAt(uint64_t index, const cstr& table, const cstr& name);

} // namespace vx::rk
