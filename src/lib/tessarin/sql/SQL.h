// The SQL engine object behind vx::CSQL: the database, its schema and the state that statements share.
// Every statement and clause parser is a member and reads its statement through a detail::Parser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/Binding.h"
#include "sql/QueryPlan.h"
#include "sql/StatementTree.h"
#include "sql/Tokens.h"
#include "sql/ValueExpr.h"
#include "sql/Window.h"
#include "vx/CDatabase.h"
#include "vx/CSQL.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {
template <class K> class CVarTable;
}

namespace vx::rk {

class PreparedQueries;
class RowOperator;

namespace detail {

// The statement texts of a script, split at semicolons outside quotes and comments; pieces without
// tokens are dropped.
std::vector<cstr> splitStatements(const cstr& script);
bool hasTokens(const cstr& text);

} // namespace detail

// Equal SQL values hash alike: numbers by their double value, text by its bytes (DISTINCT, set
// operations and hash joins).
uint64_t sqlValueHash(const cvar& value);

struct Grouping;

class SQL : public JoinKinds {
public:
    using ValueExpr = rk::ValueExpr;
    using Parser = detail::Parser;
    using ResultSet = detail::ResultSet;
    using Row = detail::Row;

    using WindowSpec = rk::WindowSpec;
    using NamedWindow = rk::NamedWindow;
    using RowLimit = rk::RowLimit;
    using SetOrderItem = rk::SetOrderItem;
    using OrderKey = rk::OrderKey;
    using SetOrdering = rk::SetOrdering;
    using SelectItem = rk::SelectItem;
    using QueryPlan = rk::QueryPlan;
    using JoinSource = rk::JoinSource;
    using StarColumn = rk::StarColumn;
    using SourceList = rk::SourceList;
    using SelectLevel = rk::SelectLevel;

    // The deepest expression and the deepest chain of nested statements the engine accepts.
    static constexpr uint32_t kMaxExpressionDepth = 256;
    static constexpr uint32_t kMaxNestedStatements = 64;

    CSQLDelegate* delegate = nullptr;
    bool mapped = false;
    cstr path;
    cstr schemaPath;
    CDatabase database;
    cvar schema;
    ResultSet* collector = nullptr;
    // The named windows in force while a select list is bound.
    std::vector<NamedWindow> windows;
    std::vector<std::pair<cstr, ResultSet>> ctes;
    // Nested statements running now, below the top-level one.
    uint32_t nestedDepth = 0;
    // FROM sources are read through their indexes where WHERE or ON allows; off, every source is scanned.
    bool indexAccess = true;
    // Index probes made so far.
    uint64_t indexLookups = 0;
    // Rows that table scans have read so far.
    uint64_t rowsScanned = 0;
    // Rows that index lookups have read so far.
    uint64_t indexRowsRead = 0;
    // Correlated subqueries of expressions keep their results by the outer values they read.
    bool cacheSubqueries = true;
    // Top-level SELECT statements keep their plans for the next run of the same text; off, every
    // statement is planned again.
    bool keepPlans = true;
    // Statements run through kept plans so far.
    uint64_t preparedRuns = 0;

    // ---- prepared queries ----
    // The schema's version, bumped by every change: plans and table handles kept from an older one are
    // dropped.
    uint64_t schemaGeneration = 0;
    // Top-level statements run through kept plans so far; the correlated-subquery caches of a kept plan
    // start empty in each.
    uint64_t statementSerial = 0;
    // The values of the bound-parameter markers of the statement running now, in marker order, as
    // their literal tokens read.
    std::vector<cvar> parameterValues;
    // While a top-level query is planned to be kept: the markers read as plain literals, whether
    // planning used a bound value (then the plan is not kept), and the nested statements run so far.
    struct Preparing {
        bool active = false;
        std::vector<bool> literals;
        bool valueUsed = false;
        // Empties the result caches of the plan's correlated subqueries.
        std::vector<std::function<void()>> cacheClears;
    };
    Preparing preparing;
    uint64_t nestedRuns = 0;
    std::unique_ptr<PreparedQueries> prepared;

