// Window calls over the joined rows of one query level: partitions, the stable sort inside each, ROWS
// frames and peers, and the value of every function for every row.
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "sql/base/ValueConversion.h"
#include "sql/base/ValueOperators.h"
#include "sql/base/ValueOrder.h"
#include "sql/functions/Aggregates.h"
#include "sql/run/QueryRunner.h"

namespace vx::rk {

using detail::Row;
using detail::sqlError;
using Function = WindowSpec::Function;

namespace {

// Nulls equal each other and differ from every other value, so null keys share a partition and are
// peers in the sort order.
bool sameValue(const cvar& a, const cvar& b) {
    const bool an = countsAsNull(a), bn = countsAsNull(b);
    if (an || bn) return an == bn;
    return compareForOrder(a, b) == 0;
}

bool sameKey(const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameValue(a[i], b[i])) return false;
    return true;
}

// A null adds 0 to the mix because sameKey treats nulls as equal, and equal keys must hash alike
// or windowPartitions would split one partition in two. Different keys may share a hash; sameKey
// tells them apart there.
uint64_t keyHash(const Row& key) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const cvar& v : key)
        h = (h ^ (countsAsNull(v) ? 0 : sqlValueHash(v))) * 0x100000001B3ull;
    return h;
}

// The window's ORDER BY: the first item whose values differ decides, nulls placed by the item's rule.
bool keyLess(const Row& a, const Row& b, const std::vector<WindowOrderItem>& order) {
    for (size_t k = 0; k < order.size(); ++k) {
        const int c =
            compareOrderItem(a[k], b[k], order[k].descending, order[k].nullsFirst, order[k].nullsGiven);
        if (c != 0) return c < 0;
    }
    // A full tie must give false: std::stable_sort needs a strict order and then leaves tied rows
    // in input order.
    return false;
}

// Relies on the numeric order of the function codes. A code inside this range that
// aggregateKindOfWindow does not list would be computed as Max.
bool isAggregate(int32_t code) {
    return code >= Function::CountStar && code <= Function::Max;
}

// The half-open frame [start, end) of position k in a partition of n rows.
struct Frame {
    uint64_t start;
    uint64_t end;
};

// Positions count within the sorted partition, and k must be below n, since n - k - 1 is computed
// unsigned. Without a ROWS frame and with an ORDER BY, the frame runs through the last peer of k,
// not just to k itself.
Frame frameOf(const WindowSpec& spec, uint64_t k, uint64_t n, const std::vector<uint64_t>& peerEnd) {
    if (!spec.hasFrame) return {0, spec.orderBy.empty() ? n : peerEnd[k]};
    const uint64_t s = uint64_t(spec.frameStartOffset), e = uint64_t(spec.frameEndOffset);
    uint64_t start = 0;
    switch (spec.frameStart) {
    case WindowSpec::Preceding: start = k < s ? 0 : k - s; break;
    case WindowSpec::CurrentRow: start = k; break;
    // Comparing with n - k first keeps k + s from overflowing for huge offsets. With n = 5 and k =
    // 3, an offset of 1 starts at 4, while 2 gives 5, an empty frame.
    case WindowSpec::Following: start = s >= n - k ? n : k + s; break;
    case WindowSpec::UnboundedFollowing: start = n; break;
    default: start = 0;
    }
    uint64_t end = n;
    switch (spec.frameEnd) {
    case WindowSpec::UnboundedPreceding: end = start; break;
    // The end is exclusive, hence the + 1: k = 4 and e = 1 give 4, so position 3 is the last one
    // in. When k < e the frame would end before the partition begins, so it is made empty.
    case WindowSpec::Preceding: end = k < e ? start : k - e + 1; break;
    case WindowSpec::CurrentRow: end = k + 1; break;
    case WindowSpec::Following: end = e >= n - k - 1 ? n : k + e + 1; break;
    default: end = n;
    }
    // Bounds that cross become an empty frame at start: 3 following to 1 following at k = 0 of 10
    // rows gives start 3 and end 2, returned as [3, 3).
    return {start, std::max(start, end)};
}

// The aggregate kind of a window aggregate's function code.
AggregateKind aggregateKindOfWindow(int32_t code) {
    switch (code) {
    case Function::CountStar: return AggregateKind::CountStar;
    case Function::Count: return AggregateKind::Count;
    case Function::Sum: return AggregateKind::Sum;
    case Function::Avg: return AggregateKind::Avg;
    case Function::Min: return AggregateKind::Min;
    default: return AggregateKind::Max;
    }
}

} // namespace

