// SELECT planning: select lists with * and t.*, FROM and WHERE, ORDER BY over output columns, positions
// or expressions, DISTINCT, LIMIT and OFFSET; VALUES lists; UNION, INTERSECT and EXCEPT with their ALL
// forms, INTERSECT binding tighter, and the ORDER BY and LIMIT of a whole set operation.
#include <algorithm>
#include <exception>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sql/base/RowOperator.h"
#include "sql/base/ValueConversion.h"
#include "sql/base/ValueOrder.h"
#include "sql/functions/Evaluator.h"
#include "sql/parse/QueryParser.h"
#include "sql/plan/Grouping.h"
#include "sql/plan/IndexProbe.h"
#include "sql/plan/PlanningEngine.h"
#include "sql/plan/QueryPlanner.h"
#include "sql/plan/SetOperation.h"
#include "vx/CError.h"

namespace vx::rk {

using detail::Row;
using detail::sqlError;
using detail::Token;

namespace {

// Empties the rows the listed sub-selects hold when the scope that ran them ends.
struct HeldRowsRelease {
    StatementRowList& list;
    ~HeldRowsRelease() {
        for (const std::shared_ptr<StatementRows>& rows : list)
            rows->result = detail::ResultSet();
    }
};

// Runs a statement's sub-selects in their order, each check in its place, the rows held in each entry.
void runStatementRows(StatementRowList& list) {
    for (const std::shared_ptr<StatementRows>& rows : list) {
        if (rows->check) {
            rows->check();
            continue;
        }
        rows->result = rows->plan.run(Row());
        EngineState::completeTypes(rows->result);
        // A type that comes from an earlier sub-select's rows.
        const std::vector<TypeOrigin>& origins = rows->plan.typeOrigins;
        for (size_t i = 0; i < origins.size() && i < rows->result.types.size(); ++i)
            if (origins[i].rows && origins[i].rows->result.types[origins[i].column] != "var")
                rows->result.types[i] = origins[i].rows->result.types[origins[i].column];
    }
}

// Converts each fixed operand of a statement as its comparison would: one that does not convert fails
// the run before any row is read. One that fails to evaluate fails where a row evaluates it.
void convertFixedOperands(Evaluator& evaluator, const FixedOperandList& operands) {
    const Row none;
    for (const FixedOperand& operand : operands) {
        cvar value;
        try {
            value = evaluator.evaluate(operand.expr, none);
        } catch (const CError&) {
            continue;
        }
        (void)operand.conversion(value);
    }
}

} // namespace

QueryPlan QueryPlanner::planStatement(Parser& parser) {
    // A query is parsed whole before anything is bound or run, whichever way it is planned: its syntax
    // errors come first; so are INSERT, UPDATE and DELETE.
    std::shared_ptr<const QueryTree> tree;
    std::shared_ptr<const ChangeTree> change;
    if (EngineState::changesData(parser))
        change = QueryParser(engine).change(parser);
    else
        tree = QueryParser(engine).statement(parser);
    auto pending = std::make_shared<StatementRowList>();
    auto operands = std::make_shared<FixedOperandList>();
    QueryPlan plan;
    std::exception_ptr failure;
    {
        // A statement planned inside another one's planning keeps that one's state apart.
        struct Planning {
            QueryPlanner& planner;
            StatementRowList* rows;
            FixedOperandList* operands;
            std::vector<PlannedCte> ctes;
            ~Planning() {
                planner.pendingRows = rows;
                planner.pendingOperands = operands;
                planner.plannedCtes = std::move(ctes);
            }
        } planning{*this, pendingRows, pendingOperands, std::exchange(plannedCtes, {})};
        pendingRows = pending.get();
        pendingOperands = operands.get();
        try {
            plan = change          ? engine.planChange(*change)
                   : tree->hasWith ? planWith(*tree)
                                   : planQuery(*tree, nullptr);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // The sub-selects whose planning ended before the failure run first, in their order: the
        // statement fails with the first failure among them, else with its planning's.
        const HeldRowsRelease release{*pending};
        runStatementRows(*pending);
        std::rethrow_exception(failure);
    }
    if (!pending->empty()) {
        plan.open = nullptr;
        plan.run = [pending, run = std::move(plan.run)](const Row& outer) {
            // The sub-selects' rows are held for this run only.
            const HeldRowsRelease release{*pending};
            runStatementRows(*pending);
            return run(outer);
        };
    }
    if (operands->empty()) return plan;
    // Each run converts its own bound values, before its sub-selects read any row.
    plan.run = [this, operands, run = std::move(plan.run)](const Row& outer) {
        convertFixedOperands(evaluator, *operands);
        return run(outer);
    };
    if (plan.open)
        plan.open = [this, operands, open = std::move(plan.open)](const Row& outer) {
            convertFixedOperands(evaluator, *operands);
            return open(outer);
        };
    return plan;
}

namespace {

uint64_t planWidth(const QueryPlan& plan) {
    return plan.names.size();
}

// The outer columns any of the plans reads; null when one of them is not known.
template <class Terms> std::shared_ptr<const std::vector<uint64_t>> unitedCorrelation(const Terms& terms) {
    std::vector<uint64_t> united;
    for (const auto& term : terms)
        for (const auto& step : term) {
            if (!step.plan->correlation) return nullptr;
            united.insert(united.end(), step.plan->correlation->begin(), step.plan->correlation->end());
        }
    std::sort(united.begin(), united.end());
    united.erase(std::unique(united.begin(), united.end()), united.end());
    return std::make_shared<const std::vector<uint64_t>>(std::move(united));
}

} // namespace

QueryPlan QueryPlanner::planQuery(Parser& parser, const SourceList* outer) {
    const std::shared_ptr<const QueryTree> tree = QueryParser(engine, outer != nullptr).query(parser);
    return planQuery(*tree, outer);
}

QueryPlan QueryPlanner::planQuery(const QueryTree& tree, const SourceList* outer) {
    using Step = SetOperation::Step;
    std::vector<std::vector<Step>> terms;
    for (const std::vector<SetStepTree>& chain : tree.terms) {
        std::vector<Step> term;
        for (const SetStepTree& step : chain)
            term.push_back(
                Step{step.op, step.all, std::make_shared<QueryPlan>(planSetTerm(step.term, outer))});
        for (size_t i = 1; i < term.size(); ++i)
            if (planWidth(*term[0].plan) != planWidth(*term[i].plan))
                sqlError("set operation branches must return the same number of columns");
        if (!terms.empty() && planWidth(*terms[0][0].plan) != planWidth(*term[0].plan))
            sqlError("set operation branches must return the same number of columns");
        terms.push_back(std::move(term));
    }
    QueryPlan result;
    result.names = terms[0][0].plan->names;
    result.types = terms[0][0].plan->types;
    result.typeOrigins = terms[0][0].plan->typeOrigins;
    if (!tree.hasTail) return std::move(*terms[0][0].plan);
    // The ORDER BY and LIMIT after the last branch apply to the whole result.
    std::vector<SetOrderItem> items = setOrderItems(tree.order, result.names);
    result.correlation = unitedCorrelation(terms);
    const auto operation = std::make_shared<const SetOperation>(
        SetOperation{std::move(terms), tree.termOps, std::move(items), tree.limit});
    result.run = [this, operation](const Row& outerRow) {
        return engine.runSetOperation(*operation, outerRow);
    };
    result.open = [this, operation](const Row& outerRow) {
        return engine.openSetOperation(*operation, outerRow);
    };
    return result;
}

std::vector<SetOrderItem> QueryPlanner::setOrderItems(const std::vector<SetOrderTree>& order,
                                                      const std::vector<cstr>& names) {
    std::vector<SetOrderItem> items;
    for (const SetOrderTree& given : order) {
        SetOrderItem item;
        if (given.position) {
            const int64_t n = toInteger(given.literal);
            if (n < 1 || uint64_t(n) > names.size())
                sqlError("set operation ORDER BY position is out of range");
            item.column = uint64_t(n - 1);
        } else {
            item.column = EngineState::findSetColumn(names, given.name);
        }
        item.descending = given.key.descending;
        item.nullsFirst = given.key.nullsFirst;
        item.nullsGiven = given.key.nullsGiven;
        items.push_back(item);
    }
    return items;
}

namespace {

// A nested body planned to run with the statement: its rows once they are there.
QueryPlan plannedRowsPlan(const std::shared_ptr<StatementRows>& rows) {
    QueryPlan plan;
    plan.names = rows->plan.names;
    plan.types = rows->plan.types;
    // A type still "var" is the one its rows give.
    for (size_t i = 0; i < plan.types.size(); ++i)
        if (plan.types[i] == "var") {
            plan.typeOrigins.resize(plan.types.size());
            plan.typeOrigins[i] = TypeOrigin{rows, i};
        }
    plan.run = [rows](const Row&) { return rows->result; };
    plan.correlation = std::make_shared<const std::vector<uint64_t>>();
    return plan;
}

} // namespace

QueryPlan QueryPlanner::planNested(const QueryBody& body, const SourceList* outer) {
    if (outer && !body.with) return planNested(*body.statements.front(), *outer);
    // Uncorrelated: run once, with the statement.
    return plannedRowsPlan(planBodyRows(body));
}

QueryPlan QueryPlanner::planNested(const QueryTree& tree, const SourceList& outer) {
    const NestedStatementLevel level(engine.nestedDepth);
    return planQuery(tree, &outer);
}

QueryPlan QueryPlanner::planSetTerm(const SetTermTree& term, const SourceList* outer) {
    if (term.kind == SetTermTree::Nested) return planNested(*term.nested, outer);
    if (term.kind == SetTermTree::Select) return planSelect(*term.select, outer);
    // VALUES rows may name the enclosing level's columns.
    const SourceList list = outer ? nestedSources(*outer, outer->sources.size()) : SourceList();
    auto rows = std::make_shared<std::vector<std::vector<ValueExpr>>>();
    for (const std::vector<ParsedExpr>& given : term.values) {
        std::vector<ValueExpr> row;
        for (const ParsedExpr& expr : given)
            row.push_back(bindExpression(expr, list));
        rows->push_back(std::move(row));
    }
    QueryPlan plan;
    for (size_t i = 0; i < rows->front().size(); ++i)
        plan.names.push_back("column" + std::to_string(i + 1));
    plan.types.assign(plan.names.size(), cstr("var"));
    plan.run = [this, rows, names = plan.names](const Row& outerRow) {
        ResultSet result;
        result.names = names;
        for (const std::vector<ValueExpr>& exprs : *rows) {
            Row row;
            for (const ValueExpr& e : exprs)
                row.push_back(evaluator.evaluate(e, outerRow));
            result.rows.push_back(std::move(row));
        }
        EngineState::completeTypes(result);
        return result;
    };
    return plan;
}

namespace {

bool containsSubquery(const ValueExpr& node) {
    if (node.subquery || node.rowSubquery || node.scalarSubquery) return true;
    for (const ValueExpr& arg : node.args)
        if (containsSubquery(arg)) return true;
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && containsSubquery(**link)) return true;
    return false;
}

// Whether every joined-row column the expression reads is before `outer` or in [from, to).
bool readsOnly(const ValueExpr& node, int64_t outer, int64_t from, int64_t to) {
    if (node.kind == ValueExpr::Column &&
        !(node.columnIndex < outer || (node.columnIndex >= from && node.columnIndex < to)))
        return false;
    for (const ValueExpr& arg : node.args)
        if (!readsOnly(arg, outer, from, to)) return false;
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && !readsOnly(**link, outer, from, to)) return false;
    return true;
}

// The highest joined-row column the expression reads, -1 for none.
int64_t lastColumn(const ValueExpr& node) {
    int64_t last = node.kind == ValueExpr::Column ? node.columnIndex : -1;
    for (const ValueExpr& arg : node.args)
        last = std::max(last, lastColumn(arg));
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link) last = std::max(last, lastColumn(**link));
    return last;
}