    // ---- sub-selects planned with their statement ----
    // Set, every derived table, WITH body and parenthesised branch runs as soon as it is planned, and
    // its rows give the types of its columns to the rest of the planning. A statement is planned that
    // way when planning it otherwise fails, or needs a column type that rows give and that no step of
    // its run settles; the switch makes every statement so.
    bool runSubselectsWhilePlanning = false;
    // While a statement is planned with nothing run: its sub-selects, in the order their planning
    // ended, to run before it. Null when sub-selects run as they are planned.
    StatementRowList* pendingRows = nullptr;
    // The WITH names in force while a statement is planned with nothing run.
    struct PlannedCte {
        cstr name;
        std::shared_ptr<StatementRows> rows;
        // The body's column names (its aliases applied) and planned types.
        ResultSet header;
        std::vector<char> unknownTypes;
    };
    std::vector<PlannedCte> plannedCtes;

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
    // Runs one SELECT statement, keeping its plan under `key` when the plan holds no bound value.
    void prepareQuery(std::string key, std::vector<detail::Token>&& tokens, std::vector<uint32_t> markers,
                      std::vector<cvar> values);
    // Drops the kept plans and table handles (the schema changes).
    void forgetPrepared();
    // The value of a literal read from a bound-parameter marker.
    cvar parameterValue(const ValueExpr& node);
    void noteParameterLiteral(int32_t marker);
    // The engine's open handle of a stored table, for index probes; kept while the schema stands.
    template <class K> CVarTable<K>& tableHandle(const cstr& table);
    // The result of a top-level query to the collector or delegate.
    void deliverResult(ResultSet& result);
    void executeTokens(std::vector<detail::Token>&& tokens);
    // The delivery rule of every result row: the collector, else the delegate, else nowhere.
    void deliverRow(Row& row, const std::vector<cstr>& names, const std::vector<cstr>& types);

    // ---- statements ----
    void createTable(Parser& parser);
    void dropTable(Parser& parser);
    void select(Parser& parser);
    void insert(Parser& parser);
    void update(Parser& parser);
    void deleteRows(Parser& parser);
    void withStatement(Parser& parser);

    // ---- batch and CSV inserts ----
    void insertRows(const cstr& sql, CVector<cvar>& rows);
    static CVector<cvar> parseCSV(const cstr& csv, bool header);
    // Inserts the records of CSV text as insertRows inserts parseCSV's rows, each field converted once,
    // from its text to the column's stored kind.
    void insertCSV(const cstr& sql, const cstr& csv, bool header);
    void insertCSVFile(const cstr& sql, const cstr& path, bool header);
    // The table, columns and RETURNING list of a batch insert statement.
    struct BatchTarget;
    BatchTarget batchTarget(const cstr& sql);

    // ---- schema file and change journal ----
    void changeSchema(const cvar& newSchema, const cstr& table, bool big, bool create);
    void recoverSchemaChange();
    void createStoredTable(const cvar& newSchema, const cstr& name, bool big);

