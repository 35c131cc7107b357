// Running one SELECT level as a chain of pull operators: the joined rows pulled through the sources and
// the condition, or the groups, then the window values, the outputs, DISTINCT, the sort (keeping only
// the first rows under a LIMIT), DISTINCT ON and the limit. Grouping, windows and the sort read their
// input whole at the first pull; the rest stream, so a consumer that stops early stops the reading.
#include "sql/base/ValueOperators.h"
#include "sql/plan/Grouping.h"
#include "sql/run/QueryRunner.h"
#include "sql/run/ResultOperators.h"
#include "sql/run/RowOperators.h"
#include "sql/run/RowSets.h"

namespace vx::rk {

namespace {

// The level's joined rows, the chain of sources formed at the first pull. Every pull writes into the
// same row, the consumer's, which the sources rely on keeping between pulls.
class JoinedRows final : public RowOperator {
public:
    JoinedRows(QueryRunner& runner, const SelectLevel& level, const Row& outer)
        : runner_(runner), level_(level), outer_(outer) {}

    bool next(Row& row) override {
        if (!rows_) {
            rows_ = runner_.joinedRowSource(level_.list, outer_, start_, level_.firstFilter.get());
            if (expected_ != UINT64_MAX) rows_->expect(expected_);
            row = start_;
        }
        return rows_->next(row);
    }

    void expect(uint64_t rows) override {
        if (rows_)
            rows_->expect(rows);
        else
            expected_ = rows;
    }

private:
    QueryRunner& runner_;
    const SelectLevel& level_;
    const Row outer_;
    Row start_;
    std::unique_ptr<RowOperator> rows_;
    uint64_t expected_ = UINT64_MAX;
};

// The group rows of a grouped level, formed whole at the first pull.
class GroupedRows final : public GatheringOperator {
public:
    GroupedRows(QueryRunner& runner, const SelectLevel& level, const Row& outer)
        : runner_(runner), level_(level), outer_(outer) {}

    void gather() override {
        if (formed_) return;
        formed_ = true;
        gathered_ = runner_.groupRows(level_, outer_);
    }

private:
    QueryRunner& runner_;
    const SelectLevel& level_;
    const Row outer_;
    bool formed_ = false;
};

// The rows that pass the condition, read whole at the first pull, with the level's window values after
// their columns.
class WindowedRows final : public GatheringOperator {
public:
    WindowedRows(QueryRunner& runner, std::unique_ptr<RowOperator> input, const ValueExpr* condition,
                 const std::vector<ValueExpr>& calls)
        : runner_(runner), evaluator_(runner.evaluator), input_(std::move(input)), condition_(condition),
          calls_(calls) {}

    void gather() override {
        if (!input_) return;
        Row row;
        while (input_->next(row))
            if (!condition_ || evaluator_.holds(*condition_, row)) gathered_.push_back(row);
        input_.reset();
        runner_.applyWindows(gathered_, calls_);
    }

private:
    QueryRunner& runner_;
    Evaluator& evaluator_;
    std::unique_ptr<RowOperator> input_;
    const ValueExpr* condition_;
    const std::vector<ValueExpr>& calls_;
};

// The values of a row that passed the condition: the outputs, then the DISTINCT ON keys, which ride
// behind them until the rows are sorted.
void outputValues(Evaluator& evaluator, const SelectLevel& l, const Row& row, Row& values) {
    values.clear();
    values.reserve(l.outputs.size() + l.distinctOn.size());
    for (const ValueExpr& e : l.outputs)
        values.push_back(evaluator.evaluate(e, row));
    for (size_t k = 0; k < l.distinctOn.size(); ++k)
        values.push_back(l.distinctOnOutputs[k] >= 0 ? cvar(values[size_t(l.distinctOnOutputs[k])])
                                                     : evaluator.evaluate(l.distinctOn[k], row));
}

// The output values of each input row.
class OutputRows final : public RowOperator {
public:
    OutputRows(Evaluator& evaluator, const SelectLevel& level, std::unique_ptr<RowOperator> input)
        : evaluator_(evaluator), level_(level), input_(std::move(input)) {}
    bool next(Row& row) override {
        if (!input_->next(source_)) return false;
        outputValues(evaluator_, level_, source_, row);
        return true;
    }
    void expect(uint64_t rows) override { input_->expect(rows); }

private:
    Evaluator& evaluator_;
    const SelectLevel& level_;
    std::unique_ptr<RowOperator> input_;
    Row source_;
};

// The output values in ORDER BY order, made distinct before they are sorted for SELECT DISTINCT. Under
// a LIMIT without DISTINCT only the rows that can be delivered are kept, and the outputs of a row are
// evaluated only when its key places it among them.
class SortedOutputs final : public GatheringOperator {
public:
    SortedOutputs(Evaluator& evaluator, const SelectLevel& level, std::unique_ptr<RowOperator> input)
        : evaluator_(evaluator), level_(level), input_(std::move(input)) {}