void splitConjuncts(const std::shared_ptr<ValueExpr>& node, std::vector<std::shared_ptr<ValueExpr>>& out) {
    if (node->kind == ValueExpr::And) {
        splitConjuncts(node->left, out);
        splitConjuncts(node->right, out);
    } else {
        out.push_back(node);
    }
}

std::shared_ptr<ValueExpr> joinConjuncts(const std::vector<std::shared_ptr<ValueExpr>>& parts) {
    std::shared_ptr<ValueExpr> all;
    for (const std::shared_ptr<ValueExpr>& part : parts) {
        if (!all) {
            all = part;
            continue;
        }
        ValueExpr both(ValueExpr::And);
        both.left = all;
        both.right = part;
        all = shareExpr(std::move(both));
    }
    return all;
}

} // namespace

QueryPlan QueryPlanner::planSelect(const SelectTree& tree, const SourceList* outer) {
    auto level = std::make_shared<SelectLevel>();
    SelectLevel& l = *level;
    l.distinct = tree.distinct;
    const std::vector<ParsedExpr>& distinctOn = tree.distinctOn;
    const std::vector<SelectItem>& items = tree.items;
    if (!distinctOn.empty())
        for (const SelectItem& item : items)
            if (!item.star && EngineState::containsAggregate(item.expr))
                sqlError("DISTINCT ON is not supported with aggregate SELECT");
    SourceList& list = l.list;
    if (outer) list = nestedSources(*outer, outer->sources.size());
    l.hasFrom = tree.hasFrom;
    if (l.hasFrom) fromClause(tree.from, list);
    const size_t afterFrom = fixedOperandCount();
    if (tree.where) {
        if (EngineState::containsAggregate(*tree.where))
            sqlError("aggregate functions are not allowed in WHERE");
        l.where = shareExpr(bindExpression(*tree.where, list));
    }
    if (tree.groups) {
        const bool singleTable = !outer && list.sources.size() == 1 && !list.sources[0].materialized &&
                                 list.sources[0].alias == list.sources[0].table;
        l.grouping = planGrouping(tree, list, items, singleTable);
    }
    // The named windows of this level replace the enclosing level's while the select list is bound.
    struct WindowsInForce {
        std::vector<NamedWindow>& slot;
        std::vector<NamedWindow> saved;
        ~WindowsInForce() { slot = std::move(saved); }
    } windowsInForce{windows, std::exchange(windows, tree.windows)};

    // The output columns, * and t.* expanded.
    const size_t beforeOutputs = fixedOperandCount();
    std::vector<ValueExpr>& outputs = l.outputs;
    for (const SelectItem& item : items) {
        if (!item.star && l.grouping) {
            outputs.push_back(item.expr.kind == ValueExpr::Aggregate
                                  ? bindAggregateCall(*l.grouping, item.expr, list, item.name)
                                  : bindGrouped(*l.grouping, item.expr, list, GroupedPlace::Select));
            l.names.push_back(item.name);
            continue;
        }
        const size_t starFrom = outputs.size();
        // A grouped level's * columns must be grouped too.
        const auto groupStar = [&] {
            for (size_t i = starFrom; l.grouping && i < outputs.size(); ++i)
                outputs[i] = groupBound(*l.grouping, outputs[i], GroupedPlace::Select);
        };
        if (!item.star) {
            outputs.push_back(bindExpression(item.expr, list));
            l.names.push_back(item.name);
            continue;
        }
        if (!l.hasFrom) sqlError("SELECT * requires FROM");
        if (item.starTable.empty()) {
            for (const StarColumn& column : list.star) {
                outputs.push_back(column.expr);
                l.names.push_back(column.name);
            }
            groupStar();
            continue;
        }
        const JoinSource* source = nullptr;
        for (const JoinSource& s : list.sources)
            if (s.alias == item.starTable) source = &s;
        if (!source) sqlError("unknown table: " + item.starTable);
        for (size_t i = 0; i < source->info.fields.size(); ++i) {
            ValueExpr column(ValueExpr::Column);
            column.table = source->alias;
            column.column = source->info.fields[i].name;
            column.columnIndex = int64_t(source->offset + i);
            outputs.push_back(std::move(column));
            l.names.push_back(source->info.fields[i].name);
        }
        groupStar();
    }
    // The select list's operands convert before those of WHERE and HAVING, as PostgreSQL reads them.
    moveFixedOperands(afterFrom, beforeOutputs);

    bindDistinctOn(l, distinctOn);

    // ORDER BY: an output column's name or position, else an expression over the sources.
    for (const OrderItemTree& item : tree.orderBy) {
        const ParsedExpr& e = item.expr;
        int64_t output = -1;
        if (e.kind == ValueExpr::Literal && e.parameter >= 0) engine.preparing.valueUsed = true;
        if (e.kind == ValueExpr::Literal && e.value.deref().tag() == cvar::Integer) {
            const int64_t n = e.value.deref().i_;
            if ((n < 1 || uint64_t(n) > outputs.size()) && l.grouping)
                sqlError(l.grouping->hasGroupBy ? "ORDER BY position is out of range"
                                                : "scalar aggregate ORDER BY position is out of range");
            if (n < 1 || uint64_t(n) > outputs.size())
                sqlError("ORDER BY position " + std::to_string(n) + " is not in select list");
            output = n - 1;
        } else if (e.kind == ValueExpr::Column && e.table.empty()) {
            for (size_t i = 0; i < l.names.size(); ++i) {
                if (l.names[i] != e.column) continue;
                if (output >= 0 && !sameRow(Row{cvar(outputs[size_t(output)].columnIndex)},
                                            Row{cvar(outputs[i].columnIndex)}))
                    sqlError("ambiguous column: " + e.column);
                if (output < 0) output = int64_t(i);
            }
        }
        // An output's key is read from the output.
        l.orderExprs.push_back(output >= 0  ? ValueExpr()
                               : l.grouping ? bindGrouped(*l.grouping, e, list, GroupedPlace::OrderBy)
                                            : bindExpression(e, list));
        l.orderOutputs.push_back(output);
        l.order.push_back(item.key);
    }
    l.limit = tree.limit;

    if (l.hasFrom) {
        list.used.assign(list.columnCount, false);
        for (const ValueExpr& e : outputs)
            markColumns(e, list.used);
        for (size_t k = 0; k < l.orderExprs.size(); ++k)
            if (l.orderOutputs[k] < 0) markColumns(l.orderExprs[k], list.used);
        for (size_t k = 0; k < l.distinctOn.size(); ++k)
            if (l.distinctOnOutputs[k] < 0) markColumns(l.distinctOn[k], list.used);
        if (l.where) markColumns(*l.where, list.used);
        if (l.grouping) {
            for (const ValueExpr& key : l.grouping->keys)
                markColumns(key, list.used);
            for (const BoundAggregate& a : l.grouping->aggregates)
                markColumns(a.call, list.used);
            if (l.grouping->having) markColumns(*l.grouping->having, list.used);
        }
        for (size_t i = list.scope; i < list.sources.size(); ++i) {
            const JoinSource& source = list.sources[i];
            if (source.condition) markColumns(*source.condition, list.used);
            // A LATERAL source reads the columns before it.
            if (source.lateral) list.used.assign(list.columnCount, true);
        }
        // WHERE conjuncts over the first source alone filter its rows before they are joined; rows that a
        // RIGHT or FULL join adds would skip them, so those keep the whole WHERE to the end.
        bool outerJoined = false;
        for (size_t i = list.scope + 1; i < list.sources.size(); ++i)
            outerJoined =
                outerJoined || list.sources[i].joinKind == RightJoin || list.sources[i].joinKind == FullJoin;
        if (l.where && !outerJoined && list.sources.size() > list.scope + 1) {
            const JoinSource& first = list.sources[list.scope];
            const int64_t end = int64_t(first.offset + first.info.fields.size());
            std::vector<std::shared_ptr<ValueExpr>> parts, early, late;
            splitConjuncts(l.where, parts);
            for (const std::shared_ptr<ValueExpr>& part : parts)
                (lastColumn(*part) < end && !containsSubquery(*part) ? early : late).push_back(part);
            l.firstFilter = joinConjuncts(early);
            l.where = joinConjuncts(late);
            // Those over one later inner source alone also filter its rows before they are joined.
            const int64_t outerEnd = int64_t(first.offset);
            for (size_t i = list.scope + 1; i < list.sources.size(); ++i) {
                JoinSource& source = list.sources[i];
                if (source.lateral || (source.joinKind != InnerJoin && source.joinKind != CrossJoin))
                    continue;
                const int64_t from = int64_t(source.offset), to = from + int64_t(source.info.fields.size());
                std::vector<std::shared_ptr<ValueExpr>> own;
                for (const std::shared_ptr<ValueExpr>& part : late)
                    if (lastColumn(*part) >= from && readsOnly(*part, outerEnd, from, to) &&
                        !containsSubquery(*part))
                        own.push_back(part);
                source.rowFilter = joinConjuncts(own);
            }
        }
        chooseAccessPaths(l);
    }
    std::vector<TypeOrigin> origins;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const ValueExpr& e = outputs[i];
        l.types.push_back(l.grouping ? groupedType(*l.grouping, e, list) : expressionType(e, list));
        if (l.types.back() != "var") continue;
        TypeOrigin origin = typeOrigin(e, list, l.grouping.get());
        if (!origin.rows) continue;
        origins.resize(outputs.size());
        origins[i] = std::move(origin);
    }
    // A grouped level's window values follow the group rows' keys and aggregate results.
    collectWindowCalls(outputs,
                       l.grouping
                           ? l.grouping->rowWidth + l.grouping->keys.size() + l.grouping->aggregates.size()
                           : list.columnCount,
                       l.windowCalls);
    QueryPlan plan;
    plan.names = l.names;
    plan.types = l.types;
    plan.typeOrigins = std::move(origins);
    if (l.hasFrom && list.scope < list.sources.size()) {
        // The outer columns that the level's expressions mark as read; a subquery or LATERAL source among
        // them marks them all.
        auto reads = std::make_shared<std::vector<uint64_t>>();
        for (uint64_t i = 0; i < list.sources[list.scope].offset && i < list.used.size(); ++i)
            if (list.used[i]) reads->push_back(i);
        plan.correlation = std::move(reads);
    }
    plan.run = [this, level](const Row& outerRow) { return engine.runSelect(*level, outerRow); };
    plan.open = [this, level](const Row& outerRow) { return engine.openSelect(*level, outerRow); };
    if (l.hasFrom && list.scope + 1 == list.sources.size() && list.sources[list.scope].probe &&
        list.sources[list.scope].probe->keyOnly)
        plan.exists = [this, level](const Row& outerRow) {
            const JoinSource& source = level->list.sources[level->list.scope];
            return engine.probeExists(source, *source.probe, outerRow);
        };
    return plan;
}

