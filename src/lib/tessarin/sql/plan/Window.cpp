// Window calls bound: named windows applied, the call's expressions bound over the level's rows or
// group rows, its result type, and the calls moved out of the select list.
#include <utility>

#include "sql/functions/Aggregates.h"
#include "sql/plan/QueryPlanner.h"

namespace vx::rk {

using detail::sqlError;
using Function = WindowSpec::Function;

// The call keeps its own arguments and FILTER; partitioning, ordering and frame come from the
// first definition with that name. A spec without a name comes back unchanged, and an unknown name
// is an error.
ParsedWindow QueryPlanner::applyNamedWindow(const ParsedWindow& spec) const {
    if (spec.name.empty()) return spec;
    for (const NamedWindow& definition : windows) {
        if (definition.name != spec.name) continue;
        ParsedWindow applied = definition.spec;
        applied.name = spec.name;
        applied.args = spec.args;
        applied.hasFilter = spec.hasFilter;
        applied.filter = spec.filter;
        return applied;
    }
    sqlError("unknown named window: " + spec.name);
}

ValueExpr QueryPlanner::bindWindowCall(const ParsedExpr& node, const SourceList& list, Grouping* grouping) {
    if (!node.window) sqlError("invalid window function");
    const ParsedWindow given = applyNamedWindow(*node.window);
    const auto bind = [&](const ParsedExpr& e) {
        return grouping ? bindGrouped(*grouping, e, list, GroupedPlace::Select) : bindExpression(e, list);
    };
    auto spec = std::make_shared<WindowSpec>();
    // Copies only the WindowFrame part. The members that hold expressions are filled one by one
    // below, as each has to be bound first.
    static_cast<WindowFrame&>(*spec) = given;
    spec->name = given.name;
    for (const ParsedExpr& arg : given.args)
        spec->args.push_back(bind(arg));
    for (const ParsedExpr& key : given.partitionBy)
        spec->partitionBy.push_back(bind(key));
    for (const ParsedWindowOrder& item : given.orderBy)
        spec->orderBy.push_back({bind(item.expr), item.descending, item.nullsFirst, item.nullsGiven});
    spec->hasFilter = given.hasFilter;
    if (given.hasFilter) spec->filter = bind(given.filter);
    // Only the first argument decides the type, and it is read from the bound form, so the
    // arguments must be bound by now. A call without arguments counts as "var".
    const cstr argType = spec->args.empty() ? cstr("var")
                         : grouping         ? groupedType(*grouping, spec->args.front(), list)
                                            : expressionType(spec->args.front(), list);
    // A sum adds as floating point by its argument's type.
    if (node.windowFunction == Function::Sum && !spec->args.empty())
        spec->argRows = typeSource(spec->args.front(), list, spec->argColumn, grouping);
    spec->resultType = windowResultType(node.windowFunction, argType);
    ValueExpr bound = boundShell(node);
    bound.window = std::move(spec);
    return bound;
}

cstr QueryPlanner::windowResultType(int32_t function, const cstr& argType) {
    switch (function) {
    case Function::Sum:
    case Function::Avg:
    case Function::Min:
    case Function::Max:
        // Max is passed as Min, so both take their output type by the same rule.
        return aggregateOutputType(function == Function::Sum   ? AggregateKind::Sum
                                   : function == Function::Avg ? AggregateKind::Avg
                                                               : AggregateKind::Min,
                                   argType);
    // These take the type of the first argument; further arguments have no say in it.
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
        // Only an output that is itself a window call is moved; one nested inside another
        // expression stays where it is.
        if (output.kind != ValueExpr::Window) continue;
        ValueExpr column(ValueExpr::Column);
        column.column = output.function;
        // The index is taken before the call is appended: with columnCount 5 and two calls already
        // collected, this one reads column 7. The values of the calls must therefore follow the
        // row's columns in the order of `calls`.
        column.columnIndex = int64_t(columnCount + calls.size());
        calls.push_back(std::move(output));
        output = std::move(column);
    }
}

} // namespace vx::rk
