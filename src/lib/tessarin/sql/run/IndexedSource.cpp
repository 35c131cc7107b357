// Index access paths of FROM sources: the choice of an index among the conjuncts, the keys of one probe
// as intervals of integers or as texts, and the reading of the hits in row-id order.
#include "sql/run/IndexedSource.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

#include "sql/functions/Evaluator.h"
#include "sql/run/KeyIndex.h"
#include "sql/run/QueryRunner.h"
#include "sql/run/RunningEngine.h"
#include "store/CVarTable.h"
#include "vx/CError.h"
#include "vx/CTableCursor_.h"

namespace vx::rk {

using detail::Row;
using Op = ValueExpr::Op;

namespace {

using Constraint = IndexProbe::Constraint;

// The source field a node reads, or -1.
int64_t sourceField(const ValueExpr& node, uint64_t offset, uint64_t width) {
    if (node.kind != ValueExpr::Column || node.columnIndex < int64_t(offset)) return -1;
    const uint64_t field = uint64_t(node.columnIndex) - offset;
    return field < width ? int64_t(field) : -1;
}

Op mirrored(Op op) {
    switch (op) {
    case Op::Lt: return Op::Gt;
    case Op::Le: return Op::Ge;
    case Op::Gt: return Op::Lt;
    case Op::Ge: return Op::Le;
    default: return op;
    }
}

// The field and constraint a conjunct gives, if it has one of the indexable forms.
std::optional<std::pair<uint64_t, Constraint>> constraintOf(const ValueExpr& node, uint64_t offset,
                                                            uint64_t width) {
    Constraint c;
    int64_t field = -1;
    if (node.kind == ValueExpr::Compare && node.quantifier == ValueExpr::Quantifier::None && node.left &&
        node.right && node.op >= Op::Eq && node.op <= Op::Ge && node.op != Op::Ne) {
        // An integer column compared with a double precision one takes its own values as doubles, while
        // its index holds them as they are: its keys are doubles, which are looked up only where integers
        // compare with them as their doubles do (intervalOf).
        if ((field = sourceField(*node.left, offset, width)) >= 0 && knownBefore(*node.right, offset)) {
            c.op = node.op;
            c.keys.push_back(node.right.get());
        } else if ((field = sourceField(*node.right, offset, width)) >= 0 &&
                   knownBefore(*node.left, offset)) {
            // A column before the source that converts this one's values: the index holds them unconverted.
            if (!node.convertsLeft && node.conversion.kind != OperandConversion::None) return std::nullopt;
            c.op = mirrored(node.op);
            c.keys.push_back(node.left.get());
        } else {
            return std::nullopt;
        }
    } else if (node.kind == ValueExpr::Between && node.op == Op::Between && node.left &&
               node.args.size() == 2) {
        field = sourceField(*node.left, offset, width);
        if (field < 0 || !knownBefore(node.args[0], offset) || !knownBefore(node.args[1], offset))
            return std::nullopt;
        c.op = Op::Between;
        c.keys = {&node.args[0], &node.args[1]};
    } else if (node.kind == ValueExpr::In && node.op == Op::In && node.left && !node.subquery &&
               !node.args.empty()) {
        field = sourceField(*node.left, offset, width);
        if (field < 0) return std::nullopt;
        for (const ValueExpr& key : node.args) {
            if (!knownBefore(key, offset)) return std::nullopt;
            c.keys.push_back(&key);
        }
        c.op = Op::In;
    } else {
        return std::nullopt;
    }
    c.conversion = node.conversion;
    c.field = uint64_t(field);
    return std::make_pair(uint64_t(field), std::move(c));
}

bool isEquality(const Constraint& c) {
    return c.op == Op::Eq || c.op == Op::In;
}

// What a column's type allows: integers every form, texts the equalities, other kinds nothing. A key of
// several columns is read through its composite index by the equalities on its columns.
enum class KeyKind { None, Integer, Text, Composite };

KeyKind keyKindOf(const cstr& type) {
    static const char* const integers[] = {"u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8"};
    for (const char* code : integers)
        if (type == code) return KeyKind::Integer;
    return type == "str" ? KeyKind::Text : KeyKind::None;
}

// ---- integer keys: sorted disjoint closed intervals ----

using Wide = __int128;
constexpr Wide kBelowAll = -(Wide(1) << 100);
constexpr Wide kAboveAll = Wide(1) << 100;
struct Interval {
    Wide low;
    Wide high;
};
using Intervals = std::vector<Interval>;

// The integers x with `x op value`; false when the value is no number that integers compare with.
bool intervalOf(const cvar& given, Op op, Intervals& out) {
    const cvar& value = given.deref();
    out.clear();
    if (value.tag() == cvar::Null) return true;
    Wide below = 0, above = 0; // the greatest integer <= value, the least integer >= value
    if (value.tag() == cvar::Integer) {
        below = above = value.i_;
    } else if (value.tag() == cvar::Float) {
        const double d = value.d_;
        // Beyond 2^52 doubles and integers may compare through rounding; those keys are not looked up.
        if (!(std::fabs(d) < 4503599627370496.0)) return false;
        below = Wide(std::floor(d));
        above = Wide(std::ceil(d));
    } else {
        return false;
    }
    switch (op) {
    case Op::Eq:
        if (below == above) out.push_back({below, above});
        break;
    case Op::Lt: out.push_back({kBelowAll, above - 1}); break;
    case Op::Le: out.push_back({kBelowAll, below}); break;
    case Op::Gt: out.push_back({below + 1, kAboveAll}); break;
    default: out.push_back({above, kAboveAll}); break;
    }
    return true;
}

void intersect(const Intervals& a, const Intervals& b, Intervals& out) {
    out.clear();
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const Wide low = std::max(a[i].low, b[j].low);
        const Wide high = std::min(a[i].high, b[j].high);
        if (low <= high) out.push_back({low, high});
        (a[i].high < b[j].high ? i : j)++;
    }
}

Intervals merged(Intervals points) {
    std::sort(points.begin(), points.end(),
              [](const Interval& x, const Interval& y) { return x.low < y.low; });
    Intervals out;
    for (const Interval& p : points)
        if (!out.empty() && p.low <= out.back().high + 1)
            out.back().high = std::max(out.back().high, p.high);
        else
            out.push_back(p);
    return out;
}

// The first batch of rows a probe reads, and the largest: a probe cut short early (a LIMIT above a
// condition, which cannot tell how many rows it needs) reads little, a long one takes the table lock
// once per kMaxHitBatch rows.
constexpr uint64_t kFirstHitBatch = 1;
constexpr uint64_t kMaxHitBatch = 1024;
// A probe reads the row of its first hit under its own lock: a probe of one hit, as on a key, takes the
// table lock once.

template <class K> class IndexedTable final : public IndexedSource {
public:
    IndexedTable(RunningEngine& engine, Evaluator& evaluator, CVarTable<K>& table,
                 const typename CVarTable<K>::Index& index, KeyKind kind, std::vector<Constraint> constraints,
                 const CFields& selection, cstr name, uint64_t width)
        : engine_(engine), evaluator_(evaluator), table_(&table), index_(index), kind_(kind),
          constraints_(std::move(constraints)), selection_(selection), name_(std::move(name)), width_(width) {
        schemaGeneration = engine.schemaGeneration;
    }

    // Reads the composite index of a key: the probe's group and value fields, the source's column types.
    void readKey(const IndexProbe& probe, const detail::TableInfo& info) {
        group_ = probe.group;
        valueField_ = probe.field;
        wholeKey_ = probe.wholeKey;
        fieldTypes_.clear();
        for (const detail::FieldInfo& field : info.fields)
            fieldTypes_.push_back(field.type);
    }

    // Whether this reader, handed back, reads the same index of the same table handle with the same
    // selection as a new one would.
    bool serves(const CVarTable<K>& table, const typename CVarTable<K>::Index& index,
                const CFields& selection) const {
        return table_ == &table && &index_ == &index && selection_.fields == selection.fields;
    }

    bool find(const Row& row) override {
        // The row cursor checks its table when it is made: a later statement makes a new one.
        if (statement_ != engine_.statementSerial) {
            cursor_.reset();
            statement_ = engine_.statementSerial;
        }
        ids_.clear();
        hasEarly_ = false;
        count_ = next_ = 0;
        read_ = 0;
        handed_ = 0;
        batchSize_ = kFirstHitBatch;
        wanted_ = UINT64_MAX;
        const bool found = kind_ == KeyKind::Integer ? integerHits(row)
                           : kind_ == KeyKind::Text  ? textHits(row)
                                                     : compositeHits(row);
        if (!found) {
            ids_.clear();
            return false;
        }
        ++engine_.indexLookups;
        // Row-id order is the order of a scan; IN lists may name a value twice.
        std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
        replaced_.clear();
        if (hasEarly_) ++engine_.indexRowsRead;
        return true;
    }

    Row* nextHit() override {
        for (;;) {
            if (next_ < count_) {
                ++handed_;
                return &batch_[next_++];
            }
            if (read_ == ids_.size() || handed_ >= wanted_) return nullptr;
            // The row read with the probe serves when it is the next hit in row-id order.
            if (hasEarly_ && earlyId_ <= ids_[read_]) {
                hasEarly_ = false;
                if (earlyId_ != ids_[read_]) continue;
                ++read_;
                ++handed_;
                batchSize_ = std::min(batchSize_ * 2, kMaxHitBatch);
                return &early_;
            }
            refill();
        }
    }

    void expect(uint64_t rows) override {
        wanted_ = rows > UINT64_MAX - handed_ ? UINT64_MAX : handed_ + rows;
    }

    std::optional<bool> anyHit(const Row& row) override {
        if (kind_ != KeyKind::Integer || !integerKeys(row)) return std::nullopt;
        ++engine_.indexLookups;
        bool found = false;
        table_->template withIndex_<false>(index_, [&](auto& handle) {
            found = eachStoredInterval(handle, [&](auto low, auto high) {
                probed_.clear();
                handle.vectorQuery(low, high, probed_);
                return !probed_.empty();
            });
        });
        return found;
    }

    // Whether this reader reads the same index of the same table handle, whatever its selection.
    bool reads(const CVarTable<K>& table, const typename CVarTable<K>::Index& index) const {
        return table_ == &table && &index_ == &index;
    }

private:
    // The key's value for the row in key_, as the conjunct compares it with the column; false when the key
    // fails to evaluate or does not convert, and then the source is read by a scan, whose conditions fail
    // as they would without the index.
    bool keyValue(const Constraint& c, const ValueExpr& key, const Row& row) {
        cvar value;
        try {
            value = evaluator_.evaluate(key, row);
        } catch (const CError&) {
            return false;
        }
        return c.conversion.converts(std::move(value), key_);
    }
    // The integers x with `x op key`, as intervalOf.
    bool keyInterval(const Constraint& c, const ValueExpr& key, const Row& row, Op op, Intervals& out) {
        return keyValue(c, key, row) && intervalOf(key_, op, out);
    }

    bool integerHits(const Row& row) {
        if (!integerKeys(row)) return false;
        table_->template withIndex_<false>(index_, [&](auto& handle) {
            eachStoredInterval(handle, [&](auto low, auto high) {
                handle.vectorQuery(low, high, ids_, selection_, earlyRoom(), keepEarly_);
                return false;
            });
        });
        return true;
    }

    // Calls `visit(low, high)` for each key interval clamped to the index's stored integer type, until it
    // returns true; whether one did. An index of another key type has no intervals.
    template <class Handle, class Visit> bool eachStoredInterval(Handle& handle, Visit&& visit) {
        using Stored = typename std::remove_reference_t<Handle>::Stored;
        if constexpr (std::is_integral_v<Stored>) {
            const Wide least = Wide(std::numeric_limits<Stored>::min());
            const Wide most = Wide(std::numeric_limits<Stored>::max());
            for (const Interval& k : keys_) {
                const Wide low = std::max(k.low, least), high = std::min(k.high, most);
                if (low <= high && visit(Stored(low), Stored(high))) return true;
            }
        }
        (void)handle;
        return false;
    }

    // The integer keys of the row as intervals in keys_; false when a key is no number that integers
    // compare with.
    bool integerKeys(const Row& row) {
        // The intervals of every constraint, intersected in keys_; the scratch lists keep their storage
        // from one find to the next.
        bool first = true;
        for (const Constraint& c : constraints_) {
            if (c.op == Op::In) {
                allowed_.clear();
                for (const ValueExpr* key : c.keys) {
                    if (!keyInterval(c, *key, row, Op::Eq, one_)) return false;
                    allowed_.insert(allowed_.end(), one_.begin(), one_.end());
                }
                allowed_ = merged(std::move(allowed_));
            } else if (c.op == Op::Between) {
                if (!keyInterval(c, *c.keys[0], row, Op::Ge, one_) ||
                    !keyInterval(c, *c.keys[1], row, Op::Le, part_))
                    return false;
                intersect(one_, part_, allowed_);
            } else if (!keyInterval(c, *c.keys[0], row, c.op, allowed_)) {
                return false;
            }
            if (first) {
                std::swap(keys_, allowed_);
                first = false;
            } else {
                intersect(keys_, allowed_, one_);
                std::swap(keys_, one_);
            }
        }
        return true;
    }

    bool textHits(const Row& row) {
        std::optional<std::vector<cvar>> keys;
        for (const Constraint& c : constraints_) {
            std::vector<cvar> allowed;
            for (const ValueExpr* key : c.keys) {
                if (!keyValue(c, *key, row)) return false;
                cvar value = key_.deref();
                if (value.tag() == cvar::Null) continue;
                if (value.tag() != cvar::String) return false;
                allowed.push_back(std::move(value));
            }
            if (keys) {
                std::vector<cvar> kept;
                for (cvar& value : allowed)
                    if (std::find(keys->begin(), keys->end(), value) != keys->end())
                        kept.push_back(std::move(value));
                allowed = std::move(kept);
            }
            keys = std::move(allowed);
        }
        table_->template withIndex_<false>(index_, [&](auto& handle) {
            using Handle = std::remove_reference_t<decltype(handle)>;
            if constexpr (Handle::kHashed) {
                for (const cvar& value : *keys) {
                    // A unique index holds a value for one present row, which its look-up of the value
                    // reaches without passing the entries of the rows that held the value before.
                    if (index_.flags & CVarTable<K>::Unique) {
                        Row found;
                        if (!handle.get(selection_, value, found)) continue;
                        const K id = K(static_cast<unsigned long long>(found[0]));
                        ids_.push_back(id);
                        if (earlyRoom()) keepEarly_(id, found);
                        continue;
                    }
                    const auto key = vx::detail::hashedIndexKey(value);
                    handle.vectorQuery(key, key, ids_, selection_, earlyRoom(), keepEarly_);
                }
            }
        });
        return true;
    }

    // The stored values that the equalities on a field allow, each in the field's stored form (an integer
    // or a text), in `values`; false when a key cannot be looked up.
    bool equalValues(uint64_t field, const Row& row, std::vector<cvar>& values) {
        const bool integer = keyKindOf(fieldTypes_[field]) == KeyKind::Integer;
        bool first = true;
        for (const Constraint& c : constraints_) {
            if (c.field != field) continue;
            std::vector<cvar> allowed;
            for (const ValueExpr* key : c.keys) {
                if (integer) {
                    if (!keyInterval(c, *key, row, Op::Eq, one_)) return false;
                    if (!one_.empty()) allowed.push_back(cvar(int64_t(one_.front().low)));
                    continue;
                }
                if (!keyValue(c, *key, row)) return false;
                const cvar& value = key_.deref();
                if (value.tag() == cvar::Null) continue;
                if (value.tag() != cvar::String) return false;
                allowed.push_back(value);
            }
            if (!first) {
                std::vector<cvar> kept;
                for (cvar& value : allowed)
                    if (std::find(values.begin(), values.end(), value) != values.end())
                        kept.push_back(std::move(value));
                allowed = std::move(kept);
            }
            values = std::move(allowed);
            first = false;
        }
        return true;
    }

    // The hits of the combinations of the key's equalities: the whole key of each, or the whole group of
    // each when the value column is not fixed. False when a key cannot be looked up or the combinations
    // are too many to probe one by one.
    bool compositeHits(const Row& row) {
        constexpr uint64_t kMostCombinations = 4096;
        const size_t groups = group_.size();
        keyValues_.resize(groups + 1);
        uint64_t combinations = 1;
        for (size_t i = 0; i <= groups; ++i) {
            if (i == groups && !wholeKey_) break;
            if (!equalValues(i < groups ? group_[i] : valueField_, row, keyValues_[i])) return false;
            combinations *= keyValues_[i].size();
            if (combinations == 0) return true;
            if (combinations > kMostCombinations) return false;
        }
        std::vector<size_t> at(groups + 1, 0);
        std::vector<const cvar*> groupValues(groups);
        table_->template withIndex_<true>(index_, [&](auto& handle) {
            using Handle = std::remove_reference_t<decltype(handle)>;
            using Stored = typename Handle::Stored;
            using Part = decltype(Stored::value);
            for (uint64_t n = 0; n < combinations; ++n) {
                for (size_t i = 0; i < groups; ++i)
                    groupValues[i] = &keyValues_[i][at[i]];
                if (wholeKey_) {
                    const cvar& value = keyValues_[groups][at[groups]];
                    bool fits = true;
                    if constexpr (!Handle::kHashed && std::is_integral_v<Part>)
                        fits = fitsKeyPart<Part>(value.i_);
                    if (fits) {
                        const Stored key = compositeKey<Handle>(groupValues.data(), groups, value);
                        handle.vectorQuery(key, key, ids_, selection_, earlyRoom(), keepEarly_);
                    }
                } else {
                    Stored low = compositeKey<Handle>(groupValues.data(), groups, cvar(int64_t(0)));
                    Stored high = low;
                    low.value = std::numeric_limits<Part>::min();
                    high.value = std::numeric_limits<Part>::max();
                    handle.vectorQuery(low, high, ids_, selection_, earlyRoom(), keepEarly_);
                }
                // The next combination, the last column counting fastest.
                for (size_t i = wholeKey_ ? groups + 1 : groups; i-- > 0;) {
                    if (++at[i] < keyValues_[i].size()) break;
                    at[i] = 0;
                }
            }
        });
        return true;
    }

    // Reads the rows of the next ids, a batch under one lock: a row deleted since the probe is passed
    // over, a replaced one comes with its newest values (once, also when its new id is a hit too).
    void refill() {
        count_ = next_ = 0;
        if (!cursor_) cursor_.emplace(*table_);
        const uint64_t size = std::min({batchSize_, uint64_t(ids_.size() - read_), wanted_ - handed_});
        // The rows are decoded into the batch's own; those not handed over move behind the kept ones.
        const uint64_t got =
            cursor_->readIds(selection_, ids_.data() + read_, size, batch_, readIds_, places_);
        for (uint64_t j = 0; j < got; ++j) {
            const K id = readIds_[j];
            if (id != ids_[read_ + places_[j]]) {
                // A row replaced since the probe: given under its new id, which may be a later hit.
                if (std::binary_search(ids_.begin(), ids_.end(), id)) replaced_.insert(id);
            } else if (!replaced_.empty() && replaced_.count(id)) {
                continue;
            }
            Row& stored = batch_[j];
            if (stored.size() < width_ + 1)
                detail::sqlError("stored row is shorter than its table: " + name_);
            stored[0] = cvar(uint64_t(id));
            if (count_ != j) std::swap(batch_[count_], stored);
            ++count_;
        }
        read_ += size;
        engine_.indexRowsRead += count_;
        batchSize_ = std::min(batchSize_ * 2, kMaxHitBatch);
    }

    RunningEngine& engine_;
    Evaluator& evaluator_;
    // The engine's handle, kept while the schema stands.
    CVarTable<K>* table_;
    const typename CVarTable<K>::Index& index_;
    KeyKind kind_;
    std::vector<Constraint> constraints_;
    CFields selection_;
    cstr name_;
    uint64_t width_;
    // For a key's composite index: its group fields, its value field, whether the value is fixed, the
    // types of the source's fields, and the values each key column's equalities allow.
    std::vector<uint64_t> group_;
    uint64_t valueField_ = 0;
    bool wholeKey_ = false;
    std::vector<cstr> fieldTypes_;
    std::vector<std::vector<cvar>> keyValues_;
    // Made at the first batch: a probe whose rows all came with it needs none.
    std::optional<CTableCursor_<K>> cursor_;
    uint64_t statement_ = 0;
    // The integer keys of the last find as intervals, and scratch lists for forming them.
    Intervals keys_, allowed_, one_, part_;
    // The last key evaluated, as the conjunct compares it.
    cvar key_;
    // The row that the probe read with its first hit in walk order (element 0 the row id).
    Row early_;
    K earlyId_ = 0;
    bool hasEarly_ = false;
    uint64_t earlyRoom() const { return hasEarly_ ? 0 : 1; }
    const std::function<bool(K, Row&)> keepEarly_ = [this](K id, Row& stored) {
        if (stored.size() < width_ + 1) detail::sqlError("stored row is shorter than its table: " + name_);
        stored[0] = cvar(uint64_t(id));
        std::swap(early_, stored);
        earlyId_ = id;
        hasEarly_ = true;
        return true;
    };
    // The row ids of one probe in ascending order, the first read_ of them read; replaced_ the hits
    // already given as the new version of an earlier one.
    CVector<K> ids_;
    std::unordered_set<K> replaced_;
    // The ids one key of `anyHit` finds.
    CVector<K> probed_;
    size_t read_ = 0;
    // The rows of the last batch, next_ of count_ handed over, and the ids and list places they were
    // read under.
    std::vector<Row> batch_;
    std::vector<K> readIds_;
    std::vector<uint64_t> places_;
    size_t next_ = 0;
    size_t count_ = 0;
    uint64_t batchSize_ = kFirstHitBatch;
    uint64_t handed_ = 0;
    uint64_t wanted_ = UINT64_MAX;
};

template <class K> const typename CVarTable<K>::Index* singleFieldIndex(CVarTable<K>& table, uint64_t field) {
    for (const auto& index : table.indices())
        if (!index.composite && index.index && index.position == field + 1) return &index;
    return nullptr;
}

// The composite index of a key of several columns whose group fields every one have an equality; the one
// whose value field has one too (the whole key) first. Null when there is none.
template <class K>
std::shared_ptr<IndexProbe> planKeyIndex(CVarTable<K>& table, const JoinSource& source,
                                         std::vector<std::pair<uint64_t, Constraint>>& found) {
    const auto equalityOn = [&](uint64_t field) {
        return std::any_of(found.begin(), found.end(),
                           [&](const auto& f) { return f.first == field && isEquality(f.second); });
    };
    const typename CVarTable<K>::Index* chosen = nullptr;
    bool whole = false;
    for (const auto& index : table.indices()) {
        if (!index.composite || !index.index || index.positions.empty()) continue;
        bool group = true;
        for (uint64_t position : index.positions)
            group = group && equalityOn(position - 1);
        if (!group) continue;
        const bool fixed = equalityOn(index.position - 1);
        // A group read whole finds only the rows the index holds.
        if (!fixed && !keyIndexHoldsEveryRow(source.info, index.position - 1)) continue;
        if (!chosen || (fixed && !whole)) {
            chosen = &index;
            whole = fixed;
        }
    }
    if (!chosen) return nullptr;
    auto probe = std::make_shared<IndexProbe>();
    probe->composite = true;
    probe->wholeKey = whole;
    probe->equality = true;
    probe->field = chosen->position - 1;
    std::vector<uint64_t> key;
    for (uint64_t position : chosen->positions)
        key.push_back(position - 1);
    probe->group = key;
    key.push_back(probe->field);
    // The rows one probe finds: the combinations of the fixed columns' keys.
    uint64_t combinations = 1;
    for (uint64_t field : key) {
        if (field == probe->field && !whole) continue;
        uint64_t fewest = UINT64_MAX;
        for (auto& [f, c] : found)
            if (f == field && isEquality(c)) fewest = std::min<uint64_t>(fewest, c.keys.size());
        combinations *= fewest;
    }
    probe->keyCount = combinations;
    probe->unique =
        whole && std::any_of(source.info.uniqueKeys.begin(), source.info.uniqueKeys.end(),
                             [&](const auto& unique) { return keyIndexOf(table, unique) == chosen; });
    for (auto& [f, c] : found)
        if (isEquality(c) && std::find(key.begin(), key.end(), f) != key.end() &&
            (whole || f != probe->field))
            probe->constraints.push_back(std::move(c));
    return probe;
}

template <class K>
std::shared_ptr<IndexProbe> planIn(RunningEngine& engine, const JoinSource& source,
                                   std::vector<std::pair<uint64_t, Constraint>>& found) {
    CVarTable<K>& table = engine.tableHandle<K>(source.table);
    bool chosen = false;
    uint64_t field = 0;
    // An equality on a column with its own index, then a key of several columns, then a range.
    for (bool equalities : {true, false}) {
        if (!equalities)
            if (auto probe = planKeyIndex(table, source, found)) return probe;
        for (const auto& [f, c] : found) {
            if (isEquality(c) != equalities) continue;
            if (singleFieldIndex(table, f)) {
                chosen = true;
                field = f;
                break;
            }
        }
        if (chosen) break;
    }
    if (!chosen) return nullptr;
    auto probe = std::make_shared<IndexProbe>();
    probe->field = field;
    probe->integerKeys = keyKindOf(source.info.fields[field].type) == KeyKind::Integer;
    probe->equality = false;
    for (auto& [f, c] : found) {
        if (f != field || !(probe->integerKeys || isEquality(c))) continue;
        if (isEquality(c)) {
            probe->keyCount =
                probe->equality ? std::min<uint64_t>(probe->keyCount, c.keys.size()) : c.keys.size();
            probe->equality = true;
        }
        probe->constraints.push_back(std::move(c));
    }
    probe->unique = probe->equality && source.info.fields[field].unique;
    return probe;
}

// The index a probe reads: the single-field index of its field, or the composite index of its key.
template <class K>
const typename CVarTable<K>::Index* probedIndex(CVarTable<K>& table, const IndexProbe& probe) {
    return probe.composite ? compositeIndexOf(table, probe.field, probe.group)
                           : singleFieldIndex(table, probe.field);
}

template <class K>
std::unique_ptr<IndexedSource> openIn(QueryRunner& runner, const JoinSource& source, const IndexProbe& probe,
                                      const CFields& selection) {
    CVarTable<K>& table = runner.engine.tableHandle<K>(source.table);
    const typename CVarTable<K>::Index* index = probedIndex(table, probe);
    if (!index) return nullptr;
    if (const auto* kept = dynamic_cast<const IndexedTable<K>*>(probe.spare.get());
        kept && kept->serves(table, *index, selection))
        return std::move(probe.spare);
    const KeyKind kind = probe.composite     ? KeyKind::Composite
                         : probe.integerKeys ? KeyKind::Integer
                                             : KeyKind::Text;
    auto reader = std::make_unique<IndexedTable<K>>(runner.engine, runner.evaluator, table, *index, kind,
                                                    probe.constraints, selection, source.table,
                                                    source.info.fields.size());
    if (probe.composite) reader->readKey(probe, source.info);
    return reader;
}

template <class K>
std::optional<bool> existsIn(QueryRunner& runner, const JoinSource& source, const IndexProbe& probe,
                             const Row& outer) {
    // A reader kept since the schema last changed reads the probe's table and index without a lookup.
    if (probe.spare && probe.spare->schemaGeneration == runner.engine.schemaGeneration) {
        std::unique_ptr<IndexedSource> reader = std::move(probe.spare);
        const std::optional<bool> found = reader->anyHit(outer);
        IndexedSource::keep(probe, std::move(reader));
        return found;
    }
    CVarTable<K>& table = runner.engine.tableHandle<K>(source.table);
    const typename CVarTable<K>::Index* index = singleFieldIndex(table, probe.field);
    if (!index) return std::nullopt;
    // The probe's spare reader serves whatever rows it was opened for: no row is read.
    std::unique_ptr<IndexedSource> reader;
    if (const auto* kept = dynamic_cast<const IndexedTable<K>*>(probe.spare.get());
        kept && kept->reads(table, *index))
        reader = std::move(probe.spare);
    else
        reader = std::make_unique<IndexedTable<K>>(runner.engine, runner.evaluator, table, *index,
                                                   KeyKind::Integer, probe.constraints, CFields(),
                                                   source.table, source.info.fields.size());
    const std::optional<bool> found = reader->anyHit(outer);
    IndexedSource::keep(probe, std::move(reader));
    return found;
}

} // namespace