void QueryPlanner::bindDistinctOn(SelectLevel& l, const std::vector<ParsedExpr>& keys) {
    for (const ParsedExpr& e : keys) {
        int64_t output = -1;
        if (e.kind == ValueExpr::Literal && e.parameter >= 0) engine.preparing.valueUsed = true;
        if (e.kind == ValueExpr::Literal && e.value.deref().tag() == cvar::Integer) {
            const int64_t n = e.value.deref().i_;
            if (n < 1 || uint64_t(n) > l.outputs.size())
                detail::sqlError("DISTINCT ON position " + std::to_string(n) + " is not in select list");
            output = n - 1;
        } else if (e.kind == ValueExpr::Column && e.table.empty()) {
            for (size_t i = 0; i < l.names.size(); ++i) {
                if (l.names[i] != e.column) continue;
                if (output >= 0 && !sameExpression(l.outputs[size_t(output)], l.outputs[i]))
                    detail::sqlError("ambiguous column: " + e.column);
                if (output < 0) output = int64_t(i);
            }
        }
        // An output's key is read from the output.
        l.distinctOn.push_back(output >= 0  ? ValueExpr()
                               : l.grouping ? bindGrouped(*l.grouping, e, l.list, GroupedPlace::Select)
                                            : bindExpression(e, l.list));
        l.distinctOnOutputs.push_back(output);
    }
}

} // namespace vx::rk
