// The grouped stage of a SELECT level: GROUP BY items (positions, select aliases, expressions) and the
// binding of grouped expressions over group rows.
#include "sql/plan/Grouping.h"

#include "sql/base/ValueConversion.h"
#include "sql/base/ValueOrder.h"
#include "sql/plan/PlanningEngine.h"
#include "sql/plan/QueryPlanner.h"

namespace vx::rk {

using detail::Row;
using detail::sqlError;

namespace {

bool hasParsedSubquery(const ParsedExpr& node) {
    if (node.query) return true;
    for (const ParsedExpr& arg : node.args)
        if (hasParsedSubquery(arg)) return true;
    for (const std::shared_ptr<ParsedExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && hasParsedSubquery(**link)) return true;
    return false;
}

// Whether a bound expression reads a column of its own level (at or above `from`, below `to`).
bool readsColumns(const ValueExpr& node, uint64_t from, uint64_t to) {
    if (node.kind == ValueExpr::Column && node.columnIndex >= 0 && uint64_t(node.columnIndex) >= from &&
        uint64_t(node.columnIndex) < to)
        return true;
    for (const ValueExpr& arg : node.args)
        if (readsColumns(arg, from, to)) return true;
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && readsColumns(**link, from, to)) return true;
    return false;
}

ValueExpr columnAt(uint64_t index, const cstr& name) {
    ValueExpr node(ValueExpr::Column);
    node.column = name;
    node.columnIndex = int64_t(index);
    return node;
}

// One output column of the select list as written, * and t.* expanded: an item's parsed expression or
// a * column's bound one.
struct WrittenOutput {
    const ParsedExpr* expr;
    const ValueExpr* starColumn;
    bool aggregate;
};

std::vector<WrittenOutput> writtenOutputs(const SourceList& list, const std::vector<SelectItem>& items) {
    std::vector<WrittenOutput> out;
    for (const SelectItem& item : items) {
        if (!item.star) {
            out.push_back({&item.expr, nullptr, EngineState::containsAggregate(item.expr)});
            continue;
        }
        for (const StarColumn& column : list.star) {
            if (!item.starTable.empty() &&
                (column.source < 0 || list.sources[size_t(column.source)].alias != item.starTable))
                continue;
            out.push_back({nullptr, &column.expr, false});
        }
    }
    return out;
}

// Whether the arguments and linked nodes of two nodes with as many arguments are pairwise `same`.
template <class Node, class Same> bool sameChildren(const Node& a, const Node& b, Same same) {
    for (size_t i = 0; i < a.args.size(); ++i)
        if (!same(a.args[i], b.args[i])) return false;
    for (const std::shared_ptr<Node> Node::*link : {&Node::left, &Node::right, &Node::escape}) {
        const auto& x = a.*link;
        const auto& y = b.*link;
        if (bool(x) != bool(y)) return false;
        if (x && !same(*x, *y)) return false;
    }
    return true;
}

} // namespace

bool QueryPlanner::sameExpression(const ValueExpr& a, const ValueExpr& b) {
    if (a.kind != b.kind || a.columnIndex != b.columnIndex || a.function != b.function ||
        a.castType != b.castType || a.op != b.op || a.quantifier != b.quantifier ||
        a.rowTypes != b.rowTypes || a.rowConvertsLeft != b.rowConvertsLeft || a.args.size() != b.args.size())
        return false;
    if (a.kind == ValueExpr::Literal && (a.parameter >= 0 || b.parameter >= 0))
        engine.preparing.valueUsed = true;
    if (a.kind == ValueExpr::Literal &&
        (a.value.deref().tag() != b.value.deref().tag() || !sameKeyValue(a.value, b.value)))
        return false;
    if (a.kind == ValueExpr::Aggregate) {
        if (!a.aggregate || !b.aggregate || a.aggregate->kind != b.aggregate->kind ||
            a.aggregate->distinct != b.aggregate->distinct ||
            a.aggregate->hasFilter != b.aggregate->hasFilter)
            return false;
    }
    // Subqueries are never the same: each is its own query.
    if (a.subquery || b.subquery || a.scalarSubquery || b.scalarSubquery || a.rowSubquery || b.rowSubquery)
        return false;
    return sameChildren(a, b, [&](const ValueExpr& x, const ValueExpr& y) { return sameExpression(x, y); });
}

