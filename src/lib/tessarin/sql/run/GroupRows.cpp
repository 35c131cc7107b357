// The grouping of joined rows: the groups of a grouped level found by key, their aggregates fed.
#include "sql/base/ValueOperators.h"
#include "sql/base/ValueOrder.h"
#include "sql/plan/Grouping.h"
#include "sql/run/QueryRunner.h"

namespace vx::rk {

using detail::Row;

namespace {

struct Group {
    Row first;
    Row key;
    uint64_t hash = 0;
};

uint64_t groupKeyHash(const Row& key) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const cvar& v : key)
        h = (h ^ sqlValueHash(v)) * 0x100000001B3ull;
    return h ^ (h >> 29);
}

bool sameGroupKey(const Row& a, const Row& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameKeyValue(a[i], b[i])) return false;
    return true;
}

// The groups in order of creation, found by key through an open-addressing table of group numbers;
// the accumulators of all groups lie in one array, a group's side by side.
class GroupTable {
public:
    explicit GroupTable(const std::vector<BoundAggregate>& aggregates) : aggregates_(aggregates) {
        // A sum's kind of adding, by the type its argument has in this run.
        for (const BoundAggregate& a : aggregates) {
            const cstr* type = a.argRows ? &a.argRows->result.types[a.argColumn] : nullptr;
            floatResults_.push_back(type ? *type == "f4" || *type == "f8" : a.floatResult);
        }
    }

    // The number of the group with this key, made from the row when new.
    size_t find(const Row& row, Row& key) {
        const uint64_t hash = groupKeyHash(key);
        size_t slot = size_t(hash) & mask_;
        for (; slots_[slot] != 0; slot = (slot + 1) & mask_) {
            const size_t at = slots_[slot] - 1;
            if (groups[at].hash == hash && sameGroupKey(groups[at].key, key)) return at;
        }
        slots_[slot] = groups.size() + 1;
        add(row, std::move(key), hash);
        if (groups.size() * 2 > slots_.size()) grow();
        return groups.size() - 1;
    }
    void add(const Row& row, Row&& key, uint64_t hash) {
        groups.push_back({row, std::move(key), hash});
        for (size_t i = 0; i < aggregates_.size(); ++i)
            states.emplace_back(aggregates_[i].kind, aggregates_[i].distinct, floatResults_[i]);
    }
    Accumulator* statesOf(size_t group) { return states.data() + group * aggregates_.size(); }

    std::vector<Group> groups;
    std::vector<Accumulator> states;

private:
    void grow() {
        std::vector<size_t> slots(slots_.size() * 2, 0);
        const size_t mask = slots.size() - 1;
        for (size_t g = 0; g < groups.size(); ++g) {
            size_t slot = size_t(groups[g].hash) & mask;
            while (slots[slot] != 0)
                slot = (slot + 1) & mask;
            slots[slot] = g + 1;
        }
        slots_ = std::move(slots);
        mask_ = mask;
    }

    const std::vector<BoundAggregate>& aggregates_;
    std::vector<char> floatResults_;
    // Group number + 1 per slot, 0 for an empty slot; at most half full.
    std::vector<size_t> slots_ = std::vector<size_t>(64, 0);
    size_t mask_ = 63;
};

} // namespace

std::vector<Row> QueryRunner::groupRows(const SelectLevel& level, const Row& outer) {
    const Grouping& g = *level.grouping;
    GroupTable table(g.aggregates);
    const ValueExpr* where = level.where.get();
    Row key;
    const auto feed = [&](const Row& row) {
        if (where && !evaluator.holds(*where, row)) return true;
        key.clear();
        for (const ValueExpr& k : g.keys)
            key.push_back(evaluator.evaluate(k, row));
        Accumulator* states = table.statesOf(table.find(row, key));
        for (size_t j = 0; j < g.aggregates.size(); ++j) {
            const BoundAggregate& a = g.aggregates[j];
            if (a.call.right && !filterAccepts(evaluator.evaluate(*a.call.right, row))) continue;
            if (a.kind == AggregateKind::CountStar)
                states[j].addRow();
            else
                states[j].add(evaluator.evaluate(a.call.args[0], row));
        }
        return true;
    };
    if (level.hasFrom)
        joinedRows(level.list, outer, feed, level.firstFilter.get());
    else
        feed(outer);
    // Without GROUP BY there is one group, also over no rows.
    if (table.groups.empty() && !g.hasGroupBy) {
        Row empty(outer);
        empty.resize(g.rowWidth);
        table.add(empty, Row(), 0);
    }
    std::vector<Row> rows;
    rows.reserve(table.groups.size());
    for (size_t i = 0; i < table.groups.size(); ++i) {
        Group& group = table.groups[i];
        Row row = std::move(group.first);
        row.resize(g.rowWidth);
        row.reserve(g.rowWidth + group.key.size() + g.aggregates.size());
        for (cvar& v : group.key)
            row.push_back(std::move(v));
        const Accumulator* states = table.statesOf(i);
        for (size_t j = 0; j < g.aggregates.size(); ++j)
            row.push_back(states[j].result());
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace vx::rk
