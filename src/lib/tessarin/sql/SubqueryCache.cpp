// The result cache of a correlated subquery, keyed by the outer values it reads. Keys compare by kind
// and exact value (1 and 1.0 are two keys, as the subquery may show them); values of other kinds than
// null, Boolean, number and text are not kept and the subquery runs for them.
#include "sql/SubqueryCache.h"

#include <cstring>
#include <unordered_map>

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

bool sameValue(const cvar& given, const cvar& other) {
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
            if (!sameValue(a[i], b[i])) return false;
        return true;
    }
};

struct ResultCache {
    std::unordered_map<Row, SQL::ResultSet, KeyHash, KeyEqual> results;
    uint64_t rows = 0;
    // The engine's statement whose results these are.
    uint64_t statement = 0;
};

} // namespace

SQL::QueryPlan cachedPlan(SQL& engine, SQL::QueryPlan plan) {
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
        if (cache->statement != engine.statementSerial) {
            cache->results.clear();
            cache->rows = 0;
            cache->statement = engine.statementSerial;
        }
        Row key;
        key.reserve(columns->size());
        for (uint64_t position : *columns) {
            const cvar& value = position < outer.size() ? outer[size_t(position)] : cvar();
            if (!cacheable(value)) return run(outer);
            key.push_back(value.deref());
        }
        const auto found = cache->results.find(key);
        if (found != cache->results.end()) return found->second;
        SQL::ResultSet result = run(outer);
        if (cache->rows + result.rows.size() + 1 <= kMaxCachedRows) {
            cache->rows += result.rows.size() + 1;
            cache->results.emplace(std::move(key), result);
        }
        return result;
    };
    return plan;
}

} // namespace vx::rk
