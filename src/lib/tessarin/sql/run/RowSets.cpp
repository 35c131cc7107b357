// Row equality, hashing and ordering, DISTINCT, and the row algebra of UNION, INTERSECT and EXCEPT.
#include "sql/run/RowSets.h"

#include <numeric>
#include <string_view>

#include "sql/run/QueryRunner.h"

namespace vx::rk {

bool keyBefore(const Row& a, size_t x, const Row& b, size_t y, const std::vector<OrderKey>& order) {
    for (size_t k = 0; k < order.size(); ++k) {
        const int c =
            compareOrderItem(a[k], b[k], order[k].descending, order[k].nullsFirst, order[k].nullsGiven);
        if (c != 0) return c < 0;
    }
    return x < y;
}

void sortByKeys(std::vector<Row>& rows, std::vector<Row>& keys, const std::vector<OrderKey>& order,
                const RowLimit& limit) {
    std::vector<size_t> index(rows.size());
    std::iota(index.begin(), index.end(), size_t(0));
    const auto before = [&](size_t x, size_t y) { return keyBefore(keys[x], x, keys[y], y, order); };
    const uint64_t wanted = limit.hasLimit ? uint64_t(limit.offset) + uint64_t(limit.limit) : UINT64_MAX;
    if (wanted < index.size()) {
        std::partial_sort(index.begin(), index.begin() + ptrdiff_t(wanted), index.end(), before);
        index.resize(size_t(wanted));
    } else {
        std::sort(index.begin(), index.end(), before);
    }
    std::vector<Row> sorted;
    sorted.reserve(index.size());
    for (size_t i : index)
        sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

// INTERSECT [ALL] of two results: the left rows that the right one holds.
void intersectRows(std::vector<Row>& left, std::vector<Row>&& right, bool all) {
    RowCounter counts;
    for (const Row& row : right)
        counts.add(row);
    std::vector<Row> kept;
    if (all) {
        for (Row& row : left) {
            const size_t at = counts.find(row);
            if (at == SIZE_MAX || counts.counts[at] == 0) continue;
            --counts.counts[at];
            kept.push_back(std::move(row));
        }
    } else {
        QueryRunner::removeDuplicateRows(left);
        for (Row& row : left)
            if (counts.find(row) != SIZE_MAX) kept.push_back(std::move(row));
    }
    left = std::move(kept);
}

// UNION [ALL] or EXCEPT [ALL] of two results into the left one.
void combineRows(std::vector<Row>& left, std::vector<Row>&& right, bool isUnion, bool all) {
    if (isUnion) {
        for (Row& row : right)
            left.push_back(std::move(row));
        if (!all) QueryRunner::removeDuplicateRows(left);
        return;
    }
    RowCounter counts;
    for (const Row& row : right)
        counts.add(row);
    if (!all) QueryRunner::removeDuplicateRows(left);
    std::vector<Row> kept;
    for (Row& row : left) {
        const size_t at = counts.find(row);
        if (at != SIZE_MAX && counts.counts[at] > 0) {
            if (all) --counts.counts[at];
            continue;
        }
        kept.push_back(std::move(row));
    }
    left = std::move(kept);
}

void QueryRunner::removeDuplicateRows(std::vector<Row>& rows) {
    RowCounter counter;
    for (const Row& row : rows)
        counter.add(row);
    rows = std::move(counter.rows);
}

} // namespace vx::rk
