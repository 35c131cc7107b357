// INSERT, UPDATE and DELETE, each planned whole before it runs: the column list, one new row per VALUES
// tuple or one row of defaults, SET and WHERE, the access path that finds the rows of WHERE, and
// RETURNING bound here; the plan's run hands the rows to the write stage.
#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;

void SQL::insert(Parser& parser) {
    changeStatement(parser);
}

void SQL::update(Parser& parser) {
    changeStatement(parser);
}

void SQL::deleteRows(Parser& parser) {
    changeStatement(parser);
}

void SQL::changeStatement(Parser& parser) {
    // The dispatcher has read the first word; the planning reads it again.
    --parser.position;
    planStatement(parser).run(Row());
}

SQL::QueryPlan SQL::planChange(Parser& parser) {
    // Read whole before anything is bound: its syntax errors come first.
    return planChange(*QueryParser(*this).change(parser));
}

SQL::QueryPlan SQL::planChange(const ChangeTree& tree) {
    if (batchReading) return planBatchInsert(tree);
    // What a statement reads while it runs; planning reads no rows.
    struct Change {
        TableInfo info;
        SourceList source;
        std::vector<Row> rows;
        std::vector<std::pair<uint64_t, ValueExpr>> assignments;
        std::shared_ptr<ValueExpr> condition;
        TableWriter::Returning projection;
    };
    auto c = std::make_shared<Change>();
    QueryPlan plan;
    c->info = describeTable(schema.deref(), tree.table);
    if (tree.kind == ChangeTree::Insert) {
        const TableInfo& info = c->info;
        const std::vector<uint64_t> columns = writer.insertColumns(tree.columns, info);
        TableWriter::Defaults defaults(writer, info);
        if (tree.defaultValues) c->rows.push_back(defaults.row());
        for (const std::vector<ChangeTree::ValueItem>& items : tree.rows) {
            Row row = defaults.row();
            // A tuple read without knowing the table's width fails where its reading would have.
            for (size_t k = 0; k < items.size(); ++k) {
                if (k == columns.size()) sqlError("expected ')'");
                const uint64_t p = columns[k];
                if (items[k].kind == ChangeTree::ValueItem::Default)
                    row[p + 1] = defaults.value(p);
                else
                    row[p + 1] = toStorage(items[k].literal, info.fields[p].type);
            }
            if (items.size() < columns.size()) sqlError("expected ','");
            c->rows.push_back(std::move(row));
        }
        c->projection = writer.returning(tree, info);
        plan.run = [this, c](const Row&) {
            writer.executeInsert(c->info, c->rows, &c->projection);
            return ResultSet();
        };
        return plan;
    }
    const bool isUpdate = tree.kind == ChangeTree::Update;
    c->source = writer.tableSource(c->info);
    const size_t beforeSet = planner.fixedOperandCount();
    for (const ChangeTree::Assignment& assignment : tree.assignments) {
        const uint64_t p = writer.columnIndex(c->info, assignment.column);
        c->assignments.emplace_back(p, bindExpression(assignment.value, c->source));
    }
    const size_t afterSet = planner.fixedOperandCount();
    c->condition = writer.whereClause(tree, c->source);
    c->projection = writer.returning(tree, c->info);
    // The operands of WHERE and RETURNING convert before those of SET, as PostgreSQL reads them.
    planner.moveFixedOperands(beforeSet, afterSet);
    writer.chooseAccess(c->source, c->condition);
    if (!isUpdate) {
        plan.run = [this, c](const Row&) {
            const std::vector<Row> rows = writer.matchingRows(c->source, c->condition.get());
            TableWriter::TableChange change;
            for (const Row& row : rows)
                change.erased.push_back(uint64_t(row[0].deref().i_));
            writer.commitChange(c->info, change, c->projection, rows);
            return ResultSet();
        };
        return plan;
    }
    plan.run = [this, c](const Row&) {
        const TableInfo& info = c->info;
        TableWriter::TableChange change;
        change.replaced = writer.matchingRows(c->source, c->condition.get());
        std::vector<cvar> values(c->assignments.size());
        for (Row& row : change.replaced) {
            // Every expression sees the row as it was selected.
            for (size_t k = 0; k < c->assignments.size(); ++k)
                values[k] = toStorage(evaluator.evaluate(c->assignments[k].second, row),
                                      info.fields[c->assignments[k].first].type);
            for (size_t k = 0; k < c->assignments.size(); ++k)
                row[c->assignments[k].first + 1] = std::move(values[k]);
            writer.enforceNotNull(info, row);
        }
        writer.commitChange(info, change, c->projection, change.replaced);
        return ResultSet();
    };
    return plan;
}

} // namespace vx::rk
