// Running one SELECT level: its rows pulled through the sources, the condition and the limit, grouped,
// windowed, ordered, made distinct and limited.
#include "sql/Grouping.h"
#include "sql/RowOperators.h"
#include "sql/RowSets.h"

namespace vx::rk {

SQL::ResultSet SQL::runSelect(const SelectLevel& l, const Row& outer) {
    ResultSet result;
    result.names = l.names;
    result.types = l.types;
    std::vector<Row> keys;
    const bool sorted = !l.order.empty();
    const RowLimit& limit = l.limit;
    const bool distinctOn = !l.distinctOn.empty();
    // Without DISTINCT or ORDER BY, a LIMIT ends the scan once enough rows are there.
    const uint64_t enough = !l.distinct && !distinctOn && !sorted && limit.hasLimit
                                ? uint64_t(limit.offset) + uint64_t(limit.limit)
                                : UINT64_MAX;
    const ValueExpr* condition = l.grouping ? l.grouping->having.get() : l.where.get();
    // ORDER BY with LIMIT and without DISTINCT keeps only the rows that can be delivered.
    std::unique_ptr<TopRows> top;
    if (sorted && !l.distinct && !distinctOn && limit.hasLimit)
        top = std::make_unique<TopRows>(uint64_t(limit.offset) + uint64_t(limit.limit), l.order);
    Row values;
    Row key;
    // A row that passed the condition.
    const auto emit = [&](const Row& row) {
        if (top) {
            // The key first: most rows fall behind the rows kept and need no output values.
            key.clear();
            for (size_t k = 0; k < l.order.size(); ++k)
                key.push_back(evaluate(
                    l.orderOutputs[k] >= 0 ? l.outputs[size_t(l.orderOutputs[k])] : l.orderExprs[k], row));
            if (!top->wouldKeep(key)) {
                top->skip();
                return;
            }
            values.clear();
            for (const ValueExpr& e : l.outputs)
                values.push_back(evaluate(e, row));
            top->offer(values, key);
            return;
        }
        values.clear();
        values.reserve(l.outputs.size());
        for (const ValueExpr& e : l.outputs)
            values.push_back(evaluate(e, row));
        if (sorted) {
            key.clear();
            key.reserve(l.order.size());
            for (size_t k = 0; k < l.order.size(); ++k)
                key.push_back(l.orderOutputs[k] >= 0 ? values[size_t(l.orderOutputs[k])]
                                                     : evaluate(l.orderExprs[k], row));
            keys.push_back(std::move(key));
        }
        // The DISTINCT ON key rides behind the output values until the rows are sorted.
        for (size_t k = 0; k < l.distinctOn.size(); ++k)
            values.push_back(l.distinctOnOutputs[k] >= 0 ? cvar(values[size_t(l.distinctOnOutputs[k])])
                                                         : evaluate(l.distinctOn[k], row));
        result.rows.push_back(std::move(values));
    };
    const auto visit = [&](const Row& row) {
        if (result.rows.size() >= enough) return false;
        if (!condition || countsAsTrue(evaluate(*condition, row))) emit(row);
        return true;
    };
    if (l.grouping) {
        std::vector<Row> rows = groupRows(l, outer);
        if (!l.windowCalls.empty()) {
            // Window calls see the groups that pass HAVING.
            std::vector<Row> kept;
            for (Row& row : rows)
                if (!condition || countsAsTrue(evaluate(*condition, row))) kept.push_back(std::move(row));
            rows = std::move(kept);
            applyWindows(rows, l.windowCalls);
            condition = nullptr;
        }
        for (const Row& row : rows)
            if (!visit(row)) break;
    } else if (!l.windowCalls.empty()) {
        // Window calls see every row that passes WHERE before anything is sorted or limited.
        std::vector<Row> rows;
        const auto gather = [&](const Row& row) {
            if (!condition || countsAsTrue(evaluate(*condition, row))) rows.push_back(row);
            return true;
        };
        if (l.hasFrom) {
            joinedRows(l.list, outer, gather, l.firstFilter.get(), l.where.get());
        } else {
            // The outer row may carry its own level's window values after its columns.
            Row row;
            for (uint64_t i = 0; i < l.list.columnCount; ++i)
                row.push_back(i < outer.size() ? outer[size_t(i)] : cvar());
            gather(row);
        }
        applyWindows(rows, l.windowCalls);
        condition = nullptr;
        for (const Row& row : rows)
            if (!visit(row)) break;
    } else if (l.hasFrom && enough > 0) {
        // Pulled through the condition and the limit: the sources read no more rows than are delivered.
        Row start;
        std::unique_ptr<RowOperator> rows =
            joinedRowSource(l.list, outer, start, l.firstFilter.get(), l.where.get());
        if (condition) rows = filterRows(*this, std::move(rows), *condition);
        if (enough != UINT64_MAX) rows = limitRows(std::move(rows), enough);
        Row row = start;
        while (rows->next(row))
            emit(row);
    } else if (!l.hasFrom) {
        visit(outer);
    }
    if (l.distinct) {
        RowCounter counter;
        std::vector<Row> distinctKeys;
        for (size_t i = 0; i < result.rows.size(); ++i) {
            const size_t before = counter.rows.size();
            counter.add(result.rows[i]);
            if (sorted && counter.rows.size() > before) distinctKeys.push_back(std::move(keys[i]));
        }
        result.rows = std::move(counter.rows);
        keys = std::move(distinctKeys);
    }
    if (top)
        top->finish(result.rows);
    else if (sorted)
        sortByKeys(result.rows, keys, l.order, distinctOn ? RowLimit() : limit);
    if (distinctOn) distinctOnRows(result.rows, l.outputs.size());
    applyLimit(result.rows, limit);
    completeTypes(result);
    return result;
}

} // namespace vx::rk
