// Name binding: column references resolved to their places in a level's joined row (this level's
// sources first, then the enclosing levels'), the columns a level reads, the storage type of a bound
// expression, and the operands that a statement converts before it reads a row.
#include <algorithm>

#include "sql/functions/Aggregates.h"
#include "sql/parse/Window.h"
#include "sql/plan/Grouping.h"
#include "sql/plan/PlanningEngine.h"
#include "sql/plan/QueryPlanner.h"

namespace vx::rk {

using detail::sqlError;

namespace {

// Looks a column reference up among sources [from, to) of the list and the USING columns given; a
// qualified reference takes the last source of its alias. `qualifierMatched` tells whether one did.
bool lookupColumnInRange(const ParsedExpr& node, const SourceList& list, size_t from, size_t to,
                         const std::vector<std::pair<cstr, ValueExpr>>& usingColumns, ValueExpr& out,
                         bool& qualifierMatched) {
    qualifierMatched = false;
    if (!node.table.empty()) {
        for (size_t k = to; k-- > from;) {
            const JoinSource& source = list.sources[k];
            if (source.alias != node.table) continue;
            qualifierMatched = true;
            for (size_t i = 0; i < source.info.fields.size(); ++i)
                if (source.info.fields[i].name == node.column) {
                    out = columnAt(source.offset + i, source.alias, node.column);
                    return true;
                }
            return false;
        }
        return false;
    }
    for (const auto& [name, expr] : usingColumns)
        if (name == node.column) {
            out = expr;
            return true;
        }
    bool found = false;
    for (size_t k = from; k < to; ++k) {
        const JoinSource& source = list.sources[k];
        for (size_t i = 0; i < source.info.fields.size(); ++i) {
            if (source.info.fields[i].name != node.column || source.merged[i]) continue;
            if (found) sqlError("ambiguous column: " + node.column);
            out = columnAt(source.offset + i, source.alias, node.column);
            found = true;
        }
    }
    return found;
}

bool plainColumn(const ValueExpr& e) {
    return e.kind == ValueExpr::Column && e.columnIndex >= 0;
}

} // namespace

ValueExpr QueryPlanner::resolveColumn(const ParsedExpr& node, const SourceList& list) {
    const cstr display = node.table.empty() ? node.column : cstr(node.table + "." + node.column);
    if (list.scope > list.sources.size()) sqlError("invalid column scope");
    ValueExpr out;
    bool qualifierMatched = false;
    // This level's names hide the enclosing levels'.
    if (lookupColumnInRange(node, list, list.scope, list.sources.size(), list.usingColumns, out,
                            qualifierMatched))
        return out;
    if (qualifierMatched) sqlError("unknown column: " + display);
    if (lookupColumnInRange(node, list, 0, list.scope, list.outerUsing, out, qualifierMatched)) {
        checkGroupedOuterRead(node, out);
        return out;
    }
    sqlError("unknown column: " + display);
}

cstr QueryPlanner::expressionType(const ValueExpr& node, const SourceList& list) {
    if (node.kind == ValueExpr::Cast) return node.castType;
    if (node.kind == ValueExpr::Window && node.window) return node.window->resultType;
    if (node.kind != ValueExpr::Column || node.columnIndex < 0) return "var";
    const uint64_t at = uint64_t(node.columnIndex);
    for (const JoinSource& s : list.sources)
        if (at >= s.offset && at < s.offset + s.info.fields.size())
            return s.info.fields[size_t(at - s.offset)].type;
    return "var";
}

cstr QueryPlanner::operandType(const ValueExpr& node, const SourceList& list, const Grouping* grouping) {
    if (grouping && node.kind == ValueExpr::Column && node.columnIndex >= 0 &&
        uint64_t(node.columnIndex) >= grouping->rowWidth) {
        const uint64_t k = uint64_t(node.columnIndex) - grouping->rowWidth;
        if (k < grouping->keys.size() && grouping->keys[size_t(k)].kind == ValueExpr::Column)
            return expressionType(grouping->keys[size_t(k)], list);
        return "var";
    }
    return expressionType(node, list);
}

void QueryPlanner::recordConversion(ValueExpr& node, const SourceList& list, const Grouping* grouping) {
    if (node.kind == ValueExpr::RowIn) {
        recordRowTypes(node, list, grouping);
        return;
    }
    const auto typeOf = [&](const ValueExpr& e) { return operandType(e, list, grouping); };
    const bool compare = node.kind == ValueExpr::Compare && node.quantifier == ValueExpr::Quantifier::None &&
                         node.op <= ValueExpr::Op::IsNotDistinctFrom && node.right;
    const bool listed = (node.kind == ValueExpr::Between || node.kind == ValueExpr::In) && !node.subquery;
    if (!node.left || !(compare || listed)) return;
    std::vector<const ValueExpr*> others;
    const ValueExpr* column = node.left.get();
    if (compare) {
        // `value op column`: the column on the right gives the type. So does a double precision column
        // on the right of an integer one, whose integers compare as doubles.
        const auto integerBesideDouble = [&] {
            const OperandConversion rightColumn = OperandConversion::to(typeOf(*node.right));
            const cstr leftType = typeOf(*node.left);
            return rightColumn.kind == OperandConversion::ToDouble &&
                   OperandConversion::to(leftType).kind == OperandConversion::ToNumber &&
                   !rightColumn.keeps(leftType);
        };
        node.convertsLeft = plainColumn(*node.right) && (!plainColumn(*node.left) || integerBesideDouble());
        if (node.convertsLeft) column = node.right.get();
        others.push_back(node.convertsLeft ? node.left.get() : node.right.get());
    } else {
        for (const ValueExpr& arg : node.args)
            others.push_back(&arg);
    }
    if (!plainColumn(*column)) return;
    node.conversion = OperandConversion::to(typeOf(*column));
    // Columns whose every value the conversion keeps need none.
    bool keptColumns = true;
    for (const ValueExpr* other : others)
        keptColumns = keptColumns && plainColumn(*other) && node.conversion.keeps(typeOf(*other));
    if (keptColumns) node.conversion = {};
}

void QueryPlanner::recordRowTypes(ValueExpr& node, const SourceList& list, const Grouping* grouping) {
    node.rowTypes.clear();
    node.rowConvertsLeft.clear();
    for (size_t i = 0; i < node.args.size(); ++i) {
        const ValueExpr& item = node.args[i];
        // `(value, ...) op (column, ...)`: the column on the right gives the position's type.
        const ValueExpr* right = node.right && i < node.right->args.size() ? &node.right->args[i] : nullptr;
        const bool convertsLeft = right && plainColumn(*right) && !plainColumn(item);
        node.rowTypes.push_back(operandType(convertsLeft ? *right : item, list, grouping));
        node.rowConvertsLeft.push_back(convertsLeft);
    }
}

void QueryPlanner::noteFixedOperand(const ValueExpr& operand, const OperandConversion& conversion) {
    if (!pendingOperands || conversion.kind == OperandConversion::None || !knownBefore(operand, 0)) return;
    pendingOperands->push_back({operand, conversion});
}

void QueryPlanner::noteFixedOperands(const ValueExpr& node) {
    if (node.kind == ValueExpr::RowIn) {
        if (node.right)
            for (size_t i = 0; i < node.right->args.size() && i < node.rowTypes.size(); ++i)
                noteFixedOperand(node.rowConvertsLeftAt(i) ? node.args[i] : node.right->args[i],
                                 OperandConversion::to(node.rowTypes[i]));
        return;
    }
    if (node.conversion.kind == OperandConversion::None) return;
    if (node.kind == ValueExpr::Compare) {
        const std::shared_ptr<ValueExpr>& converted = node.convertsLeft ? node.left : node.right;
        if (converted) noteFixedOperand(*converted, node.conversion);
        return;
    }
    for (const ValueExpr& arg : node.args)
        noteFixedOperand(arg, node.conversion);
}

void QueryPlanner::moveFixedOperands(size_t to, size_t from) {
    if (!pendingOperands || to >= from || from >= pendingOperands->size()) return;
    std::rotate(pendingOperands->begin() + ptrdiff_t(to), pendingOperands->begin() + ptrdiff_t(from),
                pendingOperands->end());
}

TypeOrigin QueryPlanner::typeOrigin(const ValueExpr& node, const SourceList& list,
                                    const Grouping* grouping) const {
    if (!pendingRows) return {};
    if (node.kind == ValueExpr::Window && node.window) {
        // A window's result type is made from its first argument's.
        if (node.window->args.empty()) return {};
        const TypeOrigin origin = typeOrigin(node.window->args.front(), list, grouping);
        if (!origin.rows) return origin;
        return typeMadeWhenRun([rows = origin.rows, column = origin.column, function = node.windowFunction] {
            return windowResultType(function, rows->result.types[column]);
        });
    }
    if (node.kind != ValueExpr::Column || node.columnIndex < 0) return {};
    const uint64_t at = uint64_t(node.columnIndex);
    if (grouping && at >= grouping->rowWidth) {
        // A group row's key column has its key's type; MIN and MAX have their argument's, a sum one
        // made from it.
        const uint64_t k = at - grouping->rowWidth;
        if (k < grouping->keys.size()) return typeOrigin(grouping->keys[size_t(k)], list, nullptr);
        if (k - grouping->keys.size() >= grouping->aggregates.size()) return {};
        const BoundAggregate& a = grouping->aggregates[size_t(k - grouping->keys.size())];
        if (!a.argRows) return {};
        if (a.kind == AggregateKind::Min || a.kind == AggregateKind::Max) return {a.argRows, a.argColumn};
        if (a.kind != AggregateKind::Sum) return {};
        return typeMadeWhenRun([rows = a.argRows, column = a.argColumn] {
            return aggregateOutputType(AggregateKind::Sum, rows->result.types[column]);
        });
    }
    for (const JoinSource& s : list.sources) {
        if (at < s.offset || at >= s.offset + s.info.fields.size()) continue;
        const size_t column = size_t(at - s.offset);
        if (!s.typesFromRows || s.info.fields[column].type != "var") return {};
        // A LATERAL source's columns have the origins of its plan's.
        if (!s.statementRows && s.lateralPlan)
            return column < s.lateralPlan->typeOrigins.size() ? s.lateralPlan->typeOrigins[column]
                                                              : TypeOrigin{};
        if (!s.statementRows) return {};
        return {s.statementRows, column};
    }
    return {};
}

TypeOrigin QueryPlanner::typeMadeWhenRun(std::function<cstr()> type) const {
    auto step = std::make_shared<StatementRows>();
    step->check = [made = step.get(), type = std::move(type)] { made->result.types.assign(1, type()); };
    pendingRows->push_back(step);
    return {std::move(step), 0};
}

std::shared_ptr<const StatementRows> QueryPlanner::typeSource(const ValueExpr& node, const SourceList& list,
                                                              size_t& column,
                                                              const Grouping* grouping) const {
    if (node.kind == ValueExpr::Window) return nullptr;
    const TypeOrigin origin = typeOrigin(node, list, grouping);
    column = origin.column;
    return origin.rows;
}

void QueryPlanner::markColumns(const ValueExpr& node, std::vector<bool>& used) {
    const QueryPlan* subquery = node.subquery         ? &node.subquery->plan
                                : node.rowSubquery    ? &node.rowSubquery->plan
                                : node.scalarSubquery ? &node.scalarSubquery->plan
                                                      : nullptr;
    if (subquery && !subquery->correlation) {
        // A subquery whose reads are not known may read any column of the row it runs for.
        used.assign(used.size(), true);
        return;
    }
    // One bound against this row reads the columns its correlation names.
    if (subquery)
        for (uint64_t position : *subquery->correlation)
            if (position < used.size()) used[size_t(position)] = true;
    if (node.kind == ValueExpr::Column && node.columnIndex >= 0 && uint64_t(node.columnIndex) < used.size())
        used[size_t(node.columnIndex)] = true;
    if (node.window) {
        for (const ValueExpr& arg : node.window->args)
            markColumns(arg, used);
        for (const ValueExpr& key : node.window->partitionBy)
            markColumns(key, used);
        for (const WindowOrderItem& item : node.window->orderBy)
            markColumns(item.expr, used);
        if (node.window->hasFilter) markColumns(node.window->filter, used);
    }
    for (const ValueExpr& arg : node.args)
        markColumns(arg, used);
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link) markColumns(**link, used);
}

