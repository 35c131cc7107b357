// The write path of SQL statements: NOT NULL and UNIQUE checks, and the change of one stored table
// staged and committed as a whole under the table's write lock.
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "sql/base/ValueOperators.h"
#include "sql/run/KeyIndex.h"
#include "sql/write/TableWriter.h"
#include "sql/write/WritingEngine.h"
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

[[noreturn]] void duplicateValue(const detail::FieldInfo& field) {
    sqlError("duplicate value violates unique constraint on column '" + detail::echoText(field.name) + "'");
}

uint64_t rowIdOf(const CVector<cvar>& row) {
    const cvar& id = row.empty() ? cvar() : row[0].deref();
    return id.tag() == cvar::Integer ? uint64_t(id.i_) : 0;
}

// The stored rows that the change keeps, checked against the statement's values of one column through
// a single-field index of that column (integer and text columns). False when there is no such index or a
// value cannot be a key of it; the caller then scans.
template <class K>
bool probeStored(CVarTable<K>& table, uint64_t position, const cstr& type,
                 const std::vector<const cvar*>& fresh, const std::unordered_set<uint64_t>& superseded,
                 const detail::FieldInfo& field, uint64_t& probes) {
    static const char* const integers[] = {"u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8"};
    const bool text = type == "str";
    if (!text && std::find(std::begin(integers), std::end(integers), std::string_view(type.c_str())) ==
                     std::end(integers))
        return false;
    const typename CVarTable<K>::Index* chosen = nullptr;
    for (const auto& index : table.indices())
        if (!index.composite && index.index && index.position == position) chosen = &index;
    if (!chosen) return false;
    CFields selection;
    selection.fields.resize(position + 1, 0);
    selection.fields[position] = 1;
    bool usable = true;
    table.template withIndex_<false>(*chosen, [&](auto& handle) {
        using Handle = std::remove_reference_t<decltype(handle)>;
        using Stored = typename Handle::Stored;
        constexpr bool integral = std::is_integral_v<Stored> && sizeof(Stored) <= sizeof(int64_t);
        if constexpr (integral || Handle::kHashed) {
            for (const cvar* value : fresh)
                if (value->tag() != (integral ? cvar::Integer : cvar::String) ||
                    (integral && !fitsKeyPart<Stored>(value->i_)))
                    usable = false;
            if (!usable) return;
            for (const cvar* value : fresh) {
                Stored key;
                if constexpr (integral)
                    key = Stored(value->i_);
                else
                    key = vx::detail::hashedIndexKey(*value);
                ++probes;
                bool taken = false;
                if constexpr (integral) {
                    handle.lockedQuery_(selection, key, key, [&](K id, CVector<cvar>& stored) {
                        if (superseded.count(uint64_t(id)) || position >= stored.size()) return true;
                        taken = stored[position].deref() == *value;
                        return !taken;
                    });
                } else {
                    // Hashed keys may collide: the walk confirms each row's stored value, and ends at the
                    // one present row that holds it.
                    handle.lockedHolders_(key, *value, [&](K id) {
                        taken = !superseded.count(uint64_t(id));
                        return !taken;
                    });
                }
                if (taken) duplicateValue(field);
            }
        } else {
            usable = false;
        }
    });
    return usable;
}

// A key of several columns: its value combinations are bucketed by a hash that equal SQL values share
// and compared value by value; a combination holding a null is no key.
class UniqueCombinations {
public:
    explicit UniqueCombinations(const std::vector<uint64_t>& key) : key_(key) {}
    bool counts(const CVector<cvar>& row) const {
        for (uint64_t p : key_)
            if (p + 1 >= row.size() || isSqlNull(row[p + 1])) return false;
        return true;
    }
    bool contains(const CVector<cvar>& row) const {
        const auto [from, to] = buckets_.equal_range(hashOf(row));
        for (auto it = from; it != to; ++it)
            if (same(*it->second, row)) return true;
        return false;
    }
    void add(const CVector<cvar>& row) { buckets_.emplace(hashOf(row), &row); }

private:
    uint64_t hashOf(const CVector<cvar>& row) const {
        uint64_t h = 0;
        for (uint64_t p : key_)
            h = (h ^ sqlValueHash(row[p + 1])) * 0x100000001b3ull;
        return h;
    }
    bool same(const CVector<cvar>& a, const CVector<cvar>& b) const {
        for (uint64_t p : key_)
            if (!(a[p + 1].deref() == b[p + 1].deref())) return false;
        return true;
    }

