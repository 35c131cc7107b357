// The write path of SQL statements: NOT NULL and UNIQUE checks, and the change of one stored table
// staged and committed as a whole under the table's write lock.
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "sql/SQL.h"
#include "store/CVarTable.h"

namespace vx::rk {

using detail::sqlError;

namespace {

// The values of one UNIQUE column seen so far. Values are bucketed by a hash that agrees with
// cvar::operator== (numbers by their double value, text by its bytes), then compared with it; objects
// decide equality themselves and are compared with everything.
class UniqueValues {
public:
    // True when an equal value was added before.
    bool contains(const cvar& value) const {
        const cvar& v = value.deref();
        if (v.tag() == cvar::Object) {
            for (const cvar* other : all_)
                if (*other == v) return true;
            return false;
        }
        const auto [from, to] = buckets_.equal_range(hashOf(v));
        for (auto it = from; it != to; ++it)
            if (*it->second == v) return true;
        for (const cvar* other : objects_)
            if (*other == v) return true;
        return false;
    }
    void add(const cvar& value) {
        const cvar& v = value.deref();
        all_.push_back(&v);
        if (v.tag() == cvar::Object)
            objects_.push_back(&v);
        else
            buckets_.emplace(hashOf(v), &v);
    }

private:
    static uint64_t hashOf(const cvar& v) {
        switch (v.tag()) {
        case cvar::Integer: return std::hash<double>()(double(v.i_));
        case cvar::Float: return std::hash<double>()(v.d_);
        case cvar::Bool: return v.b_ ? 0x9e3779b97f4a7c15ull : 0x7f4a7c159e3779b9ull;
        case cvar::String:
        case cvar::Symbol: {
            const cstr& text = static_cast<const cstr&>(v);
            return std::hash<std::string_view>()(std::string_view(text.data(), text.size()));
        }
        default: return uint64_t(v.tag()) * 0xff51afd7ed558ccdull;
        }
    }

    std::unordered_multimap<uint64_t, const cvar*> buckets_;
    std::vector<const cvar*> objects_;
    std::vector<const cvar*> all_;
};

bool isSqlNull(const cvar& value) {
    return value.deref().isNull();
}

[[noreturn]] void duplicateValue(const SQL::FieldInfo& field) {
    sqlError("duplicate value violates unique constraint on column '" + detail::echoText(field.name) + "'");
}

uint64_t rowIdOf(const CVector<cvar>& row) {
    const cvar& id = row.empty() ? cvar() : row[0].deref();
    return id.tag() == cvar::Integer ? uint64_t(id.i_) : 0;
}

// Every UNIQUE column in schema order: the statement's rows among themselves, then against the stored
// rows that the change keeps. The caller holds the table's write lock.
template <class K>
void enforceUnique(const SQL::TableInfo& info, CVarTable<K>& table, const SQL::TableChange& change) {
    std::unordered_set<uint64_t> superseded(change.erased.begin(), change.erased.end());
    for (const CVector<cvar>& row : change.replaced)
        superseded.insert(rowIdOf(row));
    for (size_t p = 0; p < info.fields.size(); ++p) {
        if (!info.fields[p].unique) continue;
        UniqueValues values;
        for (const std::vector<CVector<cvar>>* rows : {&change.inserted, &change.replaced})
            for (const CVector<cvar>& row : *rows) {
                const cvar& v = row[p + 1];
                if (isSqlNull(v)) continue;
                if (values.contains(v)) duplicateValue(info.fields[p]);
                values.add(v);
            }
        table.lockedRowQuery_([&](CVector<cvar>& stored) {
            if (p + 1 >= stored.size()) return true;
            const cvar& v = stored[p + 1];
            if (isSqlNull(v) || superseded.count(rowIdOf(stored))) return true;
            if (values.contains(v)) duplicateValue(info.fields[p]);
            return true;
        });
    }
}

template <class K>
void applyChangeTo(const SQL::TableInfo& info, CVarTable<K>& table, const SQL::TableChange& change) {
    table.writeLock_();
    struct Release {
        CVarTable<K>& table;
        ~Release() {
            table.clearChanges_();
            table.writeUnlock_();
        }
    } release{table};
    enforceUnique(info, table, change);
    for (uint64_t id : change.erased)
        table.erase_(K(id));
    for (const CVector<cvar>& row : change.replaced)
        table.updateRow_(row);
    for (const CVector<cvar>& row : change.inserted)
        table.insertRow_(row);
    table.prepareIndexes_();
    table.commitLocked_();
}

template <class K> std::unique_ptr<CVarTable<K>> openTable(SQL& engine, const SQL::TableInfo& info) {
    return std::unique_ptr<CVarTable<K>>(CVarTable<K>::open(engine.database, engine.schema, info.name));
}

template <class K>
std::vector<CVector<cvar>> matchingRowsOf(SQL& engine, const SQL::TableInfo& info,
                                          const ValueExpr* condition) {
    std::vector<CVector<cvar>> rows;
    openTable<K>(engine, info)->rowQuery_([&](CVector<cvar>& row) {
        // Rows stored before a column was added read without it.
        if (row.size() < info.fields.size() + 1) row.resize(info.fields.size() + 1);
        if (!condition || SQL::countsAsTrue(engine.evaluate(*condition, row))) rows.push_back(row);
        return true;
    });
    return rows;
}

} // namespace

void SQL::enforceNotNull(const TableInfo& info, const Row& row) {
    for (size_t p = 0; p < info.fields.size(); ++p)
        if (info.fields[p].notNull && isSqlNull(row[p + 1]))
            sqlError("null value in column '" + detail::echoText(info.fields[p].name) +
                     "' violates not-null constraint");
}

void SQL::applyChange(const TableInfo& info, const TableChange& change) {
    for (const std::vector<Row>* rows : {&change.inserted, &change.replaced})
        for (const Row& row : *rows)
            if (row.size() != info.fields.size() + 1) sqlError("invalid row for table: " + info.name);
    if (info.big)
        applyChangeTo(info, *openTable<unsigned long long>(*this, info), change);
    else
        applyChangeTo(info, *openTable<unsigned int>(*this, info), change);
}

std::vector<SQL::Row> SQL::matchingRows(const TableInfo& info, const ValueExpr* condition) {
    return info.big ? matchingRowsOf<unsigned long long>(*this, info, condition)
                    : matchingRowsOf<unsigned int>(*this, info, condition);
}

} // namespace vx::rk