// All calls are evaluated before any row is widened, so each sees the rows as they came in. The
// results are then appended in the order of the calls.
void QueryRunner::applyWindows(std::vector<Row>& rows, const std::vector<ValueExpr>& calls) {
    std::vector<std::vector<cvar>> values;
    values.reserve(calls.size());
    for (const ValueExpr& call : calls)
        values.push_back(evaluateWindow(rows, call));
    for (size_t i = 0; i < rows.size(); ++i)
        for (std::vector<cvar>& column : values)
            rows[i].push_back(std::move(column[i]));
}

// The rows are never moved: partitions hold row indices, only those are sorted, and results are
// written back by row index. A row for which computeWindow stores nothing keeps a null.
std::vector<cvar> QueryRunner::evaluateWindow(const std::vector<Row>& rows, const ValueExpr& call) {
    std::vector<cvar> results(rows.size());
    if (!call.window) sqlError("invalid window function");
    const WindowSpec& spec = *call.window;
    std::vector<Partition> partitions = windowPartitions(rows, spec);
    // Sort keys are evaluated once per row and indexed by row, not by sorted position. Without an
    // ORDER BY the vector is empty and must not be indexed.
    std::vector<Row> keys(spec.orderBy.empty() ? 0 : rows.size());
    for (size_t i = 0; i < keys.size(); ++i)
        for (const WindowOrderItem& item : spec.orderBy)
            keys[i].push_back(evaluator.evaluate(item.expr, rows[i]));
    for (Partition& partition : partitions) {
        if (!spec.orderBy.empty())
            std::stable_sort(partition.begin(), partition.end(), [&](uint64_t a, uint64_t b) {
                return keyLess(keys[size_t(a)], keys[size_t(b)], spec.orderBy);
            });
        computeWindow(rows, partition, keys, call, results);
    }
    return results;
}

std::vector<QueryRunner::Partition> QueryRunner::windowPartitions(const std::vector<Row>& rows,
                                                                  const WindowSpec& spec) {
    std::vector<Partition> partitions;
    if (spec.partitionBy.empty()) {
        // With no PARTITION BY there is one partition even for no rows; computeWindow then loops
        // over nothing.
        partitions.emplace_back(rows.size());
        std::iota(partitions.back().begin(), partitions.back().end(), uint64_t(0));
        return partitions;
    }
    std::vector<Row> partitionKeys;
    // Maps a key's hash to indices shared by partitions and partitionKeys, which must therefore
    // grow together.
    std::unordered_multimap<uint64_t, size_t> byHash;
    for (size_t i = 0; i < rows.size(); ++i) {
        Row key;
        for (const ValueExpr& e : spec.partitionBy)
            key.push_back(evaluator.evaluate(e, rows[i]));
        const uint64_t h = keyHash(key);
        size_t found = SIZE_MAX;
        for (auto [at, to] = byHash.equal_range(h); at != to; ++at)
            if (sameKey(partitionKeys[at->second], key)) {
                found = at->second;
                break;
            }
        if (found == SIZE_MAX) {
            found = partitions.size();
            byHash.emplace(h, found);
            partitionKeys.push_back(std::move(key));
            partitions.emplace_back();
        }
        // Indices are added in ascending order, which is what lets the stable sort keep ties in
        // input order.
        partitions[found].push_back(i);
    }
    return partitions;
}

