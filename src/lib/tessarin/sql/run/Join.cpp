// Joined rows: the left-deep join of a FROM list as a chain of pull operators, the first source's rows
// (scan, index lookup or materialized rows, then the filter over it alone) and one nested-loop join per
// later source (inner, cross, left, right and full), through an index probe, by hash on an equality
// between the new source and the sources before it, or over all its rows, as the planner chose. The
// later sources' rows are read before the first row is formed.
#include <algorithm>
#include <memory>
#include <string_view>

#include "sql/base/ValueOperators.h"
#include "sql/run/HashBuckets.h"
#include "sql/run/IndexedSource.h"
#include "sql/run/QueryRunner.h"
#include "sql/run/RowOperators.h"
#include "store/CVarTable.h"
#include "vx/CError.h"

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

// The columns of a source a query reads (all when `used` is empty), as a stored-row selection.
CFields selectionOf(const JoinSource& source, const std::vector<bool>& used) {
    const size_t count = source.info.fields.size();
    CFields selection;
    selection.fields.assign(count + 1, 0);
    for (size_t i = 0; i < count; ++i)
        if (used.empty() || used[source.offset + i]) selection.fields[i + 1] = 1;
    return selection;
}

// One source after the first: its rows (read before the first source is walked) and, for an equality
// with the sources before it, the rows by the hash of their key.
struct JoinStep {
    const JoinSource* source = nullptr;
    std::vector<Row> stored;
    const std::vector<Row>* rows = nullptr;
    bool hashed = false;
    int64_t earlier = -1;
    // The expression of the earlier sources hashed in place of a column.
    const ValueExpr* earlierKey = nullptr;
    int64_t later = -1;
    HashBuckets buckets;
    // Rows whose key does not convert to the earlier column's type: every left row tests them, and meets
    // the conversion's failure as a nested loop would.
    std::vector<size_t> unconverted;
    // Probed per left row instead of read up front; the rows are read only when a key cannot be looked up.
    std::unique_ptr<IndexedSource> indexed;
    bool keepLeft = false;
    bool keepRight = false;
    std::vector<bool> rightMatched;
};

// The nested-loop join of the rows of `left` with one more source, in left-row order and for each left
// row in the source's order. A LEFT or FULL join gives a left row without a match once with the source's
// columns null; a RIGHT or FULL join gives the source's rows that nothing matched after the last left
// row, the columns before them as in `start`.
class NestedLoopJoin final : public RowOperator {
public:
    NestedLoopJoin(QueryRunner& runner, std::unique_ptr<RowOperator> left, JoinStep step,
                   const SourceList& list, const Row& start)
        : runner_(runner), evaluator_(runner.evaluator), left_(std::move(left)), step_(std::move(step)),
          source_(*step_.source), list_(list), start_(start) {
        // The rows read for the step moved with it.
        if (step_.rows && !source_.materialized) step_.rows = &step_.stored;
    }
    ~NestedLoopJoin() override {
        if (step_.indexed && source_.probe) IndexedSource::keep(*source_.probe, std::move(step_.indexed));
    }

    bool next(Row& row) override {
        for (;;) {
            switch (state_) {
            case State::NeedLeft:
                if (!left_->next(row)) {
                    state_ = State::Unmatched;
                    at_ = 0;
                    break;
                }
                begin(row);
                state_ = State::Inner;
                break;
            case State::Inner:
                if (advance(row)) return true;
                // The source's columns are null again before the next left row is formed.
                clearValues(row, source_);
                state_ = State::NeedLeft;
                if (!matched_ && step_.keepLeft) return true;
                break;
            case State::Unmatched:
                while (at_ < step_.rightMatched.size()) {
                    const size_t j = at_++;
                    if (step_.rightMatched[j]) continue;
                    row = start_;
                    placeValues(row, source_, (*step_.rows)[j]);
                    return true;
                }
                state_ = State::Done;
                return false;
            case State::Done: return false;
            }
        }
    }

private:
    enum class State { NeedLeft, Inner, Unmatched, Done };
    // Where the candidates of the current left row come from.
    enum class Candidates { Lateral, Hits, Found, All };

