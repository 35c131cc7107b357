// Nested statements and their result sets, WITH, column aliases and the conversion of SQL values to
// integers and doubles.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace {

// The value a reference refers to, one level deep.
const cvar& oneLevel(const cvar& value) {
    return value.tag() == cvar::Reference ? *value.ref_ : value;
}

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

cstr valueTypeName(const cvar& value) {
    switch (oneLevel(value).tag()) {
    case cvar::Bool: return "i1";
    case cvar::Integer: return "i8";
    case cvar::Float: return "f8";
    case cvar::String:
    case cvar::Symbol: return "str";
    default: return "var";
    }
}

void SQL::completeTypes(ResultSet& result) {
    while (result.types.size() < result.names.size())
        result.types.emplace_back("var");
    for (size_t i = 0; i < result.types.size(); ++i) {
        if (result.types[i] != "var") continue;
        for (const Row& row : result.rows) {
            if (i >= row.size() || oneLevel(row[i]).tag() == cvar::Null) continue;
            result.types[i] = valueTypeName(row[i]);
            break;
        }
    }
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

int64_t toInteger(const cvar& given) {
    const cvar& value = oneLevel(given);
    switch (value.tag()) {
    case cvar::Bool: return value.b_ ? 1 : 0;
    case cvar::Integer: return value.i_;
    case cvar::Float: {
        const double x = value.d_;
        if (!std::isfinite(x) || x < -9223372036854775808.0 || x >= 9223372036854775808.0)
            sqlError("number is outside the integer range");
        return int64_t(x);
    }
    case cvar::String: {
        const cstr& text = static_cast<const cstr&>(value);
        cstr lower;
        for (char c : text)
            lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        if (lower == "true") return 1;
        if (lower == "false") return 0;
        errno = 0;
        char* end = nullptr;
        const long long n = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || errno != 0 || end != text.c_str() + text.size() || end == text.c_str())
            sqlError("cannot convert string to integer: " + detail::echoText(text));
        return n;
    }
    default: sqlError("cannot convert value to integer");
    }
}

double toDouble(const cvar& given) {
    const cvar& value = given.deref();
    switch (value.tag()) {
    case cvar::Bool: return value.b_ ? 1.0 : 0.0;
    case cvar::Integer: return double(value.i_);
    case cvar::Float: return value.d_;
    case cvar::String: {
        const cstr& text = static_cast<const cstr&>(value);
        char* end = nullptr;
        const double x = std::strtod(text.c_str(), &end);
        if (text.empty() || end != text.c_str() + text.size() || end == text.c_str())
            sqlError("cannot convert string to floating point: " + detail::echoText(text));
        return x;
    }
    default: sqlError("cannot convert value to floating point");
    }
}

} // namespace vx::rk
