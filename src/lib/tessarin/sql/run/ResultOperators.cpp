// The operators over result rows: limits, DISTINCT [ON], the set operations and their sort.
#include "sql/run/ResultOperators.h"

#include <unordered_map>
#include <utility>

#include "sql/base/ValueOperators.h"
#include "sql/base/ValueOrder.h"

namespace vx::rk {

namespace {

class ResultRows final : public RowOperator {
public:
    explicit ResultRows(std::vector<Row> rows) : rows_(std::move(rows)) {}
    bool next(Row& row) override {
        if (next_ == rows_.size()) return false;
        row = std::move(rows_[next_++]);
        return true;
    }

private:
    std::vector<Row> rows_;
    size_t next_ = 0;
};

// left_ counts the rows still to hand over, UINT64_MAX meaning no limit, and skip_ the offset rows
// still to drop. OFFSET 5 LIMIT 10 pulls 15 rows from an input that has them and returns the last
// 10.
class OffsetLimit final : public RowOperator {
public:
    OffsetLimit(std::unique_ptr<RowOperator> input, const RowLimit& limit, GatheringOperator* gathering)
        : input_(std::move(input)), skip_(uint64_t(limit.offset)),
          left_(limit.hasLimit ? uint64_t(limit.limit) : UINT64_MAX), gathering_(gathering) {}

    bool next(Row& row) override {
        // gathering_ is still set here only when the input has given nothing yet, as under LIMIT
        // 0; the exchange makes the gathering happen once.
        if (left_ == 0) {
            if (gathering_) std::exchange(gathering_, nullptr)->gather();
            return false;
        }
        if (!started_) {
            started_ = true;
            // The skipped rows count as well. This waits for the first pull, when a smaller count
            // set through expect is already in left_. The sum stops at UINT64_MAX, as a wrapped
            // one would cut the input short.
            if (left_ != UINT64_MAX) input_->expect(left_ > UINT64_MAX - skip_ ? UINT64_MAX : skip_ + left_);
        }
        for (; skip_ > 0; --skip_)
            if (!input_->next(row)) return finish();
        if (!input_->next(row)) return finish();
        if (left_ != UINT64_MAX) --left_;
        gathering_ = nullptr;
        return true;
    }

    void expect(uint64_t rows) override {
        // An expectation can only lower left_; on an unlimited stream it becomes the limit.
        if (rows < left_) left_ = rows;
    }

private:
    bool finish() {
        // Zeroing left_ makes the end final, so an ended input is not pulled again; clearing
        // gathering_ keeps the next call from taking this for LIMIT 0.
        left_ = 0;
        gathering_ = nullptr;
        return false;
    }

    std::unique_ptr<RowOperator> input_;
    uint64_t skip_;
    uint64_t left_;
    GatheringOperator* gathering_;
    bool started_ = false;
};

class DistinctRows final : public RowOperator {
public:
    explicit DistinctRows(std::unique_ptr<RowOperator> input) : input_(std::move(input)) {}
    bool next(Row& row) override {
        while (input_->next(row)) {
            // A row is new when adding it makes seen_.rows longer, so memory grows with the number
            // of distinct rows.
            const size_t before = seen_.rows.size();
            seen_.add(row);
            if (seen_.rows.size() > before) return true;
        }
        return false;
    }

private:
    std::unique_ptr<RowOperator> input_;
    RowCounter seen_;
};

// Nulls form one key; numbers compare by value, so 1 and 1.0 are one key.
bool sameKey(const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool an = countsAsNull(a[i]), bn = countsAsNull(b[i]);
        if (an != bn) return false;
        if (!an && compareForOrder(a[i], b[i]) != 0) return false;
    }
    return true;
}

class FirstOfEachKey final : public RowOperator {
public:
    FirstOfEachKey(std::unique_ptr<RowOperator> input, size_t keyStart)
        : input_(std::move(input)), keyStart_(keyStart) {}
    bool next(Row& row) override {
        while (input_->next(row)) {
            // The hash only narrows the search and sameKey decides. Keys that sameKey finds equal,
            // such as 1 and 1.0, must therefore hash alike, or a repeat would pass as new.
            const uint64_t h = rowKeyHash(row, keyStart_);
            // The key is copied before the row is cut: with keyStart_ 2, the row (a, b, k) gives
            // the key (k) and goes on as (a, b). The min keeps the start inside a shorter row,
            // whose key is then empty.
            Row key(row.begin() + ptrdiff_t(std::min(keyStart_, row.size())), row.end());
            bool repeated = false;
            for (auto [it, end] = seen_.equal_range(h); it != end && !repeated; ++it)
                repeated = sameKey(keys_[it->second], key);
            if (repeated) continue;
            // keys_.size() is the position the key is about to take, so this has to come before
            // the push_back.
            seen_.emplace(h, keys_.size());
            keys_.push_back(std::move(key));
            row.resize(keyStart_);
            return true;
        }
        return false;
    }

private:
    std::unique_ptr<RowOperator> input_;
    size_t keyStart_;
    std::vector<Row> keys_;
    std::unordered_multimap<uint64_t, size_t> seen_;
};

class Concatenated final : public RowOperator {
public:
    Concatenated(std::unique_ptr<RowOperator> left, std::unique_ptr<RowOperator> right)
        : left_(std::move(left)), right_(std::move(right)) {}
    bool next(Row& row) override {
        if (!leftDone_) {
            if (left_->next(row)) return true;
            leftDone_ = true;
        }
        return right_->next(row);
    }

private:
    bool leftDone_ = false;
    std::unique_ptr<RowOperator> left_;
    std::unique_ptr<RowOperator> right_;
};

// Without ALL the left side is made distinct and counts_ only tells presence; with ALL each left
// row uses up one equal right row. For left 1, 1, 1 and right 1, INTERSECT ALL gives one row and
// EXCEPT ALL gives two.
class MatchedRows final : public RowOperator {
public:
    MatchedRows(std::unique_ptr<RowOperator> left, std::unique_ptr<RowOperator> right, bool intersect,
                bool all)
        : left_(all ? std::move(left) : distinctRows(std::move(left))), right_(std::move(right)),
          intersect_(intersect), all_(all) {}