bool QueryPlanner::sameWritten(const ParsedExpr& a, const ParsedExpr& b) {
    if (a.kind != b.kind || a.table != b.table || a.column != b.column || a.function != b.function ||
        a.castType != b.castType || a.op != b.op || a.quantifier != b.quantifier ||
        a.args.size() != b.args.size() || bool(a.query) != bool(b.query))
        return false;
    // Window and aggregate calls are never keys.
    if (a.window || b.window || a.aggregate || b.aggregate) return false;
    if (a.parameter >= 0 || b.parameter >= 0) engine.preparing.valueUsed = true;
    if (a.value.deref().tag() != b.value.deref().tag() || !sameKeyValue(a.value, b.value)) return false;
    if (a.query) {
        if (a.query->hasParameters || b.query->hasParameters) engine.preparing.valueUsed = true;
        if (a.query->text != b.query->text) return false;
    }
    return sameChildren(a, b, [&](const ParsedExpr& x, const ParsedExpr& y) { return sameWritten(x, y); });
}

std::shared_ptr<Grouping> QueryPlanner::planGrouping(const SelectTree& tree, const SourceList& list,
                                                     const std::vector<SelectItem>& items, bool singleTable) {
    auto grouping = std::make_shared<Grouping>();
    Grouping& g = *grouping;
    g.outerWidth = list.scope < list.sources.size() ? list.sources[list.scope].offset : list.columnCount;
    g.rowWidth = list.columnCount;
    g.ungroupedMessage = singleTable ? "selected expression must appear in GROUP BY"
                                     : "selected GROUP BY fields must appear in GROUP BY";
    g.hasGroupBy = tree.hasGroupBy;
    for (const GroupKeyTree& item : tree.groupBy) {
        cstr name;
        std::shared_ptr<const ParsedExpr> written;
        ValueExpr key = groupByItem(item, list, items, name, written);
        g.keyNames.push_back(std::move(name));
        g.writtenKeys.push_back(std::move(written));
        g.keyTypes.push_back(expressionType(key, list));
        g.keys.push_back(std::move(key));
    }
    if (tree.having) g.having = shareExpr(bindGrouped(g, *tree.having, list, GroupedPlace::Having));
    return grouping;
}

ValueExpr QueryPlanner::groupByItem(const GroupKeyTree& item, const SourceList& list,
                                    const std::vector<SelectItem>& items, cstr& name,
                                    std::shared_ptr<const ParsedExpr>& written) {
    const auto keyName = [](const auto& key) {
        return key.kind == ValueExpr::Column ? key.column : cstr("expr");
    };
    ParsedExpr key;
    if (item.position) {
        const std::vector<WrittenOutput> outputs = writtenOutputs(list, items);
        const int64_t position = toInteger(item.literal);
        if (position < 1 || uint64_t(position) > outputs.size())
            sqlError("GROUP BY position is out of range");
        const WrittenOutput& output = outputs[size_t(position - 1)];
        if (output.aggregate) sqlError("GROUP BY position cannot reference aggregate output");
        if (output.starColumn) {
            name = keyName(*output.starColumn);
            return *output.starColumn;
        }
        key = *output.expr;
    } else {
        key = resolveGroupAliases(item.expr, items);
    }
    if (EngineState::containsAggregate(key)) sqlError("aggregate functions are not allowed in GROUP BY");
    name = keyName(key);
    if (hasParsedSubquery(key)) written = std::make_shared<const ParsedExpr>(key);
    return bindExpression(key, list);
}

