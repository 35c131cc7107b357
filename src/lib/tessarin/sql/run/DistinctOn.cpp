// The DISTINCT ON filter: the first row of each key survives, so the ORDER BY that ran before picks it.
#include <string>
#include <unordered_map>

#include "sql/base/ValueOperators.h"
#include "sql/base/ValueOrder.h"
#include "sql/run/QueryRunner.h"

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

} // namespace vx::rk