    // ---- nested statements, WITH, row limits ----
    void collectRow(Row&& row, const std::vector<cstr>& names, const std::vector<cstr>& types);
    ResultSet runNested(const cstr& sql);
    // The same over tokens already read (separated by ";" tokens), which are not lexed again.
    ResultSet runNested(const std::vector<detail::Token>& tokens);
    static void completeTypes(ResultSet& result);
    // Plans the query at the parser (SELECT, VALUES, a parenthesised query or WITH over them) with
    // its sub-selects run by the plan, not by the planning. False, the parser where it was, when a part
    // of it must run while it is planned (then planning it that way gives its results and errors).
    bool planWithoutRuns(Parser& parser, QueryPlan& plan);
    // A nested statement's tokens planned as runNested would run them, to run with the statement.
    std::shared_ptr<StatementRows> planStatementRows(const std::vector<detail::Token>& tokens);
    // The WITH list after "with" and the SELECT it introduces, planned with nothing run.
    QueryPlan planWith(Parser& parser);
    // While planning runs nothing: the sub-select whose rows give the type of the bound expression
    // (over the list's sources, or a group row of `grouping`) when the statement runs, its column in
    // `column`; null when the planned type holds. Fails over to planning that runs sub-selects when
    // the type cannot be known before they run.
    std::shared_ptr<const StatementRows> typeSource(const ValueExpr& node, const SourceList& list,
                                                    size_t& column, const Grouping* grouping = nullptr) const;
    // The origin of the bound expression's planned type, as typeSource finds it, without failing.
    TypeOrigin typeOrigin(const ValueExpr& node, const SourceList& list,
                          const Grouping* grouping = nullptr) const;
    // Per column of a planned sub-select: whether its type is unknown before rows are read.
    static std::vector<char> unknownTypes(const QueryPlan& plan);
    static cstr valueTypeName(const cvar& value);
    cstr subqueryTokens(Parser& parser);
    // The indexes of the first token inside a parenthesised group and of its closing ")", which the
    // parser is left past.
    std::pair<uint64_t, uint64_t> subqueryRange(Parser& parser);
    std::vector<cstr> columnAliases(Parser& parser);
    static void applyColumnAliases(ResultSet& result, const std::vector<cstr>& aliases);
    RowLimit limitClause(Parser& parser);
    int64_t limitValue(Parser& parser, const char* clause);
    void nullsClause(Parser& parser, bool& nullsFirst, bool& nullsGiven);
    static int64_t toInteger(const cvar& value);
    static double toDouble(const cvar& value);

    // ---- types ----
    static cstr typeName(Parser& parser);
    static cstr storageType(cstr name);
    static cvar toStorage(const cvar& value, const cstr& type);

    // ---- expression parser ----
    ValueExpr parseExpression(Parser& parser);
    ValueExpr parseAnd(Parser& parser);
    ValueExpr parseNot(Parser& parser);
    ValueExpr parseComparison(Parser& parser);
    ValueExpr parseAdditive(Parser& parser);
    ValueExpr parseMultiplicative(Parser& parser);
    ValueExpr parseUnary(Parser& parser);
    ValueExpr parsePostfix(Parser& parser);
    ValueExpr parsePrimary(Parser& parser);
    ValueExpr parseRowValueIn(Parser& parser);
    // (a, b) op (c, d) and (a, b) op (SELECT ...) for the comparison operators and IS [NOT] DISTINCT FROM.
    ValueExpr parseRowComparison(Parser& parser);
    static bool isRowComparison(const Parser& parser);
    ValueExpr parseCase(Parser& parser);
    ValueExpr parseCast(Parser& parser);
    ValueExpr parseFunctionCall(Parser& parser);
    ValueExpr parseIntervalLiteral(Parser& parser);
    // The rest of an aggregate call after its "(": DISTINCT, the argument or *, ORDER BY, ")" and
    // FILTER (WHERE ...).
    void parseAggregateCall(Parser& parser, ValueExpr& call);
    ValueExpr qualifiedName(Parser& parser);
    ValueExpr finishComparison(Parser& parser, ValueExpr::Op op, ValueExpr&& left);
    ValueExpr finishBetween(Parser& parser, ValueExpr::Op op, ValueExpr&& left);
    ValueExpr finishIn(Parser& parser, ValueExpr::Op op, ValueExpr&& left);
    ValueExpr finishPattern(Parser& parser, ValueExpr::Op op, ValueExpr&& left);
    static bool isRowValueIn(const Parser& parser);
    static bool atLiteral(const Parser& parser);
    static bool atDateTimeKeyword(const Parser& parser);
    // Cuts out the parenthesised subquery at the parser, keeping its tokens in the node and its text.
    void readSubquery(Parser& parser, ValueExpr& node, cstr& text);
    static ValueExpr makeComparison(ValueExpr::Op op, ValueExpr&& left, ValueExpr&& right);
    static ValueExpr makeLiteral(cvar value);
    static ValueExpr makeUnary(ValueExpr::Kind kind, ValueExpr&& operand);