ParsedExpr QueryPlanner::resolveGroupAliases(const ParsedExpr& node, const std::vector<SelectItem>& items) {
    if (node.kind == ValueExpr::Column && node.table.empty()) {
        const SelectItem* match = nullptr;
        for (const SelectItem& item : items) {
            if (item.star || item.name != node.column || EngineState::containsAggregate(item.expr)) continue;
            if (match) sqlError("ambiguous GROUP BY alias: " + node.column);
            match = &item;
        }
        if (match) return match->expr;
        return node;
    }
    ParsedExpr out = node;
    for (ParsedExpr& arg : out.args)
        arg = resolveGroupAliases(arg, items);
    for (std::shared_ptr<ParsedExpr>* link : {&out.left, &out.right, &out.escape})
        if (*link) *link = shareExpr(resolveGroupAliases(**link, items));
    return out;
}

ValueExpr QueryPlanner::bindGrouped(Grouping& g, const ParsedExpr& node, const SourceList& list,
                                    GroupedPlace place) {
    if (node.kind == ValueExpr::Aggregate) return bindAggregateCall(g, node, list);
    if (node.kind == ValueExpr::Window) return bindWindowCall(node, list, &g);
    ValueExpr out = boundShell(node);
    const bool aggregate = EngineState::containsAggregate(node);
    const bool subquery = hasParsedSubquery(node);
    if (!aggregate && subquery)
        for (size_t k = 0; k < g.keys.size(); ++k)
            if (g.writtenKeys[k] && sameWritten(node, *g.writtenKeys[k]))
                return columnAt(g.rowWidth + k, g.keyNames[k]);
    if (!aggregate && !subquery) {
        const ValueExpr bound = bindExpression(node, list);
        for (size_t k = 0; k < g.keys.size(); ++k)
            if (sameExpression(bound, g.keys[k])) return columnAt(g.rowWidth + k, g.keyNames[k]);
        if (!readsColumns(bound, g.outerWidth, g.rowWidth)) return bound;
        if (bound.kind == ValueExpr::Column) ungroupedColumn(g, node.table, node.column, place);
        // A comparison over the group's keys converts as it does over the rows' columns.
        out.conversion = bound.conversion;
        out.convertsLeft = bound.convertsLeft;
        out.rowTypes = bound.rowTypes;
        out.rowConvertsLeft = bound.rowConvertsLeft;
    }
    out.args.reserve(node.args.size());
    for (const ParsedExpr& arg : node.args)
        out.args.push_back(bindGrouped(g, arg, list, place));
    if (node.left) out.left = shareExpr(bindGrouped(g, *node.left, list, place));
    if (node.right) out.right = shareExpr(bindGrouped(g, *node.right, list, place));
    if (node.escape) out.escape = shareExpr(bindGrouped(g, *node.escape, list, place));
    // A subquery of a grouped expression runs for the group's first row.
    if (node.query) {
        groupedSubqueries.push_back({&g, place});
        struct Planned {
            std::vector<GroupedSubqueries>& levels;
            ~Planned() { levels.pop_back(); }
        } planned{groupedSubqueries};
        bindSubqueries(out, node, list, &g);
    }
    if (!aggregate && subquery) {
        // A comparison with a subquery among its operands converts over the group's keys as it does over
        // the rows' columns.
        recordConversion(out, list, &g);
        noteFixedOperands(out);
    } else if (out.kind == ValueExpr::RowIn && out.rowTypes.empty()) {
        recordRowTypes(out, list, &g);
    }
    return out;
}

ValueExpr QueryPlanner::groupBound(Grouping& g, const ValueExpr& bound, GroupedPlace place) {
    for (size_t k = 0; k < g.keys.size(); ++k)
        if (sameExpression(bound, g.keys[k])) return columnAt(g.rowWidth + k, g.keyNames[k]);
    if (!readsColumns(bound, g.outerWidth, g.rowWidth)) return bound;
    if (bound.kind == ValueExpr::Column) ungroupedColumn(g, bound.table, bound.column, place);
    ValueExpr out = bound;
    for (ValueExpr& arg : out.args)
        arg = groupBound(g, arg, place);
    for (std::shared_ptr<ValueExpr>* link : {&out.left, &out.right, &out.escape})
        if (*link) *link = shareExpr(groupBound(g, **link, place));
    return out;
}