    const std::vector<uint64_t>& key_;
    std::unordered_multimap<uint64_t, const CVector<cvar>*> buckets_;
};

[[noreturn]] void duplicateKey(const detail::TableInfo& info, const std::vector<uint64_t>& key) {
    std::string columns;
    for (uint64_t p : key)
        columns += (columns.empty() ? "'" : ", '") + std::string(detail::echoText(info.fields[p].name)) + "'";
    sqlError("duplicate value violates unique constraint on columns " + columns);
}

// A statement's key combinations against the stored rows that the change keeps, through the composite
// index that backs the key: each combination's entries are read and the whole key of each live row is
// compared by value (the index holds hashes of the group and of text values). False when the table has no
// such index; the caller then scans.
template <class K>
bool probeStoredKey(const detail::TableInfo& info, const std::vector<uint64_t>& key, CVarTable<K>& table,
                    const std::vector<const CVector<cvar>*>& fresh,
                    const std::unordered_set<uint64_t>& superseded, uint64_t& probes) {
    const typename CVarTable<K>::Index* index = keyIndexOf(table, key);
    if (!index) return false;
    CFields selection;
    for (uint64_t p : key) {
        if (selection.fields.size() < p + 2) selection.fields.resize(p + 2, 0);
        selection.fields[p + 1] = 1;
    }
    std::vector<const cvar*> group(index->positions.size());
    table.template withIndex_<true>(*index, [&](auto& handle) {
        using Handle = std::remove_reference_t<decltype(handle)>;
        for (const CVector<cvar>* row : fresh) {
            for (size_t i = 0; i < group.size(); ++i)
                group[i] = &(*row)[index->positions[i]];
            const auto probe = compositeKey<Handle>(group.data(), group.size(), (*row)[index->position]);
            ++probes;
            bool taken = false;
            handle.lockedQuery_(selection, probe, probe, [&](K id, CVector<cvar>& stored) {
                if (superseded.count(uint64_t(id))) return true;
                for (uint64_t p : key)
                    if (p + 1 >= stored.size() || isSqlNull(stored[p + 1]) ||
                        !(stored[p + 1].deref() == (*row)[p + 1].deref()))
                        return true;
                taken = true;
                return false;
            });
            if (taken) duplicateKey(info, key);
        }
    });
    return true;
}

// A key of several columns: the statement's rows among themselves, then against the stored rows that the
// change keeps, through the key's index when it has one, index access is on and the statement's rows are
// few beside the stored ones, else by a scan.
template <class K>
void enforceUniqueKey(RunningEngine& engine, const detail::TableInfo& info, const std::vector<uint64_t>& key,
                      CVarTable<K>& table, const TableWriter::TableChange& change,
                      const std::unordered_set<uint64_t>& superseded) {
    UniqueCombinations combinations(key);
    std::vector<const CVector<cvar>*> fresh;
    for (const std::vector<CVector<cvar>>* rows : {&change.inserted, &change.replaced})
        for (const CVector<cvar>& row : *rows) {
            if (!combinations.counts(row)) continue;
            if (combinations.contains(row)) duplicateKey(info, key);
            combinations.add(row);
            fresh.push_back(&row);
        }
    if (fresh.empty()) return;
    // A probe reads a few index pages and a row; a scan reads every stored row once.
    constexpr uint64_t kProbesPerScannedRow = 8;
    if (engine.indexAccess && fresh.size() * kProbesPerScannedRow <= table.count_() &&
        probeStoredKey(info, key, table, fresh, superseded, engine.indexLookups))
        return;
    table.lockedRowQuery_([&](CVector<cvar>& stored) {
        if (combinations.counts(stored) && !superseded.count(rowIdOf(stored)) &&
            combinations.contains(stored))
            duplicateKey(info, key);
        return true;
    });
}

