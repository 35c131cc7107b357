// The binder's records: stored and derived tables as the schema describes them, the FROM sources of a
// query level placed in its joined row, and the query plans that sources and subqueries run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sql/base/ValueExpr.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

class RowOperator;

namespace detail {

using Row = CVector<cvar>;

// The rows of one nested statement with their column names and storage type names.
struct ResultSet {
    std::vector<Row> rows;
    std::vector<cstr> names;
    std::vector<cstr> types;
};

// One column of a table description.
struct FieldInfo {
    cstr name;
    // Storage type code: "u1" ... "f8", "str" or "var".
    cstr type;
    bool notNull = false;
    bool unique = false;
    bool hasDefault = false;
    cstr defaultSql;
};

// The columns of a stored table, a CTE, a derived table or a VALUES table.
struct TableInfo {
    cstr name;
    std::vector<FieldInfo> fields;
    bool big = false;
    // Keys of several columns (indexes into `fields`) whose value combinations are distinct; a
    // combination holding a null never collides.
    std::vector<std::vector<uint64_t>> uniqueKeys;
};

} // namespace detail

// The description of a stored table in the schema value.
detail::TableInfo describeTable(const cvar& schemaValue, const cstr& name);

struct JoinKinds {
    enum JoinKind : uint32_t {
        FirstSource = 0,
        InnerJoin = 1,
        CrossJoin = 2,
        LeftJoin = 3,
        RightJoin = 4,
        FullJoin = 5
    };
};

struct StatementRows;
struct IndexProbe;
struct KeptValues;

// How the run reads a FROM source, as the planner chose it. The first source of a level is scanned (or
// its rows read) or probed through an index once per read of the level; a later one is probed per left
// row, hashed by the key of an equality with the sources before it, or read whole for every left row.
enum class AccessPath : uint8_t { Scan, IndexProbe, HashJoin, NestedLoop };

// Where a query column's planned type "var" comes from when the rows of a sub-select give it: that
// column of the sub-select's rows in each run, settled by the step of the run that reads them.
struct TypeOrigin {
    std::shared_ptr<const StatementRows> rows;
    size_t column = 0;
};

// A query bound once against the sources of its enclosing levels and run for one outer row at a
// time: the outer row's values start every joined row.
struct QueryPlan {
    std::vector<cstr> names;
    std::vector<cstr> types;
    std::function<detail::ResultSet(const detail::Row& outer)> run;
    // The rows of `run` as a stream read as far as it is pulled; empty where only `run` is planned.
    std::function<std::unique_ptr<RowOperator>(const detail::Row& outer)> open;
    // The positions of the outer row that the query reads, ascending; null when not known.
    std::shared_ptr<const std::vector<uint64_t>> correlation;
    // Whether the query gives a row for the outer row, told without reading one (an index's keys decide
    // it); empty when it cannot tell, and then nothing when the keys cannot be looked up.
    std::function<std::optional<bool>(const detail::Row& outer)> exists;
    // For a query that reads no outer value and whose result is kept for the statement: the values of its
    // first column converted to the type and then by the conversion, as IN looks them up; empty otherwise.
    using KeptValuesOf = std::shared_ptr<const KeptValues>(const detail::Row& outer, const cstr& type,
                                                           const OperandConversion&);
    std::function<KeptValuesOf> values;
    // For a plan whose runs are kept: the result kept for the outer row, or null when there is none yet;
    // empty where runs are not kept.
    std::function<const detail::ResultSet*(const detail::Row& outer)> kept;
    // Per column, where its type comes from (empty when every planned type holds).
    std::vector<TypeOrigin> typeOrigins;
};

// A sub-select that reads no enclosing query (a derived table, a WITH body, a parenthesised branch),
// planned with its statement and run at the start of each of the statement's runs, before the
// statement's own plan; `result` holds its rows while that run lasts.
struct StatementRows {
    QueryPlan plan;
    detail::ResultSet result;
    // Set for a step that checks, in its place among the runs, what earlier sub-selects' rows decide
    // (then `plan` is empty).
    std::function<void()> check;
};
using StatementRowList = std::vector<std::shared_ptr<StatementRows>>;

// Bound subqueries of expressions: IN, ANY/ALL and EXISTS; row-value IN; scalar.
struct JoinSubquery {
    QueryPlan plan;
    cstr type;
    // How its values are taken when they are compared with a plain column (IN and ANY/ALL).
    OperandConversion conversion;
};
struct JoinRowSubquery {
    QueryPlan plan;
    // Per element of the row: the sub-select whose rows give its type in each run (else null, and
    // the node's rowTypes hold), and that column of its rows.
    std::vector<std::shared_ptr<const StatementRows>> typeRows;
    std::vector<size_t> typeColumns;
};
struct JoinScalarSubquery {
    QueryPlan plan;
    cstr type;
};

// One FROM source; its columns sit at `offset` in the joined row.
struct JoinSource {
    cstr table;
    cstr alias;
    detail::TableInfo info;
    uint64_t offset = 0;
    uint32_t joinKind = JoinKinds::FirstSource;
    std::shared_ptr<ValueExpr> condition;
    bool materialized = false;
    std::vector<detail::Row> rows;
    // The sub-select whose rows, filled when the statement runs, stand in for `rows`.
    std::shared_ptr<const StatementRows> statementRows;
    // Planned before its rows exist: a column type its rows would give is not known ("var" here).
    bool typesFromRows = false;
    // Columns merged into an earlier source's by USING or NATURAL: unqualified names skip them.
    std::vector<bool> merged;
    // A LATERAL derived table: bound against the sources before it and run for every left row.
    bool lateral = false;
    std::shared_ptr<const QueryPlan> lateralPlan;
    // The planner's choice of how the run reads it; `probe` the index of IndexProbe, `hashEarlier` and
    // `hashLater` the joined-row columns of the equality that HashJoin hashes by, or in place of
    // `hashEarlier` the expression of the sources before (a node of `condition`).
    AccessPath access = AccessPath::Scan;
    std::shared_ptr<const IndexProbe> probe;
    int64_t hashEarlier = -1;
    int64_t hashLater = -1;
    const ValueExpr* hashKey = nullptr;
    // How the equality converts one side's values to the other's column type, and whether the side is
    // the earlier one (a column or `hashKey`).
    OperandConversion hashConversion;
    bool hashConvertsEarlier = false;
    // For a later source joined inner or cross: the WHERE conjuncts that read no other source of the
    // level, which its stored rows are filtered by before they are joined (the WHERE still tests them).
    std::shared_ptr<ValueExpr> rowFilter;

    const std::vector<detail::Row>& materializedRows() const {
        return statementRows ? statementRows->result.rows : rows;
    }
};

// A column of SELECT * in order, with its output name.
struct StarColumn {
    ValueExpr expr;
    cstr name;
    // The source and column the entry comes from; a USING column belongs to no one source.
    int64_t source = -1;
};

// The FROM sources of one query level in joined-row order, with the names they answer to.
struct SourceList {
    std::vector<JoinSource> sources;
    uint64_t columnCount = 0;
    std::vector<StarColumn> star;
    // Unqualified names of USING and NATURAL columns and the expressions they stand for.
    std::vector<std::pair<cstr, ValueExpr>> usingColumns;
    // The joined-row columns a query reads; empty for all of them.
    std::vector<bool> used;
    // The number of leading sources that belong to enclosing query levels; their columns start
    // every joined row, and their USING columns answer after this level's.
    size_t scope = 0;
    std::vector<std::pair<cstr, ValueExpr>> outerUsing;
};

} // namespace vx::rk