void QueryPlanner::checkGroupedOuterRead(const ParsedExpr& node, const ValueExpr& bound) {
    for (const GroupedSubqueries& level : groupedSubqueries) {
        const Grouping& g = *level.grouping;
        if (!readsColumns(bound, g.outerWidth, g.rowWidth)) continue;
        bool key = false;
        for (const ValueExpr& k : g.keys)
            key = key || sameExpression(bound, k);
        if (!key) ungroupedColumn(g, node.table, node.column, level.place);
    }
}

void QueryPlanner::ungroupedColumn(const Grouping& g, const cstr& table, const cstr& column,
                                   GroupedPlace place) {
    const cstr display = table.empty() ? column : cstr(table + "." + column);
    if (place == GroupedPlace::Select)
        sqlError(g.hasGroupBy ? g.ungroupedMessage
                              : cstr("GROUP BY is required when selecting fields with aggregate"));
    if (place == GroupedPlace::OrderBy && !g.hasGroupBy)
        sqlError("scalar aggregate ORDER BY must reference aggregate output");
    sqlError("unknown column: " + display);
}

ValueExpr QueryPlanner::bindAggregateCall(Grouping& g, const ParsedExpr& node, const SourceList& list,
                                          const cstr& label) {
    if (!node.aggregate) sqlError("invalid scalar aggregate");
    ValueExpr call = boundShell(node);
    for (const ParsedExpr& arg : node.args) {
        if (EngineState::containsAggregate(arg)) sqlError("aggregate function calls cannot be nested");
        call.args.push_back(bindExpression(arg, list));
    }
    if (node.right) {
        if (EngineState::containsAggregate(*node.right))
            sqlError("aggregate functions are not allowed in FILTER");
        call.right = shareExpr(bindExpression(*node.right, list));
    }
    const AggregateKind kind = node.aggregate->kind;
    BoundAggregate bound;
    bound.kind = kind;
    bound.distinct = node.aggregate->distinct;
    bound.name = aggregateName(kind);
    cstr argType = "var";
    if (kind != AggregateKind::CountStar && !call.args.empty()) {
        argType = expressionType(call.args[0], list);
        const ParsedExpr& arg = node.args[0];
        const cstr named = arg.kind == ValueExpr::Column ? arg.column : label.empty() ? bound.name : label;
        if (kind != AggregateKind::Count) bound.argRows = typeSource(call.args[0], list, bound.argColumn);
        if (bound.argRows) {
            // The type comes with the sub-select's rows: checked when they are there, in this place
            // among the runs.
            auto check = std::make_shared<StatementRows>();
            check->check = [rows = bound.argRows, column = bound.argColumn, kind, named] {
                checkAggregateType(kind, rows->result.types[column], named);
            };
            pendingRows->push_back(std::move(check));
        } else if (kind != AggregateKind::Count) {
            checkAggregateType(kind, argType, named);
        }
    }
    bound.floatResult = argType == "f4" || argType == "f8";
    bound.outputType = aggregateOutputType(kind, argType);
    const uint64_t first = g.rowWidth + g.keys.size();
    for (size_t j = 0; j < g.aggregates.size(); ++j)
        if (sameExpression(g.aggregates[j].call, call)) return columnAt(first + j, bound.name);
    bound.call = std::move(call);
    g.aggregates.push_back(std::move(bound));
    return columnAt(first + g.aggregates.size() - 1, g.aggregates.back().name);
}

cstr QueryPlanner::groupedType(const Grouping& g, const ValueExpr& node, const SourceList& list) {
    if (node.kind == ValueExpr::Column && node.columnIndex >= 0 && uint64_t(node.columnIndex) >= g.rowWidth) {
        const uint64_t at = uint64_t(node.columnIndex) - g.rowWidth;
        if (at < g.keyTypes.size()) return g.keyTypes[size_t(at)];
        if (at - g.keyTypes.size() < g.aggregates.size())
            return g.aggregates[size_t(at - g.keyTypes.size())].outputType;
        return "var";
    }
    return expressionType(node, list);
}

} // namespace vx::rk
