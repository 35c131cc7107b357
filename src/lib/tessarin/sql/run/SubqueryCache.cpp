// The result cache of a correlated subquery, keyed by the outer values it reads. Keys compare by kind
// and exact value (1 and 1.0 are two keys, as the subquery may show them); values of other kinds than
// null, Boolean, number and text are not kept and the subquery runs for them.
#include "sql/run/SubqueryCache.h"

#include <cstring>
#include <unordered_map>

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
    uint64_t rows = 0;
    // The engine's statement whose results these are.
    uint64_t statement = 0;
    // The subquery's columns, given to every result kept from a stream.
    std::vector<cstr> names;
    std::vector<cstr> types;

    // Empties the cache when a new statement runs.
    void enter(uint64_t serial) {
        if (statement == serial) return;
        results.clear();
        rows = 0;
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
        results.emplace(std::move(key), result);
    }
};

// The rows of a stream that is not kept yet, passed on and kept once the stream has given them all; a
// stream left before its end is not kept.
class KeptOnceRead final : public RowOperator {
public:
    KeptOnceRead(std::unique_ptr<RowOperator> rows, std::shared_ptr<ResultCache> cache, Row key)
        : rows_(std::move(rows)), cache_(std::move(cache)), key_(std::move(key)) {}
    bool next(Row& row) override {
        if (done_) return false;
        if (rows_->next(row)) {
            if (result_.rows.size() < kMaxCachedRows) result_.rows.push_back(row);
            return true;
        }
        done_ = true;
        result_.names = cache_->names;
        result_.types = cache_->types;
        EngineState::completeTypes(result_);
        cache_->keep(std::move(key_), result_);
        return false;
    }

private:
    std::unique_ptr<RowOperator> rows_;
    std::shared_ptr<ResultCache> cache_;
    Row key_;
    detail::ResultSet result_;
    bool done_ = false;
};

} // namespace

QueryPlan cachedPlan(EngineState& engine, QueryPlan plan) {
    if (!plan.correlation || plan.correlation->empty()) return plan;
    auto cache = std::make_shared<ResultCache>();
    cache->statement = engine.statementSerial;
    if (engine.preparing.active)
        engine.preparing.cacheClears.push_back([kept = std::weak_ptr<ResultCache>(cache)] {
            if (const std::shared_ptr<ResultCache> c = kept.lock()) {
                c->results.clear();
                c->rows = 0;
            }
        });
    plan.run = [run = std::move(plan.run), cache, columns = plan.correlation, &engine](const Row& outer) {
        cache->enter(engine.statementSerial);
        Row key;
        if (!ResultCache::keyOf(*columns, outer, key)) return run(outer);
        const auto found = cache->results.find(key);
        if (found != cache->results.end()) return found->second;
        detail::ResultSet result = run(outer);
        cache->keep(std::move(key), result);
        return result;
    };
    if (plan.open) {
        cache->names = plan.names;
        cache->types = plan.types;
        plan.open = [open = std::move(plan.open), cache, columns = plan.correlation,
                     &engine](const Row& outer) -> std::unique_ptr<RowOperator> {
            cache->enter(engine.statementSerial);
            Row key;
            if (!ResultCache::keyOf(*columns, outer, key)) return open(outer);
            const auto found = cache->results.find(key);
            if (found != cache->results.end()) return resultRows(found->second.rows);
            return std::make_unique<KeptOnceRead>(open(outer), cache, std::move(key));
        };
    }
    return plan;
}

} // namespace vx::rk