    void begin(const Row& row) {
        matched_ = false;
        at_ = 0;
        if (source_.lateral) {
            lateral_ = source_.lateralPlan->run(row).rows;
            candidates_ = Candidates::Lateral;
        } else if (step_.indexed && step_.indexed->find(row)) {
            candidates_ = Candidates::Hits;
        } else if (step_.indexed) {
            // A key of another kind: this left row meets every row of the source.
            if (!step_.rows) {
                runner_.readSourceRows(source_, list_.used, step_.stored);
                runner_.keepFiltered(source_, start_, step_.stored);
                step_.rows = &step_.stored;
            }
            candidates_ = Candidates::All;
        } else if (step_.hashed) {
            found_.clear();
            if (step_.earlierKey) {
                // A key that fails to evaluate meets every row, whose condition fails as it would.
                try {
                    computedKey_ = evaluator_.evaluate(*step_.earlierKey, row);
                } catch (const CError&) {
                    candidates_ = Candidates::All;
                    return;
                }
            }
            const OperandConversion& conversion = source_.hashConversion;
            const cvar* key = step_.earlierKey ? &computedKey_ : &row[size_t(step_.earlier)];
            if (source_.hashConvertsEarlier && conversion.changes(*key)) {
                // A key that does not convert meets every row of the source.
                if (!conversion.converts(*key, key_)) {
                    candidates_ = Candidates::All;
                    return;
                }
                key = &key_;
            }
            if (!countsAsNull(*key)) step_.buckets.find(sqlValueHash(*key), found_);
            // The buckets give their hits ascending; the rows that did not convert join them in order.
            if (!step_.unconverted.empty()) {
                found_.insert(found_.end(), step_.unconverted.begin(), step_.unconverted.end());
                std::sort(found_.begin(), found_.end());
            }
            candidates_ = Candidates::Found;
        } else {
            candidates_ = Candidates::All;
        }
    }

    bool accepts(const Row& row) {
        const ValueExpr* condition = source_.condition.get();
        return !condition || evaluator_.holds(*condition, row);
    }

    // Places the next candidate that the condition accepts; false when there is none left.
    bool advance(Row& row) {
        for (;;) {
            size_t j = 0;
            switch (candidates_) {
            case Candidates::Hits: {
                Row* hit = step_.indexed->nextHit();
                if (!hit) return false;
                placeStored(row, source_, *hit);
                if (!accepts(row)) continue;
                matched_ = true;
                return true;
            }
            case Candidates::Lateral:
                if (at_ >= lateral_.size()) return false;
                j = at_++;
                placeValues(row, source_, lateral_[j]);
                break;
            case Candidates::Found:
                if (at_ >= found_.size()) return false;
                j = found_[at_++];
                placeValues(row, source_, (*step_.rows)[j]);
                break;
            case Candidates::All:
                if (at_ >= step_.rows->size()) return false;
                j = at_++;
                placeValues(row, source_, (*step_.rows)[j]);
                break;
            }
            if (!accepts(row)) continue;
            matched_ = true;
            if (step_.keepRight) step_.rightMatched[j] = true;
            return true;
        }
    }

    QueryRunner& runner_;
    Evaluator& evaluator_;
    std::unique_ptr<RowOperator> left_;
    JoinStep step_;
    const JoinSource& source_;
    const SourceList& list_;
    const Row& start_;
    State state_ = State::NeedLeft;
    Candidates candidates_ = Candidates::All;
    size_t at_ = 0;
    bool matched_ = false;
    cvar computedKey_;
    std::vector<Row> lateral_;
    // The bucket hits of the current left row, and its key converted.
    std::vector<size_t> found_;
    cvar key_;
};

// The level's rows when it has no source of its own: the outer row once.
class OuterRowOnly final : public RowOperator {
public:
    explicit OuterRowOnly(const Row& outer) : outer_(outer) {}
    bool next(Row& row) override {
        if (done_) return false;
        done_ = true;
        row = outer_;
        return true;
    }

private:
    const Row& outer_;
    bool done_ = false;
};

} // namespace

void QueryRunner::keepFiltered(const JoinSource& source, const Row& start, std::vector<Row>& rows) {
    if (!source.rowFilter) return;
    Row row = start;
    const auto refused = [&](const Row& values) {
        placeValues(row, source, values);
        // A row the filter fails on is kept, to fail as it would once joined.
        try {
            return !evaluator.holds(*source.rowFilter, row);
        } catch (const CError&) {
            return false;
        }
    };
    rows.erase(std::remove_if(rows.begin(), rows.end(), refused), rows.end());
}

