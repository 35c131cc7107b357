// Nested statements and their result sets, WITH and column aliases.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace {

// The planned statements of one body as a single entry, added to `pending`: later statements add their
// rows to the first one's (one statement is its own entry).
std::shared_ptr<StatementRows> joinedStatementRows(std::vector<std::shared_ptr<StatementRows>> parts,
                                                   StatementRowList& pending) {
    if (parts.size() == 1) return parts.front();
    // The first statement gives the names and the types; types still "var" come from the rows of all
    // of them.
    const SQL::QueryPlan& first = parts.front()->plan;
    auto whole = std::make_shared<StatementRows>();
    whole->plan.names = first.names;
    whole->plan.types = first.types;
    whole->plan.correlation = std::make_shared<const std::vector<uint64_t>>();
    whole->plan.run = [parts](const detail::Row&) {
        SQL::ResultSet result;
        result.names = parts.front()->result.names;
        result.types = parts.front()->result.types;
        for (const std::shared_ptr<StatementRows>& part : parts)
            result.rows.insert(result.rows.end(), std::make_move_iterator(part->result.rows.begin()),
                               std::make_move_iterator(part->result.rows.end()));
        return result;
    };
    pending.push_back(whole);
    return whole;
}

} // namespace

void SQL::collectRow(Row&& row, const std::vector<cstr>& names, const std::vector<cstr>& types) {
    if (!collector) return;
    if (collector->names.empty()) collector->names = names;
    if (collector->types.empty()) collector->types = types;
    collector->rows.push_back(std::move(row));
}

void SQL::withStatement(Parser& parser) {
    // The statement is planned whole, its bodies run by its plan.
    --parser.position;
    ResultSet result = planStatement(parser).run(Row());
    parser.expectEnd();
    deliverResult(result);
}

QueryPlan QueryPlanner::planWith(const QueryTree& tree) {
    const size_t outer = plannedCtes.size();
    struct Shrink {
        std::vector<PlannedCte>& ctes;
        size_t size;
        ~Shrink() { ctes.resize(size); }
    } shrink{plannedCtes, outer};
    for (const CteTree& cte : tree.with) {
        for (size_t i = outer; i < plannedCtes.size(); ++i)
            if (plannedCtes[i].name == cte.name) sqlError("duplicate CTE name: " + cte.name);
        std::shared_ptr<StatementRows> rows = planBodyRows(*cte.body);
        ResultSet header;
        header.names = rows->plan.names;
        header.types = rows->plan.types;
        if (!cte.aliases.empty()) SQL::applyColumnAliases(header, cte.aliases);
        plannedCtes.push_back({cte.name, rows, std::move(header)});
    }
    if (tree.change) return engine.planChange(*tree.change);
    // Refused once the bodies before it have run, as their failures come first.
    if (tree.otherStatement)
        sqlError("WITH currently supports SELECT, INSERT, UPDATE, and DELETE statements");
    return planQuery(tree, nullptr);
}

std::shared_ptr<StatementRows> QueryPlanner::planBodyRows(const QueryBody& body) {
    const NestedStatementLevel level(engine.nestedDepth);
    // The body sees none of the enclosing levels' columns, so no grouped level's rule on what its
    // subqueries read reaches into it: its own columns bind as in any query.
    struct OutsideGroupedLevels {
        std::vector<GroupedSubqueries>& levels;
        std::vector<GroupedSubqueries> saved;
        ~OutsideGroupedLevels() { levels = std::move(saved); }
    } outside{groupedSubqueries, std::exchange(groupedSubqueries, {})};
    // A body without statements gives no columns and no rows.
    if (body.statements.empty()) {
        auto rows = std::make_shared<StatementRows>();
        rows->plan.run = [](const detail::Row&) { return SQL::ResultSet(); };
        rows->plan.correlation = std::make_shared<const std::vector<uint64_t>>();
        pendingRows->push_back(rows);
        return rows;
    }
    // Each statement is its own entry, after the sub-selects it plans, so they run in their order.
    std::vector<std::shared_ptr<StatementRows>> parts;
    for (const std::shared_ptr<const QueryTree>& tree : body.statements) {
        auto rows = std::make_shared<StatementRows>();
        rows->plan = tree->hasWith ? planWith(*tree) : planQuery(*tree, nullptr);
        pendingRows->push_back(rows);
        parts.push_back(std::move(rows));
    }
    return joinedStatementRows(std::move(parts), *pendingRows);
}

uint64_t SQL::columnCount(const ResultSet& result) {
    if (!result.names.empty()) return result.names.size();
    if (!result.rows.empty()) return result.rows.front().size();
    return 0;
}

void SQL::applyColumnAliases(ResultSet& result, const std::vector<cstr>& aliases) {
    if (aliases.size() != columnCount(result))
        sqlError("derived table column alias count does not match result");
    for (size_t i = 0; i < aliases.size(); ++i)
        for (size_t j = i + 1; j < aliases.size(); ++j)
            if (aliases[i] == aliases[j]) sqlError("duplicate derived table column alias: " + aliases[i]);
    result.names = aliases;
}

} // namespace vx::rk