    // ---- special call forms and named arguments ----
    static ValueExpr::Quantifier parseQuantifier(Parser& parser);
    void parseExtract(Parser& parser, ValueExpr& call);
    void parsePosition(Parser& parser, ValueExpr& call);
    void parseSubstring(Parser& parser, ValueExpr& call);
    void parseTrim(Parser& parser, ValueExpr& call);
    void parseOverlay(Parser& parser, ValueExpr& call);
    void parseMakeInterval(Parser& parser, ValueExpr& call);
    void parseArgumentList(Parser& parser, ValueExpr& call);
    bool parseNamedCall(const cstr& function, Parser& parser, ValueExpr& call);
    // Each position of a function lists the names under which a named argument may give it.
    using ParameterNames = std::vector<std::vector<const char*>>;
    void parseNamedArguments(Parser& parser, ValueExpr& call, const cstr& function,
                             const ParameterNames& names, size_t minimum, size_t maximum);
    static size_t parameterIndex(const cstr& function, const cstr& name, const ParameterNames& names);
    static void expectNamedOperator(Parser& parser);
    static cstr argumentCountMessage(const cstr& function, size_t minimum, size_t maximum);
    static size_t makeIntervalParameter(const cstr& name);

    // ---- intervals ----
    static cvar makeInterval(int64_t seconds);
    static int64_t parseIntervalText(const cstr& text);
    static bool isInterval(const cvar& value);
    static int64_t intervalLength(const cvar& value);
    static cvar intervalValue(int64_t seconds) { return makeInterval(seconds); }
    // ISO date/time text moved by a number of seconds: a date becomes a timestamp, a time wraps.
    static cvar shiftDateTime(const cvar& value, int64_t seconds);

    // ---- date and time text ----
    // The fields read from ISO text; the date fields and the time fields are set together.
    struct DateTimeParts {
        int64_t year = 0;
        bool hasYear = false;
        int64_t month = 0;
        bool hasMonth = false;
        int64_t day = 0;
        bool hasDay = false;
        int64_t hour = 0;
        bool hasHour = false;
        int64_t minute = 0;
        bool hasMinute = false;
        int64_t second = 0;
        bool hasSecond = false;
    };
    static DateTimeParts parseDateTime(const cstr& text);
    static void checkDate(int64_t year, int64_t month, int64_t day);
    static void checkTime(int64_t hour, int64_t minute, int64_t second);
    static int64_t dayOfWeek(int64_t year, int64_t month, int64_t day);
    static int64_t dayOfYear(int64_t year, int64_t month, int64_t day);
    static int64_t isoWeek(int64_t year, int64_t month, int64_t day);
    static int64_t isoYear(int64_t year, int64_t month, int64_t day);
    static int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
    static void civilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day);
    static int64_t epochSeconds(const DateTimeParts& parts);
    static cstr dateText(int64_t year, int64_t month, int64_t day);
    static cstr timeText(int64_t hour, int64_t minute, int64_t second);
    static cstr timestampText(int64_t year, int64_t month, int64_t day, int64_t seconds);
    static cstr partsTimestampText(const DateTimeParts& parts);
    static cstr partsTimeText(const DateTimeParts& parts);
    static int64_t requiredField(const cstr& name, int64_t value, bool present);
    static cstr intervalText(int64_t seconds);
    // The text of any SQL value: strings as they are, intervals as interval text, the rest as values
    // print.
    static cstr valueText(const cvar& value);
    static cstr currentTimeText(const char* pattern);

