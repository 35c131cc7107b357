// Window calls bound: named windows applied, the call's expressions bound over the level's rows or
// group rows, its result type, and the calls moved out of the select list.
#include <utility>

#include "sql/functions/Aggregates.h"
#include "sql/plan/QueryPlanner.h"

namespace vx::rk {

using detail::sqlError;
using Function = WindowSpec::Function;

void QueryPlanner::applyNamedWindow(WindowSpec& spec) const {
    if (spec.name.empty()) return;
    for (const NamedWindow& definition : windows) {
        if (definition.name != spec.name) continue;
        WindowSpec applied = definition.spec;
        applied.name = spec.name;
        applied.args = std::move(spec.args);
        applied.hasFilter = spec.hasFilter;
        applied.filter = std::move(spec.filter);
        applied.resultType = spec.resultType;
        spec = std::move(applied);
        return;
    }
    sqlError("unknown named window: " + spec.name);
}

void QueryPlanner::bindWindowCall(ValueExpr& node, const SourceList& list, Grouping* grouping) {
    if (!node.window) sqlError("invalid window function");
    // The node owns a spec of its own: copies of the unbound tree keep theirs.
    auto spec = std::make_shared<WindowSpec>(*node.window);
    applyNamedWindow(*spec);
    const auto bind = [&](ValueExpr& e) {
        if (grouping)
            e = bindGrouped(*grouping, e, list, GroupedPlace::Select);
        else
            bindExpression(e, list);
    };
    for (ValueExpr& arg : spec->args)
        bind(arg);
    for (ValueExpr& key : spec->partitionBy)
        bind(key);
    for (WindowOrderItem& item : spec->orderBy)
        bind(item.expr);
    if (spec->hasFilter) bind(spec->filter);
    const cstr argType = spec->args.empty() ? cstr("var")
                         : grouping         ? groupedType(*grouping, spec->args.front(), list)
                                            : expressionType(spec->args.front(), list);
    // A sum adds as floating point by its argument's type.
    if (node.windowFunction == Function::Sum && !spec->args.empty())
        spec->argRows = typeSource(spec->args.front(), list, spec->argColumn, grouping);
    spec->resultType = windowResultType(node.windowFunction, argType);
    node.window = std::move(spec);
}

cstr QueryPlanner::windowResultType(int32_t function, const cstr& argType) {
    switch (function) {
    case Function::Sum:
    case Function::Avg:
    case Function::Min:
    case Function::Max:
        return aggregateOutputType(function == Function::Sum   ? AggregateKind::Sum
                                   : function == Function::Avg ? AggregateKind::Avg
                                                               : AggregateKind::Min,
                                   argType);
    case Function::Lead:
    case Function::Lag:
    case Function::FirstValue:
    case Function::LastValue: return argType;
    default: return "i8";
    }
}

void collectWindowCalls(std::vector<ValueExpr>& outputs, uint64_t columnCount,
                        std::vector<ValueExpr>& calls) {
    for (ValueExpr& output : outputs) {
        if (output.kind != ValueExpr::Window) continue;
        ValueExpr column(ValueExpr::Column);
        column.column = output.function;
        column.columnIndex = int64_t(columnCount + calls.size());
        calls.push_back(std::move(output));
        output = std::move(column);
    }
}

} // namespace vx::rk