    bool next(Row& row) override {
        while (left_->next(row)) {
            // right_ is set only until it has been read, so this runs for the first left row
            // alone; counts_ must be full before the lookup.
            if (right_) readRight();
            const size_t at = counts_.find(row);
            // A count run down to 0 is treated like a row the right side never had.
            const bool held = at != SIZE_MAX && counts_.counts[at] > 0;
            if (held && all_) --counts_.counts[at];
            // One test serves both operations: INTERSECT passes the held rows, EXCEPT the others.
            if (held == intersect_) return true;
        }
        // The right side is read even when the left one is empty, as its failures count.
        if (right_) readRight();
        return false;
    }

private:
    void readRight() {
        Row row;
        while (right_->next(row))
            counts_.add(row);
        right_.reset();
    }

    std::unique_ptr<RowOperator> left_;
    std::unique_ptr<RowOperator> right_;
    RowCounter counts_;
    bool intersect_;
    bool all_;
};

class SortedByColumns final : public GatheringOperator {
public:
    SortedByColumns(std::unique_ptr<RowOperator> input, std::vector<uint64_t> columns,
                    std::vector<OrderKey> order)
        : input_(std::move(input)), columns_(std::move(columns)), order_(std::move(order)) {}

    void gather() override {
        // input_ doubles as the flag for not yet gathered: next calls gather for each row, and
        // after the first time it returns here.
        if (!input_) return;
        std::vector<Row> rows = collectRows(*input_);
        input_.reset();
        std::vector<Row> keys;
        keys.reserve(rows.size());
        for (const Row& row : rows) {
            // keys[i] belongs to rows[i], with its values in the order of columns_: for columns 2
            // and 0, the row (a, b, c) gets the key (c, a). The positions are not checked against
            // the row's size.
            Row key;
            for (uint64_t column : columns_)
                key.push_back(row[size_t(column)]);
            keys.push_back(std::move(key));
        }
        sortByKeys(rows, keys, order_, RowLimit());
        gathered_ = std::move(rows);
    }

private:
    std::unique_ptr<RowOperator> input_;
    std::vector<uint64_t> columns_;
    std::vector<OrderKey> order_;
};

} // namespace

std::unique_ptr<RowOperator> resultRows(std::vector<Row> rows) {
    return std::make_unique<ResultRows>(std::move(rows));
}

std::unique_ptr<RowOperator> offsetLimit(std::unique_ptr<RowOperator> input, const RowLimit& limit,
                                         GatheringOperator* gathering) {
    // LIMIT 0 has hasLimit set and so still gets an operator, which sees to the gathering.
    if (limit.offset == 0 && !limit.hasLimit) return input;
    return std::make_unique<OffsetLimit>(std::move(input), limit, gathering);
}

std::unique_ptr<RowOperator> distinctRows(std::unique_ptr<RowOperator> input) {
    return std::make_unique<DistinctRows>(std::move(input));
}

std::unique_ptr<RowOperator> firstOfEachKey(std::unique_ptr<RowOperator> input, size_t keyStart) {
    return std::make_unique<FirstOfEachKey>(std::move(input), keyStart);
}

std::unique_ptr<RowOperator> concatenated(std::unique_ptr<RowOperator> left,
                                          std::unique_ptr<RowOperator> right) {
    return std::make_unique<Concatenated>(std::move(left), std::move(right));
}

std::unique_ptr<RowOperator> matchedRows(std::unique_ptr<RowOperator> left,
                                         std::unique_ptr<RowOperator> right, bool intersect, bool all) {
    return std::make_unique<MatchedRows>(std::move(left), std::move(right), intersect, all);
}

std::unique_ptr<RowOperator> sortedByColumns(std::unique_ptr<RowOperator> input,
                                             std::vector<uint64_t> columns, std::vector<OrderKey> order) {
    return std::make_unique<SortedByColumns>(std::move(input), std::move(columns), std::move(order));
}

std::vector<Row> collectRows(RowOperator& rows) {
    std::vector<Row> out;
    Row row;
    // The row has been moved from when the next pull begins, so operators read here must set the
    // whole row. Streams that only write a source's columns into a row of full width cannot be
    // collected this way.
    while (rows.next(row))
        out.push_back(std::move(row));
    return out;
}

} // namespace vx::rk
