// The write stage of INSERT, UPDATE and DELETE: the rows a statement writes, its WHERE and RETURNING
// list bound against its table, and the change of one stored table, checked for NOT NULL and UNIQUE and
// committed as a whole under the table's write lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sql/base/Binding.h"
#include "sql/base/ValueExpr.h"
#include "sql/parse/QueryTree.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

class Evaluator;
class QueryPlanner;
class QueryRunner;
class WritingEngine;

class TableWriter {
public:
    using Row = detail::Row;
    using TableInfo = detail::TableInfo;
    using FieldInfo = detail::FieldInfo;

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

    TableWriter(WritingEngine& engine, QueryPlanner& planner, QueryRunner& runner, Evaluator& evaluator)
        : engine_(engine), planner_(planner), runner_(runner), evaluator_(evaluator) {}
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    // ---- the rows a statement writes ----
    // The positions of the named columns; every column without names.
    static std::vector<uint64_t> insertColumns(const std::vector<cstr>& names, const TableInfo& info);
    static uint64_t columnIndex(const TableInfo& info, const cstr& name);
    // The DEFAULT expressions of a statement's table: each is read and bound when a row of the
    // statement first needs it, then only evaluated, once per row.
    class Defaults {
    public:
        Defaults(TableWriter& writer, const TableInfo& info);
        // A new row (row id 0) holding every column's default.
        Row row();
        // The column's default, computed and stored as its type; null for a column without one.
        cvar value(uint64_t position);

    private:
        TableWriter& writer_;
        const TableInfo& info_;
        std::vector<std::optional<ValueExpr>> bound_;
    };
    // The table as the only FROM source, its columns from row element 1 on.
    SourceList tableSource(const TableInfo& info);
    // A WHERE condition bound to the table's rows; null without WHERE.
    std::shared_ptr<ValueExpr> whereClause(const ChangeTree& tree, const SourceList& source);
    // Chooses how the rows of the condition are found in the source, as the planner chooses it for a
    // SELECT over the table: through an index a conjunct fits, else by a scan.
    void chooseAccess(SourceList& source, const std::shared_ptr<ValueExpr>& condition);
    // The stored rows that the condition accepts, copied, in row-id order: those the chosen index finds
    // (the condition is tested on them alone), or every stored row when a scan was chosen or the keys
    // cannot be looked up.
    std::vector<Row> matchingRows(const SourceList& source, const ValueExpr* condition);

    // ---- RETURNING ----
    Returning returning(const ChangeTree& tree, const TableInfo& info);
    // The RETURNING rows of the changed rows, computed; none without RETURNING.
    std::vector<Row> returnedRows(const Returning& projection, const std::vector<Row>& rows);
    void emitReturning(const Returning& projection, std::vector<Row>& values);

    // ---- the change ----
    // Commits the change and then delivers the RETURNING rows of `changed`, all computed before the
    // commit: a failing expression leaves the table as it was. NOT NULL and UNIQUE still fail first.
    void commitChange(const TableInfo& info, const TableChange& change, const Returning& projection,
                      const std::vector<Row>& changed);
    void executeInsert(const TableInfo& info, std::vector<Row>& rows, const Returning* projection = nullptr);
    // Checks NOT NULL first, then, under the table's write lock, UNIQUE against the statement's rows
    // and the stored rows it keeps, stages the change and commits it.
    void applyChange(const TableInfo& info, const TableChange& change);
    // The UNIQUE checks of applyChange alone, under the table's read lock.
    void checkUnique(const TableInfo& info, const TableChange& change);
    static void enforceNotNull(const TableInfo& info, const Row& row);

private:
    WritingEngine& engine_;
    QueryPlanner& planner_;
    QueryRunner& runner_;
    Evaluator& evaluator_;
};

} // namespace vx::rk
