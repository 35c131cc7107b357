// The FROM list bound: stored tables, CTE references, derived tables and VALUES tables with their
// aliases, LATERAL sources, and joins with ON, USING and NATURAL.
#include <algorithm>

#include "sql/plan/PlanningEngine.h"
#include "sql/plan/QueryPlanner.h"

namespace vx::rk {

using detail::sqlError;

namespace {

bool hasUnknownType(const detail::TableInfo& info) {
    return std::any_of(info.fields.begin(), info.fields.end(),
                       [](const detail::FieldInfo& field) { return field.type == "var"; });
}

} // namespace

ValueExpr columnAt(uint64_t index, const cstr& table, const cstr& name) {
    ValueExpr node(ValueExpr::Column);
    node.table = table;
    node.column = name;
    node.columnIndex = int64_t(index);
    return node;
}

QueryPlanner::TableInfo QueryPlanner::tableInfo(Parser& parser, const cstr& name) {
    return describeTable(parser.schema ? parser.schema->deref() : engine.schema.deref(), name);
}

QueryPlanner::TableInfo QueryPlanner::resultTableInfo(const cstr& name, const ResultSet& result) {
    TableInfo info;
    info.name = name;
    for (size_t i = 0; i < result.names.size(); ++i) {
        FieldInfo field;
        field.name = result.names[i].empty() ? cstr("column" + std::to_string(i + 1)) : result.names[i];
        for (const FieldInfo& earlier : info.fields)
            if (earlier.name == field.name) sqlError("duplicate derived table column: " + field.name);
        field.type = i < result.types.size() ? result.types[i] : cstr("var");
        info.fields.push_back(std::move(field));
    }
    if (result.names.empty() && !result.rows.empty())
        for (size_t i = 0; i < result.rows.front().size(); ++i) {
            FieldInfo field;
            field.name = "column" + std::to_string(i + 1);
            field.type = "var";
            info.fields.push_back(std::move(field));
        }
    return info;
}

void QueryPlanner::checkDuplicateColumns(const TableInfo& info, const char* what) {
    for (size_t i = 0; i < info.fields.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (info.fields[i].name == info.fields[j].name)
                sqlError("duplicate " + cstr(what) + " column: " + info.fields[i].name);
}

void QueryPlanner::renameColumns(JoinSource& source, const std::vector<cstr>& aliases) {
    if (aliases.empty()) return;
    if (aliases.size() > source.info.fields.size())
        sqlError("derived table column alias count does not match result");
    for (size_t i = 0; i < aliases.size(); ++i)
        source.info.fields[i].name = aliases[i];
    checkDuplicateColumns(source.info, "derived table");
}

JoinSource QueryPlanner::derivedSource(const FromTree& item, uint64_t offset) {
    JoinSource source;
    source.alias = item.alias;
    // The nested statement cannot see the enclosing query's columns.
    std::shared_ptr<StatementRows> rows = planBodyRows(*item.body);
    ResultSet header;
    header.names = rows->plan.names;
    header.types = rows->plan.types;
    source.info = resultTableInfo(cstr(), header);
    source.statementRows = std::move(rows);
    source.typesFromRows = hasUnknownType(source.info);
    source.offset = offset;
    source.materialized = true;
    renameColumns(source, item.columnAliases);
    source.table = source.alias;
    source.info.name = source.alias;
    return source;
}

QueryPlanner::TableInfo QueryPlanner::lateralTableInfo(const cstr& alias, const QueryPlan& plan,
                                                       const std::vector<cstr>& aliases) {
    TableInfo info;
    info.name = alias;
    info.fields.reserve(plan.names.size());
    for (size_t i = 0; i < plan.names.size(); ++i) {
        FieldInfo field;
        field.name = plan.names[i].empty() ? cstr("column" + std::to_string(i + 1)) : plan.names[i];
        field.type = i < plan.types.size() ? plan.types[i] : cstr("var");
        info.fields.push_back(std::move(field));
    }
    if (!aliases.empty()) {
        if (aliases.size() != info.fields.size())
            sqlError("lateral column alias count does not match result");
        for (size_t i = 0; i < aliases.size(); ++i)
            info.fields[i].name = aliases[i];
    }
    checkDuplicateColumns(info, "lateral table");
    return info;
}

JoinSource QueryPlanner::lateralSource(const FromTree& item, const SourceList& list) {
    JoinSource source;
    source.alias = item.alias;
    // Bound once against every source before it; run for each left row.
    auto plan = std::make_shared<const QueryPlan>(planNested(*item.body, &list));
    source.info = lateralTableInfo(source.alias, *plan, item.columnAliases);
    source.table = source.alias;
    source.offset = list.columnCount;
    source.materialized = true;
    source.lateral = true;
    source.typesFromRows = hasUnknownType(source.info);
    source.lateralPlan = std::move(plan);
    return source;
}

JoinSource QueryPlanner::fromItem(const FromTree& item, SourceList& list) {
    if (item.kind == FromTree::Lateral) return lateralSource(item, list);
    if (item.kind != FromTree::Table) return derivedSource(item, list.columnCount);
    JoinSource source;
    source.table = item.table;
    source.offset = list.columnCount;
    bool found = false;
    for (size_t i = plannedCtes.size(); i-- > 0 && !found;) {
        if (plannedCtes[i].name != source.table) continue;
        source.info = resultTableInfo(source.table, plannedCtes[i].header);
        source.materialized = true;
        source.statementRows = plannedCtes[i].rows;
        source.typesFromRows = hasUnknownType(source.info);
        found = true;
    }
    if (!found) source.info = describeTable(engine.schema.deref(), source.table);
    source.alias = item.alias.empty() ? source.table : item.alias;
    renameColumns(source, item.columnAliases);
    return source;
}

SourceList QueryPlanner::nestedSources(const SourceList& outer, size_t count) {
    SourceList list;
    list.sources.reserve(count);
    for (size_t i = 0; i < count && i < outer.sources.size(); ++i) {
        JoinSource copy;
        const JoinSource& s = outer.sources[i];
        // The enclosing level's rows come with the outer row; only the description is needed here.
        copy.table = s.table;
        copy.alias = s.alias;
        copy.info = s.info;
        copy.offset = s.offset;
        copy.joinKind = s.joinKind;
        copy.materialized = true;
        copy.typesFromRows = s.typesFromRows;
        copy.statementRows = s.statementRows;
        copy.lateralPlan = s.lateralPlan;
        copy.merged = s.merged;
        list.columnCount = s.offset + s.info.fields.size();
        list.sources.push_back(std::move(copy));
    }
    list.scope = list.sources.size();
    list.outerUsing = outer.usingColumns;
    list.outerUsing.insert(list.outerUsing.end(), outer.outerUsing.begin(), outer.outerUsing.end());
    return list;
}

void QueryPlanner::addSource(SourceList& list, JoinSource&& source, const std::vector<cstr>& usingNames) {
    // Enclosing levels' aliases may be used again.
    for (size_t i = list.scope; i < list.sources.size(); ++i)
        if (list.sources[i].alias == source.alias) sqlError("duplicate table alias: " + source.alias);
    source.offset = list.columnCount;
    source.merged.assign(source.info.fields.size(), false);
    const int64_t index = int64_t(list.sources.size());
    std::vector<StarColumn> own;
    own.reserve(source.info.fields.size());
    for (size_t i = 0; i < source.info.fields.size(); ++i)
        own.push_back({columnAt(source.offset + i, source.alias, source.info.fields[i].name),
                       source.info.fields[i].name, index});
    std::vector<StarColumn> star;
    star.reserve(list.star.size() + own.size());
    for (const cstr& name : usingNames) {
        // The left side's column of that name, looked up as an unqualified reference.
        ParsedExpr ref(ValueExpr::Column);
        ref.column = name;
        ValueExpr left = resolveColumn(ref, list);
        size_t right = SIZE_MAX;
        for (size_t i = 0; i < source.info.fields.size(); ++i) {
            if (source.info.fields[i].name != name) continue;
            if (right != SIZE_MAX) sqlError("ambiguous USING column: " + name);
            right = i;
        }
        if (right == SIZE_MAX) sqlError("USING column is not present on right side: " + name);
        source.merged[right] = true;
        ValueExpr rightExpr = own[right].expr;
        ValueExpr mergedExpr;
        if (source.joinKind == FullJoin) {
            mergedExpr = ValueExpr(ValueExpr::Function);
            mergedExpr.function = "coalesce";
            mergedExpr.args = {left, rightExpr};
        } else {
            mergedExpr = source.joinKind == RightJoin ? rightExpr : left;
        }
        ValueExpr condition(ValueExpr::Compare);
        condition.op = ValueExpr::Op::Eq;
        condition.left = shareExpr(ValueExpr(left));
        condition.right = shareExpr(ValueExpr(rightExpr));
        if (source.condition) {
            ValueExpr both(ValueExpr::And);
            both.left = source.condition;
            both.right = shareExpr(std::move(condition));
            source.condition = shareExpr(std::move(both));
        } else {
            source.condition = shareExpr(std::move(condition));
        }
        star.push_back({mergedExpr, name, -1});
        // The left side's column leaves unqualified lookup; the merged one answers for it.
        for (auto it = list.usingColumns.begin(); it != list.usingColumns.end();)
            it = it->first == name ? list.usingColumns.erase(it) : it + 1;
        for (size_t k = list.scope; k < list.sources.size(); ++k) {
            JoinSource& earlier = list.sources[k];
            for (size_t i = 0; i < earlier.info.fields.size(); ++i)
                if (earlier.info.fields[i].name == name) earlier.merged[i] = true;
        }
        list.usingColumns.emplace_back(name, mergedExpr);
    }
    for (StarColumn& column : list.star)
        if (std::find(usingNames.begin(), usingNames.end(), column.name) == usingNames.end())
            star.push_back(std::move(column));
    for (size_t i = 0; i < own.size(); ++i)
        if (!source.merged[i]) star.push_back(std::move(own[i]));
    list.star = std::move(star);
    list.columnCount += source.info.fields.size();
    list.sources.push_back(std::move(source));
}

void QueryPlanner::fromClause(const std::vector<FromTree>& items, SourceList& list) {
    addSource(list, fromItem(items.front(), list), {});
    for (size_t k = 1; k < items.size(); ++k) {
        const FromTree& item = items[k];
        const uint32_t kind = item.joinKind;
        JoinSource source = fromItem(item, list);
        source.joinKind = kind;
        std::vector<cstr> usingNames;
        if (kind != CrossJoin && item.natural) {
            for (const FieldInfo& field : source.info.fields) {
                bool onLeft = false;
                for (const StarColumn& column : list.star)
                    if (column.name == field.name) onLeft = true;
                if (onLeft && std::find(usingNames.begin(), usingNames.end(), field.name) == usingNames.end())
                    usingNames.push_back(field.name);
            }
        } else if (kind != CrossJoin && item.hasUsing) {
            for (const cstr& name : item.usingNames) {
                if (std::find(usingNames.begin(), usingNames.end(), name) != usingNames.end())
                    sqlError("ambiguous USING column: " + name);
                bool onLeft = false;
                for (const StarColumn& column : list.star)
                    if (column.name == name) onLeft = true;
                if (!onLeft) sqlError("USING column is not present on left side: " + name);
                usingNames.push_back(name);
            }
        }
        if (!item.on) {
            addSource(list, std::move(source), usingNames);
            continue;
        }
        addSource(list, std::move(source), {});
        list.sources.back().condition = shareExpr(bindExpression(*item.on, list));
    }
}

} // namespace vx::rk