    // ---- scalar function library ----
    CVector<cvar> evaluateArguments(const std::vector<ValueExpr>& args, const Row& row);
    static void expectArguments(const cstr& name, const CVector<cvar>& values, size_t count);
    static void expectArgumentNodes(const cstr& name, const std::vector<ValueExpr>& nodes, size_t count);
    static void expectMinArgumentNodes(const cstr& name, const std::vector<ValueExpr>& nodes, size_t count);

    // ---- evaluation ----
    cvar evaluate(const ValueExpr& node, const Row& row);
    cvar callFunction(const ValueExpr& node, const Row& row);
    static cvar castValue(const cvar& value, const cstr& type);
    cvar evaluateCase(const ValueExpr& node, const Row& row);
    cvar evaluateComparison(const ValueExpr& node, const Row& row);
    cvar evaluateBetween(const ValueExpr& node, const Row& row);
    cvar evaluateIn(const ValueExpr& node, const Row& row);
    cvar evaluatePattern(const ValueExpr& node, const Row& row);
    static cvar arithmetic(const cvar& left, const cvar& right, ValueExpr::Kind kind);
    // The comparison of two non-null values under one operator code (Eq to Ge).
    static bool compareValues(const cvar& a, const cvar& b, ValueExpr::Op op);
    static bool countsAsTrue(const cvar& value);
    static bool countsAsNull(const cvar& value);

    // ---- ordering and row limits ----
    static bool sortsBefore(const cvar& a, const cvar& b, bool descending, bool nullsFirst, bool nullsGiven);
    static void applyLimit(std::vector<Row>& rows, const RowLimit& limit);
    SetOrdering parseSetOrdering(const cstr& tail, const ResultSet& merged);
    std::vector<SetOrderItem> setOrderItems(Parser& parser, const ResultSet& merged);
    uint64_t setOrderColumn(Parser& parser, const ResultSet& merged);
    static uint64_t findSetColumn(const std::vector<cstr>& names, const cstr& name);
    static bool compareSetRows(const std::vector<SetOrderItem>& items, const Row& a, const Row& b);
    static uint64_t columnCount(const ResultSet& result);

    // ---- FROM sources ----
    using TableInfo = detail::TableInfo;
    using FieldInfo = detail::FieldInfo;
    // A nested source list over all sources of `outer`: they become the enclosing level.
    static SourceList nestedSources(const SourceList& outer, size_t count);
    TableInfo tableInfo(Parser& parser, const cstr& name);
    static TableInfo resultTableInfo(const cstr& name, const ResultSet& result);
    // Reads the FROM items and joins of one level into the list (empty, or the enclosing sources).
    void fromClause(Parser& parser, SourceList& list);
    JoinSource fromItem(Parser& parser, SourceList& list);
    // A parenthesised query run now; `what` names it in the missing-alias message.
    JoinSource derivedSource(Parser& parser, uint64_t offset, const char* what);
    JoinSource valuesSource(Parser& parser, uint64_t offset);
    JoinSource lateralSource(Parser& parser, const SourceList& list);
    TableInfo lateralTableInfo(const cstr& alias, const QueryPlan& plan, const std::vector<cstr>& aliases);
    static void checkDuplicateColumns(const TableInfo& info, const char* what);

    // Reads a source's alias (required when `what` names the source) and returns its column aliases.
    std::vector<cstr> sourceAlias(Parser& parser, JoinSource& source, const char* what);
    static void renameColumns(JoinSource& source, const std::vector<cstr>& aliases);
    void addSource(SourceList& list, JoinSource&& source, const std::vector<cstr>& usingNames);
    static bool isJoinOrClauseWord(const Parser& parser);
    // Binds every column reference of the expression to its place in the joined row.
    void bindExpression(ValueExpr& node, const SourceList& list);
    ValueExpr resolveColumn(const ValueExpr& node, const SourceList& list);
    static void markColumns(const ValueExpr& node, std::vector<bool>& used);
    // The storage type code of a bound expression: a column's declared type, a cast's target, else "var".
    static cstr expressionType(const ValueExpr& node, const SourceList& list);