ValueExpr QueryPlanner::boundShell(const ParsedExpr& node) {
    ValueExpr bound(node.kind);
    bound.value = node.value;
    bound.table = node.table;
    bound.column = node.column;
    bound.function = node.function;
    bound.castType = node.castType;
    bound.windowFunction = node.windowFunction;
    bound.op = node.op;
    bound.quantifier = node.quantifier;
    bound.parameter = node.parameter;
    bound.aggregate = node.aggregate;
    return bound;
}

ValueExpr QueryPlanner::bindExpression(const ParsedExpr& node, const SourceList& list) {
    if (node.kind == ValueExpr::Column) return resolveColumn(node, list);
    if (node.kind == ValueExpr::Window) return bindWindowCall(node, list);
    ValueExpr bound = boundShell(node);
    bound.args.reserve(node.args.size());
    for (const ParsedExpr& arg : node.args)
        bound.args.push_back(bindExpression(arg, list));
    if (node.left) bound.left = shareExpr(bindExpression(*node.left, list));
    if (node.right) bound.right = shareExpr(bindExpression(*node.right, list));
    if (node.escape) bound.escape = shareExpr(bindExpression(*node.escape, list));
    // The subquery is planned after the operands, in the order its errors and sub-selects come.
    bindSubqueries(bound, node, list);
    recordConversion(bound, list);
    noteFixedOperands(bound);
    return bound;
}

ValueExpr QueryPlanner::bindWithoutSources(const ParsedExpr& node) {
    ValueExpr bound = boundShell(node);
    bound.args.reserve(node.args.size());
    for (const ParsedExpr& arg : node.args)
        bound.args.push_back(bindWithoutSources(arg));
    if (node.left) bound.left = shareExpr(bindWithoutSources(*node.left));
    if (node.right) bound.right = shareExpr(bindWithoutSources(*node.right));
    if (node.escape) bound.escape = shareExpr(bindWithoutSources(*node.escape));
    return bound;
}

} // namespace vx::rk