std::optional<bool> IndexedSource::exists(QueryRunner& runner, const JoinSource& source,
                                          const IndexProbe& probe, const Row& outer) {
    if (!probe.integerKeys || outer.size() < source.offset) return std::nullopt;
    if (source.info.big) return existsIn<unsigned long long>(runner, source, probe, outer);
    return existsIn<unsigned int>(runner, source, probe, outer);
}

std::shared_ptr<IndexProbe> IndexedSource::plan(RunningEngine& engine, const JoinSource& source,
                                                const std::vector<const ValueExpr*>& conjuncts) {
    if (!engine.indexAccess || source.materialized || source.lateral || source.table.empty()) return nullptr;
    const uint64_t width = source.info.fields.size();
    std::vector<std::pair<uint64_t, Constraint>> found;
    for (const ValueExpr* conjunct : conjuncts) {
        auto c = constraintOf(*conjunct, source.offset, width);
        if (!c) continue;
        const KeyKind kind = keyKindOf(source.info.fields[c->first].type);
        if (kind == KeyKind::Integer || (kind == KeyKind::Text && isEquality(c->second)))
            found.push_back(std::move(*c));
    }
    if (found.empty()) return nullptr;
    if (source.info.big) return planIn<unsigned long long>(engine, source, found);
    return planIn<unsigned int>(engine, source, found);
}

IndexProbe::~IndexProbe() = default;

void IndexedSource::keep(const IndexProbe& probe, std::unique_ptr<IndexedSource> reader) {
    if (!probe.spare) probe.spare = std::move(reader);
}

std::unique_ptr<IndexedSource> IndexedSource::open(QueryRunner& runner, const JoinSource& source,
                                                   const IndexProbe& probe, const CFields& selection) {
    if (source.info.big) return openIn<unsigned long long>(runner, source, probe, selection);
    return openIn<unsigned int>(runner, source, probe, selection);
}

} // namespace vx::rk
