// The source and stream operators of joined rows: table scans in growing batches over the store's
// resumable cursor, index lookups, materialized rows, filters and limits.
#include "sql/run/RowOperators.h"

#include <algorithm>
#include <utility>

#include "sql/base/ValueOperators.h"
#include "sql/functions/Evaluator.h"
#include "sql/run/IndexedSource.h"
#include "sql/run/RunningEngine.h"
#include "store/CVarTable.h"
#include "vx/CTableCursor_.h"

namespace vx::rk {

using detail::Row;

// The first batch of a scan, and the largest: a scan cut short early reads little, a long one takes the
// table lock once per kMaxScanBatch rows.
constexpr uint64_t kFirstScanBatch = 16;
constexpr uint64_t kMaxScanBatch = 1024;

// Here values starts with field 0, without the row-id slot that placeStored expects. The values
// are copied, so they can be placed again; row must already reach the source's last column.
void placeValues(Row& row, const JoinSource& source, const Row& values) {
    for (uint64_t i = 0; i < source.info.fields.size(); ++i)
        row[source.offset + i] = values[i];
}

// Only this source's columns are reset; those of other sources in the joined row keep their
// values.
void clearValues(Row& row, const JoinSource& source) {
    for (uint64_t i = 0; i < source.info.fields.size(); ++i)
        row[source.offset + i] = cvar();
}

namespace {

// Two values trade places: each is its two words, whatever it owns.
inline void tradeValues(cvar& a, cvar& b) noexcept {
    std::swap(a.h_, b.h_);
    std::swap(a.i_, b.i_);
}

} // namespace

// Element 0 of stored is the row-id slot, so with offset 3, field 0 trades row[3] with stored[1].
// Afterwards stored holds what the row had there and is no longer the stored row.
void placeStored(Row& row, const JoinSource& source, Row& stored) {
    for (uint64_t i = 0; i < source.info.fields.size(); ++i)
        tradeValues(row[source.offset + i], stored[i + 1]);
}

namespace {

// The cursor is read a batch at a time and next hands the rows over singly. The source is kept by
// reference and must outlive the scan, while the selection is copied.
template <class K> class TableScan final : public RowOperator {
public:
    TableScan(RunningEngine& engine, const JoinSource& source, const CFields& selection)
        : engine_(engine), source_(source), width_(source.info.fields.size()), selection_(selection),
          table_(CVarTable<K>::open(engine.storage(), engine.schema, source.table)), cursor_(*table_) {
        for (uint64_t i = 0; i < width_; ++i)
            if (selection_.selected(i + 1)) selected_.push_back(i);
    }

    // Only the selected columns are placed: nothing reads the others. They trade places with the
    // row's values, so that a later batch decodes into the storage of those.
    bool next(Row& row) override {
        if (next_ == count_ && !refill()) return false;
        Row& stored = batch_[next_++];
        for (uint64_t i : selected_)
            tradeValues(row[source_.offset + i], stored[i + 1]);
        return true;
    }

    void expect(uint64_t rows) override {
        bounded_ = true;
        // Rows already read but not handed over count against the expectation.
        const uint64_t handed = read_ - (count_ - next_);
        // With batches of 16 and 32 read and 10 rows of the second handed over, handed is 48 - 22
        // = 26; expecting 10 more makes wanted_ 36, so no further batch is read.
        wanted_ = rows > UINT64_MAX - handed ? UINT64_MAX : handed + rows;
    }

private:
    bool refill() {
        next_ = count_ = 0;
        if (cursor_.atEnd()) return false;
        uint64_t size = batchSize_;
        // An expectation is a hard end, not a hint: once read_ reaches wanted_ the size is 0 and
        // the scan ends. For 20 expected rows it reads 16, then min(32, 4) = 4. A consumer must
        // not expect fewer rows than it needs.
        if (bounded_) size = std::min(size, wanted_ > read_ ? wanted_ - read_ : 0);
        if (size == 0) return false;
        count_ = cursor_.read(selection_, size, batch_);
        // next indexes a stored row up to element width_ without a check, so a short row has to be
        // caught here.
        for (size_t j = 0; j < count_; ++j)
            if (batch_[j].size() < width_ + 1)
                detail::sqlError("stored row is shorter than its table: " + source_.table);
        read_ += count_;
        // Counts the rows read, even those of a batch that are never pulled.
        engine_.rowsScanned += count_;
        // The sizes run 16, 32, 64, 128, 256, 512, 1024 and then stay.
        batchSize_ = std::min(batchSize_ * 2, kMaxScanBatch);
        return count_ > 0;
    }

    RunningEngine& engine_;
    const JoinSource& source_;
    const uint64_t width_;
    const CFields selection_;
    std::vector<uint64_t> selected_;
    // Declared ahead of cursor_, which is built on *table_ and has to be destroyed before it.
    std::unique_ptr<CVarTable<K>> table_;
    CTableCursor_<K> cursor_;
    // The rows of the last batch as stored (element 0 the row-id slot); next_ of count_ handed over.
    // The rows' storage is kept for the next.
    std::vector<Row> batch_;
    size_t next_ = 0;
    size_t count_ = 0;
    uint64_t batchSize_ = kFirstScanBatch;
    uint64_t read_ = 0;
    bool bounded_ = false;
    uint64_t wanted_ = 0;
};

class IndexLookup final : public RowOperator {
public:
    IndexLookup(const JoinSource& source, std::unique_ptr<IndexedSource> index)
        : source_(source), index_(std::move(index)) {}
    // The index is handed on through the source's probe when there is one, so source_ and that
    // probe must still exist when the stream is destroyed.
    ~IndexLookup() override {
        if (source_.probe) IndexedSource::keep(*source_.probe, std::move(index_));
    }
    bool next(Row& row) override {
        Row* hit = index_->nextHit();
        if (!hit) return false;
        // The trade leaves the row's earlier values in the hit, so each hit can be placed only
        // once.
        placeStored(row, source_, *hit);
        return true;
    }
    void expect(uint64_t rows) override { index_->expect(rows); }

private:
    const JoinSource& source_;
    std::unique_ptr<IndexedSource> index_;
};

// The rows are borrowed and copied from, so several streams can go over the same ones; they must
// outlive the stream.
class KeptRows final : public RowOperator {
public:
    KeptRows(const JoinSource& source, const std::vector<Row>& rows) : source_(source), rows_(rows) {}
    bool next(Row& row) override {
        if (next_ == rows_.size()) return false;
        placeValues(row, source_, rows_[next_++]);
        return true;
    }

private:
    const JoinSource& source_;
    const std::vector<Row>& rows_;
    size_t next_ = 0;
};

class OwnedRows final : public RowOperator {
public:
    OwnedRows(const JoinSource& source, std::vector<Row> rows)
        : rows_(std::move(rows)), kept_(source, rows_) {}
    bool next(Row& row) override { return kept_.next(row); }

private:
    // Declared before kept_, which holds a reference to it.
    std::vector<Row> rows_;
    KeptRows kept_;
};

// It has no expect of its own: a number of matches does not tell how many input rows it takes to
// find them, and a scan given that number would stop too early.
class Filter final : public RowOperator {
public:
    Filter(Evaluator& evaluator, std::unique_ptr<RowOperator> input, const ValueExpr& condition)
        : evaluator_(evaluator), input_(std::move(input)), condition_(condition) {}
    bool next(Row& row) override {
        while (input_->next(row))
            if (evaluator_.holds(condition_, row)) return true;
        return false;
    }

private:
    Evaluator& evaluator_;
    std::unique_ptr<RowOperator> input_;
    const ValueExpr& condition_;
};

class Limit final : public RowOperator {
public:
    Limit(std::unique_ptr<RowOperator> input, uint64_t count) : input_(std::move(input)), count_(count) {}
    bool next(Row& row) override {
        if (taken_ >= count_) return false;
        // Told at the first pull, when a smaller count from this operator's own consumer is
        // already in count_.
        if (taken_ == 0) input_->expect(count_);
        if (!input_->next(row)) {
            // Lowering count_ to taken_ makes the end final, so the ended input is not pulled
            // again.
            count_ = taken_;
            return false;
        }
        ++taken_;
        return true;
    }
    void expect(uint64_t rows) override {
        // The expectation counts from here on: with 4 of 10 rows taken, expecting 2 sets count_ to
        // 6. taken_ never passes count_, so the difference cannot wrap.
        if (rows < count_ - taken_) count_ = taken_ + rows;
    }

private:
    std::unique_ptr<RowOperator> input_;
    uint64_t count_;
    uint64_t taken_ = 0;
};

} // namespace

std::unique_ptr<RowOperator> tableScan(RunningEngine& engine, const JoinSource& source,
                                       const CFields& selection) {
    if (source.info.big) return std::make_unique<TableScan<unsigned long long>>(engine, source, selection);
    return std::make_unique<TableScan<unsigned int>>(engine, source, selection);
}

std::unique_ptr<RowOperator> indexLookup(const JoinSource& source, std::unique_ptr<IndexedSource> index) {
    return std::make_unique<IndexLookup>(source, std::move(index));
}

std::unique_ptr<RowOperator> keptRows(const JoinSource& source, const std::vector<Row>& rows) {
    return std::make_unique<KeptRows>(source, rows);
}

std::unique_ptr<RowOperator> ownedRows(const JoinSource& source, std::vector<Row> rows) {
    return std::make_unique<OwnedRows>(source, std::move(rows));
}

std::unique_ptr<RowOperator> filterRows(Evaluator& evaluator, std::unique_ptr<RowOperator> input,
                                        const ValueExpr& condition) {
    // The evaluator and the condition are kept by reference and must outlive the stream.
    return std::make_unique<Filter>(evaluator, std::move(input), condition);
}

std::unique_ptr<RowOperator> limitRows(std::unique_ptr<RowOperator> input, uint64_t count) {
    // A count of 0 gives an empty stream that never pulls its input.
    return std::make_unique<Limit>(std::move(input), count);
}

} // namespace vx::rk