    // ---- joined rows ----
    // The rows of a stored-table source, its fields only; the columns `used` does not name stay null.
    void readSourceRows(const JoinSource& source, const std::vector<bool>& used, std::vector<Row>& out);
    // Calls `visit` with every joined row of the list (columnCount values, the outer row's first)
    // until it returns false.
    // `firstFilter` is tested on the first source's rows before they are joined. The conjuncts of
    // `firstFilter` and `where` (which the caller tests) may choose an index for a source.
    void joinedRows(const SourceList& list, const Row& outer, const std::function<bool(const Row&)>& visit,
                    const ValueExpr* firstFilter = nullptr, const ValueExpr* where = nullptr);
    // The same rows as a pull stream; `start` receives the row that the stream's rows begin from (the
    // outer row's columns, the rest null) and must outlive the stream.
    std::unique_ptr<RowOperator> joinedRowSource(const SourceList& list, const Row& outer, Row& start,
                                                 const ValueExpr* firstFilter, const ValueExpr* where);

    // ---- SELECT ----
    // DISTINCT ON expressions go to `distinctOn`; without it the list may not have them.
    std::vector<SelectItem> parseSelectList(Parser& parser, bool& distinct,
                                            std::vector<ValueExpr>* distinctOn = nullptr);
    // A whole query (set operations, ORDER BY and LIMIT included) from the parser's position to the
    // end of the query.
    ResultSet query(Parser& parser);
    // The same bound against the sources of an enclosing level (none at the top), run later.
    QueryPlan planQuery(Parser& parser, const SourceList* outer);
    QueryPlan planSetTerm(Parser& parser, bool allowTail, const SourceList* outer);
    QueryPlan planSelect(Parser& parser, bool allowTail, const SourceList* outer);
    // A parenthesised query's tokens (without the end token) planned on their own parser.
    QueryPlan planNested(const std::vector<detail::Token>& tokens, const SourceList* outer);
    ResultSet runSelect(const SelectLevel& level, const Row& outer);
    // The level's rows for an outer row as a stream, read as far as they are pulled.
    std::unique_ptr<RowOperator> openSelect(const SelectLevel& level, const Row& outer);
    // Keeps the first row of each DISTINCT ON key, in order; the key is the values of each row from
    // `keyStart` on, which are cut off. Keys are equal as DISTINCT compares rows.
    static void distinctOnRows(std::vector<Row>& rows, size_t keyStart);
    // Binds the level's DISTINCT ON keys once its outputs are bound: a position or an output's name
    // stands for that output, anything else is an expression over the level's rows.
    void bindDistinctOn(SelectLevel& level, std::vector<ValueExpr>& keys);

    // ---- window calls ----
    static bool isWindowCall(const Parser& parser);
    ValueExpr windowCall(Parser& parser);
    void filterClause(Parser& parser, bool& hasFilter, ValueExpr& filter);
    void windowSpec(Parser& parser, WindowSpec& spec);
    void windowFrame(Parser& parser, WindowSpec& spec);
    static void frameBound(Parser& parser, uint32_t& kind, int64_t& offset);
    static void checkFrame(const WindowSpec& spec);
    std::vector<NamedWindow> windowClause(Parser& parser);
    void applyNamedWindow(WindowSpec& spec) const;
    // Binds against the level's sources, or with `grouping` against its group rows.
    void bindWindowCall(ValueExpr& node, const SourceList& list, Grouping* grouping = nullptr);
    // Moves the window calls of bound select expressions into `calls`, each replaced by a read of the
    // joined-row column after `columnCount` where its value will be.
    static void collectWindowCalls(std::vector<ValueExpr>& outputs, uint64_t columnCount,
                                   std::vector<ValueExpr>& calls);