void QueryRunner::computeWindow(const std::vector<Row>& rows, const Partition& partition,
                                const std::vector<Row>& keys, const ValueExpr& call,
                                std::vector<cvar>& results) {
    const WindowSpec& spec = *call.window;
    const uint64_t n = partition.size();
    const auto rowAt = [&](uint64_t k) -> const Row& { return rows[size_t(partition[size_t(k)])]; };
    // Without an ORDER BY all rows are peers, and the short circuit also avoids reading the empty
    // keys.
    const auto peers = [&](uint64_t a, uint64_t b) {
        return spec.orderBy.empty() ||
               sameKey(keys[size_t(partition[size_t(a)])], keys[size_t(partition[size_t(b)])]);
    };
    // The position after the last peer of each position.
    std::vector<uint64_t> peerEnd(n);
    // Walking backwards lets each position copy the end of its next peer. Sort keys 10, 20, 20, 30
    // give ends 1, 3, 3, 4.
    for (uint64_t k = n; k-- > 0;)
        peerEnd[k] = k + 1 < n && peers(k, k + 1) ? peerEnd[k + 1] : k + 1;
    const auto store = [&](uint64_t k, cvar value) {
        results[size_t(partition[size_t(k)])] = std::move(value);
    };
    const int32_t code = call.windowFunction;

    switch (code) {
    case Function::RowNumber:
        for (uint64_t k = 0; k < n; ++k)
            store(k, cvar(int64_t(k + 1)));
        return;
    case Function::Rank:
    case Function::DenseRank: {
        int64_t value = 1;
        for (uint64_t k = 0; k < n; ++k) {
            // For sort keys 10, 20, 20, 30, Rank gives 1, 2, 2, 4 and DenseRank 1, 2, 2, 3.
            if (k > 0 && !peers(k - 1, k)) value = code == Function::Rank ? int64_t(k + 1) : value + 1;
            store(k, cvar(value));
        }
        return;
    }
    case Function::Lead:
    case Function::Lag:
        for (uint64_t k = 0; k < n; ++k) {
            const Row& row = rowAt(k);
            int64_t offset = 1;
            if (spec.args.size() >= 2) {
                const cvar given = evaluator.evaluate(spec.args[1], row);
                // A null offset gives null, not the default value in the third argument.
                if (countsAsNull(given)) {
                    store(k, cvar());
                    continue;
                }
                offset = toInteger(given);
                if (offset < 0) sqlError("lead/lag offset cannot be negative");
            }
            // Compared before it is added, so that no offset up to the largest integer overflows.
            const uint64_t step = uint64_t(offset);
            const bool inside = code == Function::Lead ? step < n - k : step <= k;
            // The first argument is evaluated on the row reached, the default on the current row.
            // With no default, a step outside the partition leaves null.
            if (inside)
                store(k,
                      evaluator.evaluate(spec.args[0], rowAt(code == Function::Lead ? k + step : k - step)));
            else if (spec.args.size() > 2)
                store(k, evaluator.evaluate(spec.args[2], row));
        }
        return;
    case Function::FirstValue:
    case Function::LastValue:
        for (uint64_t k = 0; k < n; ++k) {
            const Frame f = frameOf(spec, k, n, peerEnd);
            // An empty frame leaves null. With an ORDER BY and no ROWS frame, LastValue reads the
            // last peer of k, not the last row of the partition.
            if (f.start < f.end)
                store(k, evaluator.evaluate(spec.args[0],
                                            rowAt(code == Function::FirstValue ? f.start : f.end - 1)));
        }
        return;
    default: break;
    }
    if (!isAggregate(code)) return;

    // The argument and the FILTER verdict of every position, evaluated once.
    std::vector<cvar> values(n);
    std::vector<bool> counted(n, true);
    for (uint64_t k = 0; k < n; ++k) {
        const Row& row = rowAt(k);
        // The filter goes first, so the argument is not evaluated for rows it rejects. Null
        // arguments are dropped as well, except for CountStar, which reads no argument and counts
        // every row that passes.
        if (spec.hasFilter) counted[k] = countsAsTrue(evaluator.evaluate(spec.filter, row));
        if (counted[k] && code != Function::CountStar) {
            values[k] = evaluator.evaluate(spec.args[0], row);
            if (countsAsNull(values[k])) counted[k] = false;
        }
    }
    // When the call has argRows, the type of its argument column decides whether a sum is
    // floating; otherwise the call's result type does.
    const cstr* argType = spec.argRows ? &spec.argRows->result.types[spec.argColumn] : nullptr;
    const bool floatResult =
        code == Function::Sum && (argType ? *argType == "f4" || *argType == "f8" : spec.resultType == "f8");
    Accumulator accumulator(aggregateKindOfWindow(code), false, floatResult);
    // Frames whose start stays at 0 grow with k, so one accumulator runs along; others are walked.
    const bool growing = !spec.hasFrame || spec.frameStart == WindowSpec::UnboundedPreceding;
    // The next position to add. For growing frames it only moves forward, so each value is added
    // once: values 1, 2, 3, 4 under sort keys 10, 20, 20, 30 sum to 1, 6, 6, 10, the third row
    // adding nothing new.
    uint64_t fed = 0;
    for (uint64_t k = 0; k < n; ++k) {
        const Frame f = frameOf(spec, k, n, peerEnd);
        // A frame whose start moves would have to drop values already added, so it is summed
        // afresh for each row, at a cost that grows with the frame's width.
        if (!growing) {
            accumulator.reset();
            fed = f.start;
        }
        for (; fed < f.end; ++fed)
            if (counted[fed]) accumulator.add(values[fed]);
        store(k, accumulator.result());
    }
}

} // namespace vx::rk
