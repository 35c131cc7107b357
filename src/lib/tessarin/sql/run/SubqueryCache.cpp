// The result cache of a subquery, keyed by the outer values it reads (an empty key when it reads none).
// Keys compare by kind and exact value (1 and 1.0 are two keys, as the subquery may show them); values of
// other kinds than null, Boolean, number and text are not kept and the subquery runs for them.
#include "sql/run/SubqueryCache.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "sql/base/ValueConversion.h"
#include "sql/base/ValueOperators.h"
#include "sql/run/ResultOperators.h"

namespace vx::rk {

using detail::Row;

namespace {

// Rows kept over all keys of one subquery; past it, new keys run without being kept.
constexpr uint64_t kMaxCachedRows = 1u << 20;

bool cacheable(const cvar& value) {
    switch (value.deref().tag()) {
    case cvar::Null:
    case cvar::Bool:
    case cvar::Integer:
    case cvar::Float:
    case cvar::String: return true;
    default: return false;
    }
}

bool sameKindAndValue(const cvar& given, const cvar& other) {
    const cvar& a = given.deref();
    const cvar& b = other.deref();
    if (a.tag() != b.tag()) return false;
    switch (a.tag()) {
    case cvar::Null: return true;
    case cvar::Bool: return a.b_ == b.b_;
    case cvar::Integer: return a.i_ == b.i_;
    case cvar::Float: return std::memcmp(&a.d_, &b.d_, sizeof a.d_) == 0;
    default: return static_cast<const cstr&>(a) == static_cast<const cstr&>(b);
    }
}

struct KeyHash {
    size_t operator()(const Row& key) const {
        uint64_t h = 1469598103934665603ull;
        for (const cvar& value : key)
            h = (h ^ (sqlValueHash(value) + value.deref().tag())) * 1099511628211ull;
        return size_t(h);
    }
};

struct KeyEqual {
    bool operator()(const Row& a, const Row& b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameKindAndValue(a[i], b[i])) return false;
        return true;
    }
};

struct ResultCache {
    std::unordered_map<Row, detail::ResultSet, KeyHash, KeyEqual> results;
    // Keys whose rows were left after the first: their EXISTS answer is true.
    std::unordered_set<Row, KeyHash, KeyEqual> existing;
    // The values of the one result of a plan that reads no outer value, as IN looks them up.
    std::shared_ptr<const KeptValues> values;
    // The result kept under the empty key, found without hashing.
    const detail::ResultSet* only = nullptr;
    uint64_t rows = 0;
    // The engine's statement whose results these are.
    uint64_t statement = 0;
    // The subquery's columns, given to every result kept from a stream.
    std::vector<cstr> names;
    std::vector<cstr> types;

    void clear() {
        results.clear();
        existing.clear();
        values.reset();
        only = nullptr;
        rows = 0;
    }
    // Empties the cache when a new statement runs.
    void enter(uint64_t serial) {
        if (statement == serial) return;
        clear();
        statement = serial;
    }
    // The key of an outer row; false when one of its values is not kept.
    static bool keyOf(const std::vector<uint64_t>& columns, const Row& outer, Row& key) {
        key.reserve(columns.size());
        for (uint64_t position : columns) {
            const cvar& value = position < outer.size() ? outer[size_t(position)] : cvar();
            if (!cacheable(value)) return false;
            key.push_back(value.deref());
        }
        return true;
    }
    void keep(Row&& key, const detail::ResultSet& result) {
        if (rows + result.rows.size() + 1 > kMaxCachedRows) return;
        rows += result.rows.size() + 1;
        const bool empty = key.empty();
        const auto kept = results.emplace(std::move(key), result).first;
        if (empty) only = &kept->second;
    }
    void keepExisting(Row&& key) {
        if (rows + 1 > kMaxCachedRows) return;
        ++rows;
        existing.insert(std::move(key));
    }
};

// The rows of a stream that is not kept yet, passed on and kept once the stream has given them all; a
// stream left before its end keeps only that it gave a row. Nothing is kept when the clock was read
// meanwhile.
class KeptOnceRead final : public RowOperator {
public:
    KeptOnceRead(std::unique_ptr<RowOperator> rows, std::shared_ptr<ResultCache> cache, Row key,
                 const uint64_t& clockReads)
        : rows_(std::move(rows)), cache_(std::move(cache)), key_(std::move(key)), clockReads_(clockReads),
          clockAtOpen_(clockReads) {}
    ~KeptOnceRead() override {
        if (done_ || result_.rows.empty() || clockReads_ != clockAtOpen_) return;
        // Also left by a failure: a key not kept only runs again.
        try {
            cache_->keepExisting(std::move(key_));
        } catch (...) {
        }
    }
    bool next(Row& row) override {
        if (done_) return false;
        if (rows_->next(row)) {
            if (result_.rows.size() < kMaxCachedRows) result_.rows.push_back(row);
            return true;
        }
        done_ = true;
        if (clockReads_ != clockAtOpen_) return false;
        result_.names = cache_->names;
        result_.types = cache_->types;
        EngineState::completeTypes(result_);
        cache_->keep(std::move(key_), result_);
        return false;
    }
    void expect(uint64_t rows) override { rows_->expect(rows); }

private:
    std::unique_ptr<RowOperator> rows_;
    std::shared_ptr<ResultCache> cache_;
    Row key_;
    detail::ResultSet result_;
    const uint64_t& clockReads_;
    const uint64_t clockAtOpen_;
    bool done_ = false;
};

} // namespace

