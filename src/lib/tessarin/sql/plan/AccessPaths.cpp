// Access paths of a level's FROM sources, chosen while the level is planned, as SQLite's where.c chooses
// its loops while preparing: the first source through an index when a conjunct fits one, else by a scan;
// each later one through an index probe per left row when the left rows are few beside the source's own
// rows, else by a hash of its rows on an ON equality with the sources before it, else read whole for
// every left row. Row counts are the store's; the run only follows the choice.
#include <algorithm>
#include <string>

#include "sql/plan/IndexProbe.h"
#include "sql/plan/PlanningEngine.h"
#include "sql/plan/QueryPlanner.h"
#include "store/CVarTable.h"

namespace vx::rk {

namespace {

// Costs in stored rows read by a scan: an index probe with the read of its row, per left row.
constexpr double kProbeCost = 2;
// The rows assumed of a source that is not a stored table (derived, VALUES, WITH, LATERAL).
constexpr double kUnknownRows = 1000;
// The rows an equality on a column that is not UNIQUE is assumed to find, per key.
constexpr double kRowsPerKey = 10;
// The share of a source's rows that a range through its index is assumed to find.
constexpr double kRangeShare = 0.25;

// A conjunct `a = b` of the condition with one side a column of the new source and the other a column
// before them, or with `computed` any expression of the sources before: that side in `earlier`, the new
// column's index in `later`, the conjunct in `equality`; false when there is none.
bool equiJoin(const ValueExpr& node, uint64_t offset, uint64_t end, bool computed, const ValueExpr*& earlier,
              int64_t& later, const ValueExpr*& equality) {
    if (node.kind == ValueExpr::And)
        return equiJoin(*node.left, offset, end, computed, earlier, later, equality) ||
               equiJoin(*node.right, offset, end, computed, earlier, later, equality);
    if (node.kind != ValueExpr::Compare || node.op != ValueExpr::Op::Eq ||
        node.quantifier != ValueExpr::Quantifier::None || !node.left || !node.right)
        return false;
    const auto inNew = [&](const ValueExpr& e) {
        return e.kind == ValueExpr::Column && e.columnIndex >= int64_t(offset) &&
               e.columnIndex < int64_t(end);
    };
    for (const auto& [column, other] :
         {std::pair(node.left.get(), node.right.get()), std::pair(node.right.get(), node.left.get())})
        if (inNew(*column) && (computed || other->kind == ValueExpr::Column) && knownBefore(*other, offset)) {
            earlier = other;
            later = column->columnIndex;
            equality = &node;
            return true;
        }
    return false;
}

// A stored table's row count; a plan that is kept notes it, to be planned again once it has drifted.
double sourceRows(PlanningEngine& engine, const JoinSource& source) {
    if (source.materialized || source.lateral || source.table.empty()) return kUnknownRows;
    const uint64_t rows = engine.tableRowCount(source.table, source.info.big);
    if (engine.preparing.active) engine.preparing.rowCounts.push_back({source.table, source.info.big, rows});
    return double(rows);
}

// The rows one probe of the index finds.
double probeRows(const IndexProbe& probe, double rows) {
    if (probe.unique) return double(probe.keyCount);
    if (probe.equality) return std::min(rows, kRowsPerKey * double(probe.keyCount));
    return std::max(1.0, rows * kRangeShare);
}

// Whether the rows of a level of one source exist exactly when its probe's keys find one: every
// conjunct is an integer equality of the probe (exact in the index, a NULL key finding nothing), and
// nothing after the condition (grouping, ordering, a limit, outputs other than columns and constants)
// could drop the rows or fail on them.
bool keysDecideRows(const SelectLevel& level, const IndexProbe& probe, size_t conjuncts) {
    if (!probe.integerKeys || !probe.equality || probe.constraints.size() != conjuncts) return false;
    for (const IndexProbe::Constraint& c : probe.constraints)
        if (c.op != ValueExpr::Op::Eq && c.op != ValueExpr::Op::In) return false;
    if (level.grouping || !level.order.empty() || level.limit.hasLimit || level.limit.offset != 0 ||
        !level.distinctOn.empty() || !level.windowCalls.empty())
        return false;
    for (const ValueExpr& output : level.outputs)
        if (output.kind != ValueExpr::Literal && output.kind != ValueExpr::Column) return false;
    return true;
}

std::string accessNote(const JoinSource& source) {
    std::string note = std::string(source.alias.empty() ? source.table : source.alias) + ": ";
    const auto column = [&](int64_t field) { return std::string(source.info.fields[size_t(field)].name); };
    switch (source.access) {
    case AccessPath::IndexProbe: {
        const IndexProbe& probe = *source.probe;
        if (!probe.composite) return note + "index probe on " + column(int64_t(probe.field));
        std::string key, fixed;
        for (uint64_t field : probe.group)
            key += (key.empty() ? "" : ", ") + column(int64_t(field));
        fixed = key;
        key += ", " + column(int64_t(probe.field));
        return note + "index probe on key (" + key + ")" + (probe.wholeKey ? "" : " by " + fixed);
    }
    case AccessPath::HashJoin:
        return note + "hash join on " + column(source.hashLater - int64_t(source.offset));
    case AccessPath::NestedLoop: return note + (source.lateral ? "lateral rows" : "nested loop");
    case AccessPath::Scan: break;
    }
    return note + (source.lateral ? "lateral rows" : source.materialized ? "rows" : "scan");
}

} // namespace

void QueryPlanner::noteAccess(std::string_view line) {
    if (accessNotes) accessNotes->emplace_back(line);
}

void QueryPlanner::chooseAccessPaths(SelectLevel& level) {
    SourceList& list = level.list;
    if (!level.hasFrom || list.scope >= list.sources.size()) return;
    // WHERE conjuncts choose indexes only where every row they drop would fail them: not with RIGHT or
    // FULL joins, whose unmatched rows depend on the rows seen, and for later sources only those joined
    // inner or cross.
    bool outerJoined = false;
    for (size_t i = list.scope + 1; i < list.sources.size(); ++i)
        outerJoined =
            outerJoined || list.sources[i].joinKind == RightJoin || list.sources[i].joinKind == FullJoin;
    std::vector<const ValueExpr*> whereConjuncts;
    if (!outerJoined) {
        conjunctsOf(level.firstFilter.get(), whereConjuncts);
        conjunctsOf(level.where.get(), whereConjuncts);
    }

    JoinSource& first = list.sources[list.scope];
    std::shared_ptr<IndexProbe> firstProbe = engine.planIndexProbe(first, whereConjuncts);
    if (firstProbe && list.sources.size() == list.scope + 1)
        firstProbe->keyOnly = keysDecideRows(level, *firstProbe, whereConjuncts.size());
    first.probe = std::move(firstProbe);
    first.access = first.probe ? AccessPath::IndexProbe : AccessPath::Scan;
    // The left rows of the next source per read of the level.
    double rows = sourceRows(engine, first);
    if (first.probe) rows = probeRows(*first.probe, rows);
    if (accessNotes) accessNotes->push_back(accessNote(first));

    std::vector<const ValueExpr*> conjuncts;
    for (size_t i = list.scope + 1; i < list.sources.size(); ++i) {
        JoinSource& source = list.sources[i];
        const double own = sourceRows(engine, source);
        const uint64_t offset = source.offset;
        const bool keepRight = source.joinKind == RightJoin || source.joinKind == FullJoin;
        source.hashEarlier = source.hashLater = -1;
        source.hashKey = nullptr;
        source.hashConversion = {};
        source.probe = nullptr;
        // A plain column before is preferred to an expression.
        const uint64_t end = offset + source.info.fields.size();
        const ValueExpr* earlier = nullptr;
        const ValueExpr* equality = nullptr;
        const bool hashable =
            !source.lateral && source.condition &&
            (equiJoin(*source.condition, offset, end, false, earlier, source.hashLater, equality) ||
             equiJoin(*source.condition, offset, end, true, earlier, source.hashLater, equality));
        if (hashable && earlier->kind == ValueExpr::Column)
            source.hashEarlier = earlier->columnIndex;
        else if (hashable)
            source.hashKey = earlier;
        if (hashable) {
            // The equality converts its left operand when `convertsLeft`, else its right one, to the
            // other's column type.
            source.hashConversion = equality->conversion;
            source.hashConvertsEarlier =
                (equality->convertsLeft ? equality->left.get() : equality->right.get()) == earlier;
        }
        if (!source.lateral && !source.materialized && !keepRight) {
            conjuncts.clear();
            conjunctsOf(source.condition.get(), conjuncts);
            if (source.joinKind == InnerJoin || source.joinKind == CrossJoin)
                conjuncts.insert(conjuncts.end(), whereConjuncts.begin(), whereConjuncts.end());
            source.probe = engine.planIndexProbe(source, conjuncts);
        }
        // A probe per left row against one read of the source's rows into a hash.
        if (source.probe && (!hashable || rows * kProbeCost < own)) {
            source.access = AccessPath::IndexProbe;
            rows *= probeRows(*source.probe, own);
        } else if (hashable) {
            source.probe = nullptr;
            source.access = AccessPath::HashJoin;
            const bool unique = source.info.fields[size_t(source.hashLater - int64_t(offset))].unique;
            rows *= unique ? 1.0 : std::min(own, kRowsPerKey);
        } else {
            source.access = AccessPath::NestedLoop;
            rows *= own;
        }
        rows = std::max(rows, 1.0);
        if (accessNotes) accessNotes->push_back(accessNote(source));
    }
}

} // namespace vx::rk