    // ---- window evaluation ----
    using Partition = std::vector<uint64_t>;
    void applyWindows(std::vector<Row>& rows, const std::vector<ValueExpr>& calls);
    std::vector<cvar> evaluateWindow(const std::vector<Row>& rows, const ValueExpr& call);
    std::vector<Partition> windowPartitions(const std::vector<Row>& rows, const WindowSpec& spec);
    // Fills the results of one partition, its positions sorted, with the ORDER BY keys of every row.
    void computeWindow(const std::vector<Row>& rows, const Partition& partition, const std::vector<Row>& keys,
                       const ValueExpr& call, std::vector<cvar>& results);

    // ---- grouping and aggregates ----
    // Whether the SELECT level whose parser stands after WHERE groups or aggregates.
    static bool groupsRows(const Parser& parser, const std::vector<SelectItem>& items);
    // Reads GROUP BY and HAVING and binds the keys and the condition; `singleTable` says the level
    // reads one stored table named without alias.
    std::shared_ptr<Grouping> planGrouping(Parser& parser, const SourceList& list,
                                           const std::vector<SelectItem>& items, bool singleTable);
    ValueExpr groupByItem(Parser& parser, const SourceList& list, const std::vector<SelectItem>& items);
    static ValueExpr resolveGroupAliases(const ValueExpr& node, const std::vector<SelectItem>& items);
    enum class GroupedPlace { Select, Having, OrderBy };
    // The expression bound over group rows: GROUP BY expressions become key columns and aggregate
    // calls result columns; any other column of the level fails.
    ValueExpr bindGrouped(Grouping& grouping, const ValueExpr& node, const SourceList& list,
                          GroupedPlace place);
    // `label` names a call that is a whole select item in the argument type check (its alias).
    ValueExpr bindAggregateCall(Grouping& grouping, const ValueExpr& node, const SourceList& list,
                                const cstr& label = cstr());
    static cstr groupedType(const Grouping& grouping, const ValueExpr& node, const SourceList& list);
    // The group rows of a grouped level for one outer row, in order of each group's first row.
    std::vector<Row> groupRows(const SelectLevel& level, const Row& outer);
    // The clauses of a grouped subquery come in order: GROUP BY, HAVING, ORDER BY, LIMIT/OFFSET.
    static void checkGroupedTailOrder(const Parser& parser);
    // Literals compare by value; a bound parameter's value compared here is fixed in the plan.
    bool sameExpression(const ValueExpr& a, const ValueExpr& b);
    static bool containsAggregate(const ValueExpr& node);
    // ---- CREATE TABLE ----
    struct ColumnConstraints {
        bool notNull = false;
        bool unique = false;
        bool hasDefault = false;
        cstr defaultSql;
        bool primaryKey = false;
    };
    ColumnConstraints columnConstraints(Parser& parser, const cstr& type);
    cstr defaultClause(Parser& parser, const cstr& type);
    static bool booleanOption(Parser& parser);

    // ---- INSERT, UPDATE and DELETE ----
    // The output of RETURNING, bound to a table row (the row id in element 0, column p at p + 1).
    struct Returning {
        bool given = false;
        std::vector<ValueExpr> outputs;
        std::vector<cstr> names;
        std::vector<cstr> types;
    };
    // One statement's change of a table: new rows, replacing versions of stored rows (their ids in
    // element 0) and erased row ids. Committed as a whole or not at all.
    struct TableChange {
        std::vector<Row> inserted;
        std::vector<Row> replaced;
        std::vector<uint64_t> erased;
    };
    std::vector<uint64_t> insertColumns(Parser& parser, const TableInfo& info);
    static uint64_t columnIndex(const TableInfo& info, const cstr& name);
    Row defaultRow(const TableInfo& info);
    cvar evaluateDefault(const TableInfo& info, uint64_t position);
    // The table as the only FROM source, its columns from row element 1 on.
    SourceList tableSource(const TableInfo& info);
    Returning returning(Parser& parser, const TableInfo& info);
    void emitReturning(const Returning& projection, const std::vector<Row>& rows);
    // A WHERE condition bound to the table's rows; null without WHERE.
    std::shared_ptr<ValueExpr> whereClause(Parser& parser, const SourceList& source);
    // The stored rows that the condition accepts, copied, in row-id order.
    std::vector<Row> matchingRows(const TableInfo& info, const ValueExpr* condition);
    void executeInsert(const TableInfo& info, std::vector<Row>& rows);
    // Checks NOT NULL first, then, under the table's write lock, UNIQUE against the statement's rows
    // and the stored rows it keeps, stages the change and commits it.
    void applyChange(const TableInfo& info, const TableChange& change);
    void enforceNotNull(const TableInfo& info, const Row& row);