// Every UNIQUE column in schema order, then every key of several columns in the order the table gives: the
// statement's rows among themselves, then against the stored rows that the change keeps, through the column's
// index when it has one and index access is on, else by a scan. The caller holds the table's write lock.
template <class K>
void enforceUnique(RunningEngine& engine, const detail::TableInfo& info, CVarTable<K>& table,
                   const TableWriter::TableChange& change) {
    std::unordered_set<uint64_t> superseded(change.erased.begin(), change.erased.end());
    for (const CVector<cvar>& row : change.replaced)
        superseded.insert(rowIdOf(row));
    for (size_t p = 0; p < info.fields.size(); ++p) {
        if (!info.fields[p].unique) continue;
        UniqueValues values;
        std::vector<const cvar*> fresh;
        for (const std::vector<CVector<cvar>>* rows : {&change.inserted, &change.replaced})
            for (const CVector<cvar>& row : *rows) {
                const cvar& v = row[p + 1];
                if (isSqlNull(v)) continue;
                if (values.contains(v)) duplicateValue(info.fields[p]);
                values.add(v);
                fresh.push_back(&v.deref());
            }
        if (fresh.empty() ||
            (engine.indexAccess && probeStored(table, p + 1, info.fields[p].type, fresh, superseded,
                                               info.fields[p], engine.indexLookups)))
            continue;
        table.lockedRowQuery_([&](CVector<cvar>& stored) {
            if (p + 1 >= stored.size()) return true;
            const cvar& v = stored[p + 1];
            if (isSqlNull(v) || superseded.count(rowIdOf(stored))) return true;
            if (values.contains(v)) duplicateValue(info.fields[p]);
            return true;
        });
    }
    for (const std::vector<uint64_t>& key : info.uniqueKeys)
        enforceUniqueKey(engine, info, key, table, change, superseded);
}

template <class K>
void applyChangeTo(RunningEngine& engine, const detail::TableInfo& info, CVarTable<K>& table,
                   const TableWriter::TableChange& change) {
    table.writeLock_();
    struct Release {
        CVarTable<K>& table;
        ~Release() {
            table.clearChanges_();
            table.writeUnlock_();
        }
    } release{table};
    enforceUnique(engine, info, table, change);
    for (uint64_t id : change.erased)
        table.erase_(K(id));
    for (const CVector<cvar>& row : change.replaced) {
        if (rowIdOf(row) == 0) throw CError("invalid update row");
        stageIndexEntries(table, row);
        table.update_(K(rowIdOf(row)), table.rowId());
        table.insert_(row);
    }
    for (const CVector<cvar>& row : change.inserted) {
        stageIndexEntries(table, row);
        table.insert_(row);
    }
    table.prepareIndexes_();
    table.commitLocked_();
}

template <class K>
void checkUniqueOf(RunningEngine& engine, const detail::TableInfo& info, CVarTable<K>& table,
                   const TableWriter::TableChange& change) {
    table.readLock_();
    struct Release {
        CVarTable<K>& table;
        ~Release() { table.readUnlock_(); }
    } release{table};
    enforceUnique(engine, info, table, change);
}

void checkRowSizes(const detail::TableInfo& info, const TableWriter::TableChange& change) {
    for (const std::vector<TableWriter::Row>* rows : {&change.inserted, &change.replaced})
        for (const TableWriter::Row& row : *rows)
            if (row.size() != info.fields.size() + 1) sqlError("invalid row for table: " + info.name);
}

// Changes of up to this many rows stage through the engine's kept handle of the table; larger ones
// through a handle of their own, whose staging buffers go with it.
constexpr size_t kKeptHandleRows = 1024;

template <class K>
void applyChangeOf(RunningEngine& engine, const detail::TableInfo& info,
                   const TableWriter::TableChange& change) {
    if (change.inserted.size() + change.replaced.size() + change.erased.size() <= kKeptHandleRows) {
        applyChangeTo(engine, info, engine.tableHandle<K>(info.name), change);
        return;
    }
    const std::unique_ptr<CVarTable<K>> own(CVarTable<K>::open(engine.storage(), engine.schema, info.name));
    applyChangeTo(engine, info, *own, change);
}

} // namespace

void TableWriter::enforceNotNull(const TableInfo& info, const Row& row) {
    for (size_t p = 0; p < info.fields.size(); ++p)
        if (info.fields[p].notNull && isSqlNull(row[p + 1]))
            sqlError("null value in column '" + detail::echoText(info.fields[p].name) +
                     "' violates not-null constraint");
}

void TableWriter::applyChange(const TableInfo& info, const TableChange& change) {
    checkRowSizes(info, change);
    if (info.big)
        applyChangeOf<unsigned long long>(engine_, info, change);
    else
        applyChangeOf<unsigned int>(engine_, info, change);
}

void TableWriter::checkUnique(const TableInfo& info, const TableChange& change) {
    checkRowSizes(info, change);
    bool unique = !info.uniqueKeys.empty();
    for (const FieldInfo& field : info.fields)
        unique = unique || field.unique;
    if (!unique) return;
    if (info.big)
        checkUniqueOf(engine_, info, engine_.tableHandle<unsigned long long>(info.name), change);
    else
        checkUniqueOf(engine_, info, engine_.tableHandle<unsigned int>(info.name), change);
}

} // namespace vx::rk
