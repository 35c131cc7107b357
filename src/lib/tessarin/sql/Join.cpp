// Source rows and joined rows: the scan of a stored table, the rows of materialized sources, and the
// left-deep join of a FROM list (inner, cross, left, right and full), by hash where the condition holds
// an equality between the new source and the sources before it.
#include <memory>
#include <string_view>
#include <unordered_map>

#include "sql/CVarTable.h"
#include "sql/SQL.h"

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

void SQL::sourceFieldRows(const JoinSource& source, std::vector<Row>& out) {
    if (source.materialized) {
        out.insert(out.end(), source.rows.begin(), source.rows.end());
        return;
    }
    const uint64_t width = source.info.fields.size();
    const auto keep = [&](Row& stored) {
        out.emplace_back(stored.begin() + 1, stored.begin() + 1 + width);
        return true;
    };
    if (source.info.big)
        scanStored<unsigned long long>(database, schema, source.table, width, keep);
    else
        scanStored<unsigned int>(database, schema, source.table, width, keep);
}

void SQL::joinedRows(const SourceList& list, const std::function<bool(const Row&)>& visit) {
    const size_t width = list.columnCount;
    const JoinSource& first = list.sources.front();
    if (list.sources.size() == 1 && !first.materialized && first.offset == 0 &&
        first.info.fields.size() == width) {
        // One stored table: its rows go to the visitor as they are read, only the columns used decoded.
        Row row(width);
        CFields selection;
        std::vector<size_t> columns;
        selection.fields.assign(width + 1, 0);
        for (size_t i = 0; i < width; ++i)
            if (list.used.empty() || list.used[i]) {
                selection.fields[i + 1] = 1;
                columns.push_back(i);
            }
        const auto each = [&](Row& stored) {
            for (size_t i : columns)
                row[i] = std::move(stored[i + 1]);
            return visit(row);
        };
        if (first.info.big)
            scanStored<unsigned long long>(database, schema, first.table, width, each, selection);
        else
            scanStored<unsigned int>(database, schema, first.table, width, each, selection);
        return;
    }
    std::vector<Row> current;
    for (const JoinSource& source : list.sources) {
        std::vector<Row> own;
        sourceFieldRows(source, own);
        const uint64_t offset = source.offset;
        const uint64_t count = source.info.fields.size();
        const auto place = [&](Row& row, const Row& values) {
            for (uint64_t i = 0; i < count; ++i)
                row[offset + i] = values[i];
        };
        if (source.joinKind == FirstSource) {
            for (const Row& values : own) {
                Row row(width);
                place(row, values);
                current.push_back(std::move(row));
            }
            continue;
        }
        const ValueExpr* condition = source.condition.get();
        int64_t earlier = -1, later = -1;
        const bool hashed = condition && equiColumns(*condition, offset, offset + count, earlier, later);
        std::unordered_multimap<uint64_t, size_t> buckets;
        if (hashed)
            for (size_t j = 0; j < own.size(); ++j) {
                const cvar& key = own[j][size_t(later - int64_t(offset))];
                if (!countsAsNull(key)) buckets.emplace(sqlValueHash(key), j);
            }
        const bool keepLeft = source.joinKind == LeftJoin || source.joinKind == FullJoin;
        const bool keepRight = source.joinKind == RightJoin || source.joinKind == FullJoin;
        std::vector<bool> rightMatched(keepRight ? own.size() : 0, false);
        std::vector<Row> next;
        for (Row& left : current) {
            bool matched = false;
            const auto tryRow = [&](size_t j) {
                Row row = left;
                place(row, own[j]);
                if (condition && !countsAsTrue(evaluate(*condition, row))) return;
                matched = true;
                if (keepRight) rightMatched[j] = true;
                next.push_back(std::move(row));
            };
            if (hashed) {
                const cvar& key = left[size_t(earlier)];
                if (!countsAsNull(key)) {
                    std::vector<size_t> hits;
                    auto [from, to] = buckets.equal_range(sqlValueHash(key));
                    for (auto it = from; it != to; ++it)
                        hits.push_back(it->second);
                    std::sort(hits.begin(), hits.end());
                    for (size_t j : hits)
                        tryRow(j);
                }
            } else {
                for (size_t j = 0; j < own.size(); ++j)
                    tryRow(j);
            }
            if (!matched && keepLeft) next.push_back(std::move(left));
        }
        if (keepRight)
            for (size_t j = 0; j < own.size(); ++j)
                if (!rightMatched[j]) {
                    Row row(width);
                    place(row, own[j]);
                    next.push_back(std::move(row));
                }
        current = std::move(next);
    }
    for (const Row& row : current)
        if (!visit(row)) return;
}

} // namespace vx::rk