    // ---- subqueries in expressions ----
    // Binds the subquery text or tokens of the node against the enclosing level's sources.
    QueryPlan bindSubquery(const ValueExpr& node, const cstr& text, const SourceList& list);
    void bindSubqueries(ValueExpr& node, const SourceList& list);
    cvar scalarSubqueryValue(const JoinScalarSubquery& subquery, const Row& row);
    bool subqueryExists(const JoinSubquery& subquery, const Row& row);
    cvar evaluateRowIn(const ValueExpr& node, const Row& row);
    cvar compareRowValue(const ValueExpr& node, const Row& row);
    // The three-valued comparison of two rows of values: null when nulls leave it undecided.
    static cvar compareRows(const Row& left, const Row& right, ValueExpr::Op op);
    // The values of a one-column subquery for the current row, converted to its element type.
    std::vector<cvar> subqueryValues(const JoinSubquery& subquery, const Row& row);
    // `value IN (subquery)` or NOT IN, the subquery's rows read until one decides.
    cvar inSubquery(const cvar& value, const JoinSubquery& subquery, const Row& row, ValueExpr::Op op);
    cvar compareQuantified(const ValueExpr& node, const cvar& left, const Row& row);
    static cvar inValues(const cvar& value, const std::vector<cvar>& candidates, ValueExpr::Op op);
    static bool endsQuery(const Parser& parser);
    // The total order of ORDER BY: nulls by the item's rule, numbers together, text bytewise, then
    // other kinds by kind.
    static int compareForOrder(const cvar& a, const cvar& b);
    // One ORDER BY item's verdict on two values: below 0 when a comes first, 0 when neither does.
    // Nulls come first when NULLS FIRST is given, else when the item descends.
    static int compareOrderItem(const cvar& a, const cvar& b, bool descending, bool nullsFirst,
                                bool nullsGiven);
    static void removeDuplicateRows(std::vector<Row>& rows);
};

// Thrown while a statement is planned with nothing run, when the planning needs what only rows give.
struct RowsNeeded {};

// Sub-selects run as they are planned while it lives.
class SubselectsRunWhilePlanned {
public:
    explicit SubselectsRunWhilePlanned(SQL& engine)
        : engine_(engine), saved_(std::exchange(engine.runSubselectsWhilePlanning, true)) {}
    SubselectsRunWhilePlanned(const SubselectsRunWhilePlanned&) = delete;
    SubselectsRunWhilePlanned& operator=(const SubselectsRunWhilePlanned&) = delete;
    ~SubselectsRunWhilePlanned() { engine_.runSubselectsWhilePlanning = saved_; }

private:
    SQL& engine_;
    bool saved_;
};

// Bound subqueries of expressions: IN, ANY/ALL and EXISTS; row-value IN; scalar.
struct JoinSubquery {
    SQL::QueryPlan plan;
    cstr type;
};
struct JoinRowSubquery {
    SQL::QueryPlan plan;
    // Per element of the row: the sub-select whose rows give its type in each run (else null, and
    // the node's rowTypes hold), and that column of its rows.
    std::vector<std::shared_ptr<const StatementRows>> typeRows;
    std::vector<size_t> typeColumns;
};
struct JoinScalarSubquery {
    SQL::QueryPlan plan;
    cstr type;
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
