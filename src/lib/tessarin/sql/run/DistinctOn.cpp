// The DISTINCT ON filter: the first row of each key survives, so the ORDER BY that ran before picks it.
#include <string>
#include <unordered_map>

#include "sql/SQL.h"
#include "sql/plan/Grouping.h"

namespace vx::rk {

namespace {

using detail::Row;

// Nulls form one group; numbers compare by value, so 1 and 1.0 are one key.
bool sameKey(const Row& a, const Row& b, size_t from) {
    if (a.size() != b.size()) return false;
    for (size_t i = from; i < a.size(); ++i) {
        const bool an = countsAsNull(a[i]), bn = countsAsNull(b[i]);
        if (an != bn) return false;
        if (!an && compareForOrder(a[i], b[i]) != 0) return false;
    }
    return true;
}

} // namespace

void QueryRunner::distinctOnRows(std::vector<Row>& rows, size_t keyStart) {
    std::vector<Row> kept;
    std::unordered_multimap<uint64_t, size_t> seen;
    for (Row& row : rows) {
        const uint64_t h = rowKeyHash(row, keyStart);
        bool repeated = false;
        for (auto [it, end] = seen.equal_range(h); it != end && !repeated; ++it)
            repeated = sameKey(kept[it->second], row, keyStart);
        if (repeated) continue;
        seen.emplace(h, kept.size());
        kept.push_back(std::move(row));
    }
    for (Row& row : kept)
        row.resize(keyStart);
    rows = std::move(kept);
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