    void gather() override {
        if (!input_) return;
        const SelectLevel& l = level_;
        const bool distinctOn = !l.distinctOn.empty();
        std::vector<Row> rows;
        std::vector<Row> keys;
        std::unique_ptr<TopRows> top;
        if (!l.distinct && !distinctOn && l.limit.hasLimit)
            top = std::make_unique<TopRows>(uint64_t(l.limit.offset) + uint64_t(l.limit.limit), l.order);
        Row source, values, key;
        while (input_->next(source)) {
            if (top) {
                // The key first: most rows fall behind the rows kept and need no output values.
                key.clear();
                for (size_t k = 0; k < l.order.size(); ++k)
                    key.push_back(evaluator_.evaluate(
                        l.orderOutputs[k] >= 0 ? l.outputs[size_t(l.orderOutputs[k])] : l.orderExprs[k],
                        source));
                if (!top->wouldKeep(key)) {
                    top->skip();
                    continue;
                }
                values.clear();
                for (const ValueExpr& e : l.outputs)
                    values.push_back(evaluator_.evaluate(e, source));
                top->offer(values, key);
                continue;
            }
            Row output;
            output.reserve(l.outputs.size() + l.distinctOn.size());
            for (const ValueExpr& e : l.outputs)
                output.push_back(evaluator_.evaluate(e, source));
            key.clear();
            key.reserve(l.order.size());
            for (size_t k = 0; k < l.order.size(); ++k)
                key.push_back(l.orderOutputs[k] >= 0 ? output[size_t(l.orderOutputs[k])]
                                                     : evaluator_.evaluate(l.orderExprs[k], source));
            keys.push_back(std::move(key));
            for (size_t k = 0; k < l.distinctOn.size(); ++k)
                output.push_back(l.distinctOnOutputs[k] >= 0 ? cvar(output[size_t(l.distinctOnOutputs[k])])
                                                             : evaluator_.evaluate(l.distinctOn[k], source));
            rows.push_back(std::move(output));
        }
        input_.reset();
        if (l.distinct) {
            RowCounter counter;
            std::vector<Row> distinctKeys;
            for (size_t i = 0; i < rows.size(); ++i) {
                const size_t before = counter.rows.size();
                counter.add(rows[i]);
                if (counter.rows.size() > before) distinctKeys.push_back(std::move(keys[i]));
            }
            rows = std::move(counter.rows);
            keys = std::move(distinctKeys);
        }
        if (top)
            top->finish(rows);
        else
            sortByKeys(rows, keys, l.order, distinctOn ? RowLimit() : l.limit);
        gathered_ = std::move(rows);
    }

private:
    Evaluator& evaluator_;
    const SelectLevel& level_;
    std::unique_ptr<RowOperator> input_;
};

} // namespace

std::unique_ptr<RowOperator> QueryRunner::openSelect(const SelectLevel& l, const Row& outer) {
    std::unique_ptr<RowOperator> rows;
    GatheringOperator* gathering = nullptr;
    const ValueExpr* condition = l.grouping ? l.grouping->having.get() : l.where.get();
    if (l.grouping) {
        auto groups = std::make_unique<GroupedRows>(*this, l, outer);
        gathering = groups.get();
        rows = std::move(groups);
    } else if (l.hasFrom) {
        rows = std::make_unique<JoinedRows>(*this, l, outer);
    } else if (!l.windowCalls.empty()) {
        // The outer row may carry its own level's window values after its columns.
        Row row;
        for (uint64_t i = 0; i < l.list.columnCount; ++i)
            row.push_back(i < outer.size() ? outer[size_t(i)] : cvar());
        rows = resultRows({std::move(row)});
    } else {
        rows = resultRows({outer});
    }
    if (!l.windowCalls.empty()) {
        // Window calls see every row (or group) that passes the condition before anything is sorted or
        // limited.
        auto windowed = std::make_unique<WindowedRows>(*this, std::move(rows), condition, l.windowCalls);
        gathering = windowed.get();
        rows = std::move(windowed);
    } else if (condition) {
        rows = filterRows(evaluator, std::move(rows), *condition);
    }
    if (!l.order.empty()) {
        auto sorted = std::make_unique<SortedOutputs>(evaluator, l, std::move(rows));
        gathering = sorted.get();
        rows = std::move(sorted);
    } else {
        rows = std::make_unique<OutputRows>(evaluator, l, std::move(rows));
        if (l.distinct) rows = distinctRows(std::move(rows));
    }
    if (!l.distinctOn.empty()) rows = firstOfEachKey(std::move(rows), l.outputs.size());
    return offsetLimit(std::move(rows), l.limit, gathering);
}

QueryRunner::ResultSet QueryRunner::runSelect(const SelectLevel& l, const Row& outer) {
    ResultSet result;
    result.names = l.names;
    result.types = l.types;
    result.rows = collectRows(*openSelect(l, outer));
    EngineState::completeTypes(result);
    return result;
}

} // namespace vx::rk