void QueryRunner::readSourceRows(const JoinSource& source, const std::vector<bool>& used,
                                 std::vector<Row>& out) {
    const uint64_t width = source.info.fields.size();
    const auto keep = [&](Row& stored) {
        out.emplace_back(std::make_move_iterator(stored.begin() + 1),
                         std::make_move_iterator(stored.begin() + 1 + ptrdiff_t(width)));
        return true;
    };
    const CFields selection = selectionOf(source, used);
    if (source.info.big)
        scanStored<unsigned long long>(engine.storage(), engine.schema, source.table, width, keep, selection);
    else
        scanStored<unsigned int>(engine.storage(), engine.schema, source.table, width, keep, selection);
}

std::unique_ptr<RowOperator> QueryRunner::joinedRowSource(const SourceList& list, const Row& outer,
                                                          Row& start, const ValueExpr* firstFilter) {
    const size_t width = list.columnCount;
    const size_t scope = list.scope;
    if (scope >= list.sources.size()) return std::make_unique<OuterRowOnly>(outer);
    // The enclosing levels' columns start every row.
    start.assign(width, cvar());
    const uint64_t outerWidth = list.sources[scope].offset;
    for (uint64_t i = 0; i < outerWidth && i < outer.size(); ++i)
        start[i] = outer[i];

    std::vector<JoinStep> steps(list.sources.size() - scope - 1);
    for (size_t k = 0; k < steps.size(); ++k) {
        JoinStep& step = steps[k];
        const JoinSource& source = list.sources[scope + 1 + k];
        step.source = &source;
        step.keepLeft = source.joinKind == LeftJoin || source.joinKind == FullJoin;
        step.keepRight = source.joinKind == RightJoin || source.joinKind == FullJoin;
        if (source.lateral) continue;
        if (source.access == AccessPath::IndexProbe &&
            (step.indexed =
                 IndexedSource::open(*this, source, *source.probe, selectionOf(source, list.used))))
            continue;
        if (source.materialized) {
            step.rows = &source.materializedRows();
        } else {
            readSourceRows(source, list.used, step.stored);
            keepFiltered(source, start, step.stored);
            step.rows = &step.stored;
        }
        const uint64_t offset = source.offset;
        step.hashed = source.access == AccessPath::HashJoin;
        step.earlier = source.hashEarlier;
        step.earlierKey = source.hashKey;
        step.later = source.hashLater;
        const bool convertsLater = step.hashed && !source.hashConvertsEarlier;
        cvar converted;
        if (step.hashed) step.buckets.reserve(step.rows->size());
        if (step.hashed)
            for (size_t j = 0; j < step.rows->size(); ++j) {
                const cvar* key = &(*step.rows)[j][size_t(step.later - int64_t(offset))];
                if (convertsLater && source.hashConversion.changes(*key)) {
                    if (!source.hashConversion.converts(*key, converted)) {
                        step.unconverted.push_back(j);
                        continue;
                    }
                    key = &converted;
                }
                if (!countsAsNull(*key)) step.buckets.add(sqlValueHash(*key), j);
            }
        step.rightMatched.assign(step.keepRight ? step.rows->size() : 0, false);
    }

    // The first source: through an index, its own rows, or a scan whose rows go through the join as they
    // are read, only the columns used decoded, with no table lock held while they do.
    const JoinSource& first = list.sources[scope];
    std::unique_ptr<RowOperator> rows;
    std::unique_ptr<IndexedSource> firstIndexed =
        first.access == AccessPath::IndexProbe
            ? IndexedSource::open(*this, first, *first.probe, selectionOf(first, list.used))
            : nullptr;
    if (firstIndexed && firstIndexed->find(start))
        rows = indexLookup(first, std::move(firstIndexed));
    else if (first.lateral)
        rows = ownedRows(first, first.lateralPlan->run(start).rows);
    else if (first.materialized)
        rows = keptRows(first, first.materializedRows());
    else
        rows = tableScan(engine, first, selectionOf(first, list.used));
    if (firstIndexed) IndexedSource::keep(*first.probe, std::move(firstIndexed));
    if (firstFilter) rows = filterRows(evaluator, std::move(rows), *firstFilter);
    // Nested loops in FROM order.
    for (JoinStep& step : steps)
        rows = std::make_unique<NestedLoopJoin>(*this, std::move(rows), std::move(step), list, start);
    return rows;
}

void QueryRunner::joinedRows(const SourceList& list, const Row& outer,
                             const std::function<bool(const Row&)>& visit, const ValueExpr* firstFilter) {
    Row start;
    std::unique_ptr<RowOperator> rows = joinedRowSource(list, outer, start, firstFilter);
    Row row = start;
    while (rows->next(row))
        if (!visit(row)) return;
}

} // namespace vx::rk
