// Row equality, hashing and ordering, DISTINCT, and the row algebra of UNION, INTERSECT and EXCEPT.
#include "sql/run/RowSets.h"

#include <numeric>
#include <string_view>

#include "sql/SQL.h"

namespace vx::rk {

namespace {

bool isNullElement(const cvar& value) {
    return value.deref().tag() == cvar::Null;
}

} // namespace

uint64_t rowHash(const Row& row) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const cvar& v : row)
        h = (h ^ sqlValueHash(v)) * 0x100000001B3ull;
    return h;
}

bool sameRow(const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool an = isNullElement(a[i]), bn = isNullElement(b[i]);
        if (an != bn) return false;
        if (!an && compareForOrder(a[i], b[i]) != 0) return false;
    }
    return true;
}

bool keyBefore(const Row& a, size_t x, const Row& b, size_t y, const std::vector<OrderKey>& order) {
    for (size_t k = 0; k < order.size(); ++k) {
        const int c =
            compareOrderItem(a[k], b[k], order[k].descending, order[k].nullsFirst, order[k].nullsGiven);
        if (c != 0) return c < 0;
    }
    return x < y;
}

void sortByKeys(std::vector<Row>& rows, std::vector<Row>& keys, const std::vector<OrderKey>& order,
                const SQL::RowLimit& limit) {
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

int compareOrderItem(const cvar& a, const cvar& b, bool descending, bool nullsFirst, bool nullsGiven) {
    const bool an = isNullElement(a), bn = isNullElement(b);
    if (an || bn) {
        if (an && bn) return 0;
        const bool nullComesFirst = nullsGiven ? nullsFirst : descending;
        return an == nullComesFirst ? -1 : 1;
    }
    const int c = compareForOrder(a, b);
    return descending ? -c : c;
}

int compareForOrder(const cvar& a, const cvar& b) {
    const cvar& x = a.deref();
    const cvar& y = b.deref();
    const auto numeric = [](const cvar& v) {
        return v.tag() == cvar::Integer || v.tag() == cvar::Float || v.tag() == cvar::Bool;
    };
    if (numeric(x) && numeric(y)) {
        if (x.tag() == cvar::Integer && y.tag() == cvar::Integer)
            return x.i_ < y.i_ ? -1 : x.i_ > y.i_ ? 1 : 0;
        const auto asDouble = [](const cvar& v) {
            return v.tag() == cvar::Integer ? double(v.i_)
                   : v.tag() == cvar::Float ? v.d_
                                            : (v.b_ ? 1.0 : 0.0);
        };
        const double p = asDouble(x), q = asDouble(y);
        // NaN sorts after every number and equals itself.
        const bool pn = p != p, qn = q != q;
        if (pn || qn) return pn == qn ? 0 : pn ? 1 : -1;
        return p < q ? -1 : p > q ? 1 : 0;
    }
    if (x.tag() == cvar::String && y.tag() == cvar::String) {
        const cstr& s = static_cast<const cstr&>(x);
        const cstr& t = static_cast<const cstr&>(y);
        const int c = std::string_view(s.data(), s.size()).compare(std::string_view(t.data(), t.size()));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (isInterval(x) && isInterval(y)) {
        const int64_t p = intervalLength(x), q = intervalLength(y);
        return p < q ? -1 : p > q ? 1 : 0;
    }
    if (x.tag() != y.tag()) return x.tag() < y.tag() ? -1 : 1;
    return x < y ? -1 : y < x ? 1 : 0;
}

void QueryRunner::removeDuplicateRows(std::vector<Row>& rows) {
    RowCounter counter;
    for (const Row& row : rows)
        counter.add(row);
    rows = std::move(counter.rows);
}

} // namespace vx::rk
