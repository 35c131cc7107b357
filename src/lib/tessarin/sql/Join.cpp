// Source rows and joined rows: the scan of a stored table, the rows of materialized sources, and the
// left-deep join of a FROM list (inner, cross, left, right and full), by hash where the condition holds
// an equality between the new source and the sources before it.
#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "sql/IndexedSource.h"
#include "sql/SQL.h"
#include "store/CVarTable.h"

namespace vx::rk {

using detail::Row;
using detail::sqlError;

namespace {

template <class K>
void scanStored(CDatabase& database, const cvar& schema, const cstr& name, uint64_t width,
                const std::function<bool(Row&)>& visit, const CFields& selection = CFields::allFields()) {
    std::unique_ptr<CVarTable<K>> table(CVarTable<K>::open(database, schema, name));
    table->rowQuery_(
        [&](Row& stored) {
            if (stored.size() < width + 1) sqlError("stored row is shorter than its table: " + name);
            return visit(stored);
        },
        selection);
}

// A conjunct `a = b` of the condition with one side in the new source's columns and the other before
// them: the column indexes (earlier, new), or false.
bool equiColumns(const ValueExpr& node, uint64_t offset, uint64_t end, int64_t& earlier, int64_t& later) {
    if (node.kind == ValueExpr::And)
        return equiColumns(*node.left, offset, end, earlier, later) ||
               equiColumns(*node.right, offset, end, earlier, later);
    if (node.kind != ValueExpr::Compare || node.op != ValueExpr::Op::Eq ||
        node.quantifier != ValueExpr::Quantifier::None || !node.left || !node.right)
        return false;
    const ValueExpr& a = *node.left;
    const ValueExpr& b = *node.right;
    if (a.kind != ValueExpr::Column || b.kind != ValueExpr::Column) return false;
    const auto inNew = [&](int64_t i) { return i >= int64_t(offset) && i < int64_t(end); };
    const auto before = [&](int64_t i) { return i >= 0 && i < int64_t(offset); };
    if (before(a.columnIndex) && inNew(b.columnIndex)) {
        earlier = a.columnIndex;
        later = b.columnIndex;
        return true;
    }
    if (before(b.columnIndex) && inNew(a.columnIndex)) {
        earlier = b.columnIndex;
        later = a.columnIndex;
        return true;
    }
    return false;
}

} // namespace

namespace {

// The columns of a source a query reads (all when `used` is empty), as a stored-row selection.
CFields selectionOf(const SQL::JoinSource& source, const std::vector<bool>& used) {
    const size_t count = source.info.fields.size();
    CFields selection;
    selection.fields.assign(count + 1, 0);
    for (size_t i = 0; i < count; ++i)
        if (used.empty() || used[source.offset + i]) selection.fields[i + 1] = 1;
    return selection;
}

void placeValues(Row& row, const SQL::JoinSource& source, const Row& values) {
    for (uint64_t i = 0; i < source.info.fields.size(); ++i)
        row[source.offset + i] = values[i];
}

void clearValues(Row& row, const SQL::JoinSource& source) {
    for (uint64_t i = 0; i < source.info.fields.size(); ++i)
        row[source.offset + i] = cvar();
}

// One source after the first: its rows (read before the first source is walked) and, for an equality
// with the sources before it, the rows by the hash of their key.
struct JoinStep {
    const SQL::JoinSource* source = nullptr;
    std::vector<Row> stored;
    const std::vector<Row>* rows = nullptr;
    bool hashed = false;
    int64_t earlier = -1;
    int64_t later = -1;
    std::unordered_multimap<uint64_t, size_t> buckets;
    // Probed per left row instead of read up front; the rows are read only when a key cannot be looked up.
    std::unique_ptr<IndexedSource> indexed;
    bool keepLeft = false;
    bool keepRight = false;
    std::vector<bool> rightMatched;
    // The bucket hits of the current row.
    std::vector<size_t> found;
};

} // namespace

void SQL::readSourceRows(const JoinSource& source, const std::vector<bool>& used, std::vector<Row>& out) {
    const uint64_t width = source.info.fields.size();
    const auto keep = [&](Row& stored) {
        out.emplace_back(std::make_move_iterator(stored.begin() + 1),
                         std::make_move_iterator(stored.begin() + 1 + ptrdiff_t(width)));
        return true;
    };
    const CFields selection = selectionOf(source, used);
    if (source.info.big)
        scanStored<unsigned long long>(database, schema, source.table, width, keep, selection);
    else
        scanStored<unsigned int>(database, schema, source.table, width, keep, selection);
}

void SQL::joinedRows(const SourceList& list, const Row& outer, const std::function<bool(const Row&)>& visit,
                     const ValueExpr* firstFilter, const ValueExpr* where) {
    const size_t width = list.columnCount;
    const size_t scope = list.scope;
    Row row(width);
    if (scope >= list.sources.size()) {
        visit(outer);
        return;
    }
    // The enclosing levels' columns start every row.
    const uint64_t outerWidth = list.sources[scope].offset;
    for (uint64_t i = 0; i < outerWidth && i < outer.size(); ++i)
        row[i] = outer[i];
    const Row start = row;

    // WHERE conjuncts choose indexes only where every row they drop would fail them: not with RIGHT or
    // FULL joins, whose unmatched rows depend on the rows seen, and for later sources only those joined
    // inner or cross.
    bool outerJoined = false;
    for (size_t i = scope + 1; i < list.sources.size(); ++i)
        outerJoined =
            outerJoined || list.sources[i].joinKind == RightJoin || list.sources[i].joinKind == FullJoin;
    std::vector<const ValueExpr*> whereConjuncts;
    if (!outerJoined) {
        conjunctsOf(firstFilter, whereConjuncts);
        conjunctsOf(where, whereConjuncts);
    }
    std::vector<const ValueExpr*> conjuncts;

    bool probes = false;
    std::vector<JoinStep> steps(list.sources.size() - scope - 1);
    for (size_t k = 0; k < steps.size(); ++k) {
        JoinStep& step = steps[k];
        const JoinSource& source = list.sources[scope + 1 + k];
        step.source = &source;
        step.keepLeft = source.joinKind == LeftJoin || source.joinKind == FullJoin;
        step.keepRight = source.joinKind == RightJoin || source.joinKind == FullJoin;
        if (source.lateral) continue;
        if (!source.materialized && !step.keepRight && indexAccess) {
            conjuncts.clear();
            conjunctsOf(source.condition.get(), conjuncts);
            if (source.joinKind == InnerJoin || source.joinKind == CrossJoin)
                conjuncts.insert(conjuncts.end(), whereConjuncts.begin(), whereConjuncts.end());
            step.indexed = IndexedSource::choose(*this, source, conjuncts, selectionOf(source, list.used));
            if (step.indexed) {
                probes = true;
                continue;
            }
        }
        if (source.materialized) {
            step.rows = &source.rows;
        } else {
            readSourceRows(source, list.used, step.stored);
            step.rows = &step.stored;
        }
        const uint64_t offset = source.offset;
        const uint64_t count = source.info.fields.size();
        step.hashed = source.condition &&
                      equiColumns(*source.condition, offset, offset + count, step.earlier, step.later);
        if (step.hashed)
            for (size_t j = 0; j < step.rows->size(); ++j) {
                const cvar& key = (*step.rows)[j][size_t(step.later - int64_t(offset))];
                if (!countsAsNull(key)) step.buckets.emplace(sqlValueHash(key), j);
            }
        step.rightMatched.assign(step.keepRight ? step.rows->size() : 0, false);
    }

    // Extends the row through the steps from k on, nested loops in FROM order.
    bool stopped = false;
    const std::function<void(size_t)> extend = [&](size_t k) {
        if (k == steps.size()) {
            if (!visit(row)) stopped = true;
            return;
        }
        JoinStep& step = steps[k];
        const JoinSource& source = *step.source;
        const ValueExpr* condition = source.condition.get();
        bool matched = false;
        const auto tryValues = [&](const Row& values, size_t j) {
            placeValues(row, source, values);
            if (condition && !countsAsTrue(evaluate(*condition, row))) return;
            matched = true;
            if (step.keepRight) step.rightMatched[j] = true;
            extend(k + 1);
        };
        const auto fromStored = [&](Row& stored) {
            for (uint64_t i = 0; i < source.info.fields.size(); ++i)
                row[source.offset + i] = std::move(stored[i + 1]);
            if (!condition || countsAsTrue(evaluate(*condition, row))) {
                matched = true;
                extend(k + 1);
            }
            return !stopped;
        };
        if (source.lateral) {
            const ResultSet own = source.lateralPlan->run(row);
            for (size_t j = 0; j < own.rows.size() && !stopped; ++j)
                tryValues(own.rows[j], j);
        } else if (step.indexed && step.indexed->probe(row, fromStored)) {
            // The hits went through the join.
        } else if (step.indexed) {
            // A key of another kind: this left row meets every row of the source.
            if (!step.rows) {
                readSourceRows(source, list.used, step.stored);
                step.rows = &step.stored;
            }
            for (size_t j = 0; j < step.rows->size() && !stopped; ++j)
                tryValues((*step.rows)[j], j);
        } else if (step.hashed) {
            const cvar& key = row[size_t(step.earlier)];
            if (!countsAsNull(key)) {
                std::vector<size_t>& found = step.found;
                found.clear();
                auto [from, to] = step.buckets.equal_range(sqlValueHash(key));
                for (auto it = from; it != to; ++it)
                    found.push_back(it->second);
                std::sort(found.begin(), found.end());
                for (size_t j : found) {
                    if (stopped) break;
                    tryValues((*step.rows)[j], j);
                }
            }
        } else {
            for (size_t j = 0; j < step.rows->size() && !stopped; ++j)
                tryValues((*step.rows)[j], j);
        }
        clearValues(row, source);
        if (!matched && step.keepLeft && !stopped) extend(k + 1);
    };

    const JoinSource& first = list.sources[scope];
    const auto passes = [&] { return !firstFilter || countsAsTrue(evaluate(*firstFilter, row)); };
    const auto fromFirst = [&](const Row& values) {
        placeValues(row, first, values);
        if (passes()) extend(0);
        return !stopped;
    };
    const size_t firstCount = first.info.fields.size();
    const auto fromStoredFirst = [&](Row& stored) {
        for (size_t i = 0; i < firstCount; ++i)
            row[first.offset + i] = std::move(stored[i + 1]);
        if (passes()) extend(0);
        return !stopped;
    };
    std::unique_ptr<IndexedSource> firstIndexed =
        IndexedSource::choose(*this, first, whereConjuncts, selectionOf(first, list.used));
    if (firstIndexed && firstIndexed->probe(row, fromStoredFirst)) {
        // The hits went through the join; no table lock is held while they do.
    } else if (first.lateral) {
        const ResultSet own = first.lateralPlan->run(start);
        for (const Row& values : own.rows)
            if (!fromFirst(values)) return;
    } else if (first.materialized) {
        for (const Row& values : first.rows)
            if (!fromFirst(values)) return;
    } else if (list.nestedScans || probes) {
        // Subqueries and index probes read tables of their own: the first table is read before they run.
        std::vector<Row> own;
        readSourceRows(first, list.used, own);
        for (const Row& values : own)
            if (!fromFirst(values)) return;
    } else {
        // Its rows go through the join as they are read, only the columns used decoded.
        const CFields selection = selectionOf(first, list.used);
        if (first.info.big)
            scanStored<unsigned long long>(database, schema, first.table, firstCount, fromStoredFirst,
                                           selection);
        else
            scanStored<unsigned int>(database, schema, first.table, firstCount, fromStoredFirst, selection);
    }
    if (stopped) return;
    // The rows of RIGHT and FULL joins that nothing matched, through the steps after theirs.
    for (size_t k = 0; k < steps.size() && !stopped; ++k) {
        JoinStep& step = steps[k];
        for (size_t j = 0; j < step.rightMatched.size() && !stopped; ++j) {
            if (step.rightMatched[j]) continue;
            row = start;
            placeValues(row, *step.source, (*step.rows)[j]);
            extend(k + 1);
        }
    }
}

} // namespace vx::rk