KeptValues::KeptValues(const std::vector<Row>& rows, const cstr& type, const OperandConversion& conversion)
    : conversion(conversion) {
    values.reserve(rows.size());
    for (const Row& row : rows) {
        cvar stored = toStorage(row[0], type);
        cvar value;
        if (!conversion.converts(stored, value)) {
            unconverted = std::move(stored);
            break;
        }
        const cvar& v = value.deref();
        switch (v.tag()) {
        case cvar::Null: anyNull = true; continue;
        case cvar::Bool:
        case cvar::Integer:
        case cvar::String: break;
        case cvar::Float: hashed = hashed && !std::isnan(v.d_); break;
        default: hashed = false; break;
        }
        values.push_back(std::move(value));
    }
    if (!hashed) return;
    byHash.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        byHash.add(sqlValueHash(values[i]), i);
}

cvar KeptValues::contains(const cvar& value, bool in) const {
    if (values.empty() && !anyNull && !unconverted) return cvar(!in);
    if (countsAsNull(value)) return cvar();
    const cvar& v = value.deref();
    const bool byValue = hashed && (v.tag() == cvar::Bool || v.tag() == cvar::Integer ||
                                    v.tag() == cvar::String || (v.tag() == cvar::Float && !std::isnan(v.d_)));
    if (byValue) {
        // Equal values hash alike, so the candidates of the value's hash are all that can be equal.
        if (byHash.any(sqlValueHash(v),
                       [&](size_t at) { return compareValues(value, values[at], ValueExpr::Op::Eq); }))
            return cvar(in);
    } else {
        for (const cvar& candidate : values)
            if (compareValues(value, candidate, ValueExpr::Op::Eq)) return cvar(in);
    }
    // Fails with the conversion's message.
    if (unconverted) (void)conversion(*unconverted);
    if (anyNull) return cvar();
    return cvar(!in);
}

QueryPlan cachedPlan(EngineState& engine, const uint64_t& clockReads, QueryPlan plan) {
    if (!plan.correlation) return plan;
    auto cache = std::make_shared<ResultCache>();
    cache->statement = engine.statementSerial;
    if (engine.preparing.active)
        engine.preparing.cacheClears.push_back([kept = std::weak_ptr<ResultCache>(cache)] {
            if (const std::shared_ptr<ResultCache> c = kept.lock()) c->clear();
        });
    const std::shared_ptr<const std::vector<uint64_t>> columns = plan.correlation;
    if (columns->empty())
        // One result for the statement: IN looks its values up by hash.
        plan.values = [run = plan.run, cache, &engine, &clockReads](const Row& outer, const cstr& type,
                                                                    const OperandConversion& conversion) {
            cache->enter(engine.statementSerial);
            if (cache->values) return cache->values;
            const uint64_t clock = clockReads;
            auto made = std::make_shared<const KeptValues>(run(outer).rows, type, conversion);
            if (clockReads == clock) cache->values = made;
            return std::shared_ptr<const KeptValues>(std::move(made));
        };
    plan.kept = [cache, columns, &engine](const Row& outer) -> const detail::ResultSet* {
        cache->enter(engine.statementSerial);
        if (columns->empty()) return cache->only;
        Row key;
        if (!ResultCache::keyOf(*columns, outer, key)) return nullptr;
        const auto found = cache->results.find(key);
        return found == cache->results.end() ? nullptr : &found->second;
    };
    plan.run = [run = std::move(plan.run), cache, columns, &engine, &clockReads](const Row& outer) {
        cache->enter(engine.statementSerial);
        Row key;
        if (!ResultCache::keyOf(*columns, outer, key)) return run(outer);
        const auto found = cache->results.find(key);
        if (found != cache->results.end()) return found->second;
        const uint64_t clock = clockReads;
        detail::ResultSet result = run(outer);
        if (clockReads == clock) cache->keep(std::move(key), result);
        return result;
    };
    if (plan.open) {
        cache->names = plan.names;
        cache->types = plan.types;
        plan.open = [open = std::move(plan.open), cache, columns, &engine,
                     &clockReads](const Row& outer) -> std::unique_ptr<RowOperator> {
            cache->enter(engine.statementSerial);
            Row key;
            if (!ResultCache::keyOf(*columns, outer, key)) return open(outer);
            const auto found = cache->results.find(key);
            if (found != cache->results.end()) return resultRows(found->second.rows);
            return std::make_unique<KeptOnceRead>(open(outer), cache, std::move(key), clockReads);
        };
        // EXISTS is answered by a kept result, or by a kept stream that gave a row.
        plan.exists = [exists = std::move(plan.exists), cache, columns,
                       &engine](const Row& outer) -> std::optional<bool> {
            cache->enter(engine.statementSerial);
            Row key;
            if (ResultCache::keyOf(*columns, outer, key)) {
                const auto found = cache->results.find(key);
                if (found != cache->results.end()) return !found->second.rows.empty();
                if (cache->existing.count(key)) return true;
            }
            if (exists) return exists(outer);
            return std::nullopt;
        };
    }
    return plan;
}

} // namespace vx::rk
