// Schema-driven tables: the field and index descriptors read from a table's schema entry, the row scan
// and the commit of pending rows.
#include "store/CVarTable.h"

#include <iterator>
#include <memory>

#include "store/IndexHash.h"
#include "vx/CError.h"

namespace vx {

namespace {

// A flag of a field entry: a map's entry or the default, an object's answer to "get".
bool flagOf(const cvar& entry, const char* key) {
    const cvar& e = entry.deref();
    // A key that the map lacks counts as false, so schema entries need to name only the flags they
    // set.
    if (e.isMap()) return e.has(key) && bool(e.at(cstr(key)).deref());
    if (e.isObject()) return bool(e.call(cvar::cfunc("get", cstr(key), false)));
    throw CError("invalid operation: get");
}

cstr textOf(const cvar& value) {
    const cvar& v = value.deref();
    if (v.isString()) return static_cast<const cstr&>(v);
    if (v.isSymbol() || v.isFunction()) return v.asText();
    throw CError("expected text: " + v.toString());
}

// Joins the field names in camel case: "user" and "created" give "userCreated". Only a leading a
// to z is raised; other first characters stay as they are. The list must hold at least one name,
// which the constructor checks before calling.
cstr compositeName(const cvar& list) {
    cstr name = textOf(list[0]);
    for (uint64_t i = 1; i < list.size(); ++i) {
        cstr part = textOf(list[i]);
        if (!part.empty() && part[0] >= 'a' && part[0] <= 'z') part[0] = char(part[0] - 'a' + 'A');
        name += part;
    }
    return name;
}

} // namespace

template <class K> void CVarTable<K>::createIndex_(Index& index) {
    // The pointer passed as typed serves only to carry the handle type chosen by kind and
    // composite. index.index does not keep that type, so every later use has to choose it again
    // from the same two values.
    detail::forEitherForm<K>(index.kind, index.composite, [&](auto* typed) {
        using Handle = std::remove_pointer_t<decltype(typed)>;
        auto handle = std::make_unique<Handle>();
        // The file and registry go by the index number; hashed hits are confirmed at the value's position.
        handle->init(this->table(), static_cast<unsigned long>(index.number), index.flags & Unique,
                     static_cast<unsigned long>(index.position));
        // Released only after init has returned: if init throws, the unique_ptr still frees the
        // handle. From here on freeIndexes_ has to delete it.
        index.index = handle.release();
    });
}

template <class K> void CVarTable<K>::freeIndexes_() noexcept {
    for (Index& index : indices_) {
        if (!index.index) continue;
        detail::forEitherForm<K>(index.kind, index.composite,
                                 [&](auto* typed) { delete static_cast<decltype(typed)>(index.index); });
        // Reset so that another pass over the indexes skips this one instead of deleting it twice.
        index.index = nullptr;
    }
}

template <class K> CVarTable<K>::~CVarTable() {
    freeIndexes_();
}

// The kind is the position of the type's code in kVarTableKindCodes. It later selects the handle
// type in forEitherForm, so the order of that table matters.
template <class K> uint32_t CVarTable<K>::kindOf(const cstr& type) {
    for (uint32_t k = 0; k < std::size(detail::kVarTableKindCodes); ++k)
        if (type == detail::kVarTableKindCodes[k]) return k;
    throw CError("invalid type: " + type);
}

template <class K>
CVarTable<K>* CVarTable<K>::open(CDatabase& database, const cvar& schema, const cstr& name) {
    CTable_<K>* table = database.getTable_<K>(name);
    return new CVarTable(table, schema.deref().at(name));
}

template <class K>
CVarTable<K>* CVarTable<K>::create(CDatabase& database, const cvar& schema, const cstr& name) {
    CTable_<K>* table = database.createTable_<K>(name);
    return new CVarTable(table, schema.deref().at(name));
}

// Reads the fields first, because the indexes look up their kind and position by field name.
// Single-field indexes are then created before composite ones, whatever their order in the schema.
template <class K> CVarTable<K>::CVarTable(CTable_<K>* table, const cvar& entry) : CTableData_<K>(table) {
    const cvar& e = entry.deref();
    const cvar& fields = e.at(cstr("fields")).deref();
    if (!fields.isVector()) throw CError("invalid table fields");
    for (uint64_t i = 0; i < fields.size(); ++i) {
        const cvar& f = fields[i].deref();
        Field field;
        const cvar& name = f.at(cstr("#")).deref();
        if (!name.isString()) throw CError("field name is not a string");
        field.name = static_cast<const cstr&>(name);
        // Element 0 of a row holds the row id, so the first field is at position 1.
        field.position = i + 1;
        if (flagOf(f, "unique")) field.flags |= Unique;
        if (flagOf(f, "optional")) field.flags |= Optional;
        if (flagOf(f, "hash")) field.flags |= Hash;
        field.kind = kindOf(textOf(f.at(cstr("type"))));
        fields_.push_back(std::move(field));
    }
    const cvar& indices = e.at(cstr("indices")).deref();
    if (!indices.isVector()) throw CError("invalid table indices");
    // Handles made so far are freed when a later step fails.
    struct Guard {
        CVarTable& table;
        bool done = false;
        // A constructor that throws does not run the class's own destructor, so ~CVarTable would
        // not free these handles.
        ~Guard() {
            if (!done) table.freeIndexes_();
        }
    } guard{*this};
    // The descriptor goes into indices_ before its handle is made, so the guard can reach every
    // handle that exists. The number equals the place in indices_, which index_ relies on. If a
    // name occurs twice, the later index takes it over in indexNumbers_.
    const auto add = [&](Index&& index) {
        index.number = indices_.size();
        indices_.push_back(std::move(index));
        createIndex_(indices_.back());
        indexNumbers_[indices_.back().name] = indices_.back().number;
    };
    // Numbers follow creation order: the schema list a, [a, b], c gives a number 0, c number 1 and
    // the composite aB number 2. As the number selects the index's file, changing the order of
    // these two passes would pair indexes with other files.
    for (uint64_t i = 0; i < indices.size(); ++i) {
        const cvar& element = indices[i].deref();
        if (element.isVector()) continue;
        Index index;
        index.name = textOf(element);
        const Field& field = findField_(index.name);
        index.kind = field.kind;
        index.position = field.position;
        index.flags = field.flags;
        add(std::move(index));
    }
    for (uint64_t i = 0; i < indices.size(); ++i) {
        const cvar& element = indices[i].deref();
        if (!element.isVector()) continue;
        if (element.size() == 0) throw CError("composite index names no field");
        Index index;
        index.name = compositeName(element);
        // The first field supplies the kind and the value part of the key; the remaining ones only
        // form the group. The fields' flags are not carried over to a composite index.
        const Field& first = findField_(textOf(element[0]));
        index.kind = first.kind;
        index.position = first.position;
        for (uint64_t j = 1; j < element.size(); ++j)
            index.positions.push_back(findField_(textOf(element[j])).position);
        index.composite = true;
        add(std::move(index));
    }
    guard.done = true;
}

template <class K> const typename CVarTable<K>::Field& CVarTable<K>::findField_(const cstr& name) const {
    for (const Field& f : fields_)
        if (f.name == name) return f;
    throw CError("invalid field: " + name);
}

template <class K> const typename CVarTable<K>::Index& CVarTable<K>::index_(const cstr& name) const {
    const auto found = indexNumbers_.find(name);
    if (found == indexNumbers_.end()) throw CError("invalid index: " + name);
    return indices_[found->second];
}

// The place of each value seeds its hash, so (1, 2) and (2, 1) give different keys, and two equal
// values do not cancel out under XOR. It has to compute the same key as groupKey below, which
// insertIndexes_ uses when storing. No values give 0.
template <class K> cuint128 CVarTable<K>::groupKey_(const cvar* const* values, size_t count) {
    cuint128 key = 0;
    for (size_t i = 0; i < count; ++i)
        key ^= cvar::hash128(*values[i], i);
    return key;
}

// Computes all keys at once but puts off the inserts, so a row that cannot be turned into a key
// throws before any index has changed. The returned functions refer to this table and its handles
// and must run while both exist. They read rowId() when they run, not when they are made.
template <class K> std::vector<std::function<void()>> CVarTable<K>::prepareIndexEntries_(const Row& row) {
    std::vector<std::function<void()>> entries;
    entries.reserve(indices_.size());
    const auto prepare = [&](auto& handle, const Index& index) {
        using Handle = std::remove_reference_t<decltype(handle)>;
        entries.push_back([this, &handle, key = indexKey_<Handle>(index, row)] {
            // The key is already computed here, so it goes in through insert_; insert on such a
            // handle is given the plain value, as in insertIndexes_.
            if constexpr (Handle::kHashed && !Handle::kComposite)
                handle.insert_(this->rowId(), key);
            else
                handle.insert(this->rowId(), key);
        });
    };
    for (const Index& index : indices_)
        if (index.composite)
            withIndex_<true>(index, [&](auto& handle) { prepare(handle, index); });
        else
            withIndex_<false>(index, [&](auto& handle) { prepare(handle, index); });
    return entries;
}

template <class K> void CVarTable<K>::rowQuery_(const std::function<bool(Row&)>& callback) {
    rowQuery_(callback, CFields::allFields());
}

template <class K>
void CVarTable<K>::rowQuery_(const std::function<bool(Row&)>& callback, const CFields& selection) {
    // The row id replaces whatever element 0 held, and an empty row first gets a slot for it.
    this->traverseForward_(selection, [&](K rowId, Row& row) {
        if (row.empty()) row.push_back(cvar());
        row[0] = cvar(uint64_t(rowId));
        return callback(row);
    });
}

namespace {

// The group key of a composite entry: the hashes of the group fields, each with its place as seed.
cuint128 groupKey(const CVector<cvar>& row, const std::vector<uint64_t>& positions) {
    cuint128 key = 0;
    for (size_t i = 0; i < positions.size(); ++i)
        key ^= cvar::hash128(row[positions[i]], uint64_t(i));
    return key;
}

// Extracts the value type V from a handle type. The primary template has no definition, so any
// other handle type fails to compile.
template <class Handle> struct HandleValue;
template <class K, class V> struct HandleValue<CTableIndex_<K, V>> { using Type = V; };

} // namespace

template <class K> void CVarTable<K>::insertIndexes_(const Row& row) {
    // Index entries name a pending row by its number, counted from 0: with two rows waiting, the
    // new one is 2. This therefore has to run before insert_ adds the row.
    const K pending = K(this->rows_.size());
    for (const Index& index : indices_) {
        if (index.position >= row.size()) throw CError("invalid row for index: " + index.name);
        const cvar& value = row[index.position];
        if (index.composite) {
            withIndex_<true>(index, [&](auto& handle) {
                using Handle = std::remove_reference_t<decltype(handle)>;
                using Stored = typename Handle::Stored;
                using Part = typename detail::CompositeOf<typename HandleValue<Handle>::Type>::Value;
                // The key pairs the hash of the group fields with the value of the first field. A
                // value of type cvar is stored as its hash, others as the converted number or
                // type.
                Stored key{};
                key.group = groupKey(row, index.positions);
                if constexpr (std::is_same_v<Part, cvar>)
                    key.value = detail::compositeValueHash(value);
                else
                    key.value = static_cast<Part>(value);
                handle.insert(pending, key);
            });
        } else {
            withIndex_<false>(index, [&](auto& handle) {
                using Handle = std::remove_reference_t<decltype(handle)>;
                // Hashed handles get the value as it is; the others need it converted to their
                // stored type first.
                if constexpr (Handle::kHashed)
                    handle.insert(pending, value);
                else
                    handle.insert(pending, static_cast<typename Handle::Stored>(value));
            });
        }
    }
}

template <class K> void CVarTable<K>::insertRow_(const Row& row) {
    insertIndexes_(row);
    this->insert_(row);
}

template <class K> void CVarTable<K>::updateRow_(const Row& row) {
    // The conditional yields a cvar by value, and binding it to the reference keeps that temporary
    // alive to the end of the function.
    const cvar& id = row.empty() ? cvar() : row[0].deref();
    // i_ is read only under the Integer tag. Anything else becomes 0, which is never a valid id
    // since row ids start at 1.
    const uint64_t rowId = id.tag() == cvar::Integer ? uint64_t(id.i_) : 0;
    if (rowId == 0) throw CError("invalid update row");
    insertIndexes_(row);
    // Records which pending row replaces the old one: updating row 7 with two rows waiting pairs 7
    // with 2. It must come before insert_, so that the number matches the one insertIndexes_ just
    // used.
    this->update_(K(rowId), K(this->rows_.size()));
    this->insert_(row);
}

// Index entries and pending rows are dropped together, because the entries refer to the rows by
// number and would otherwise point at later rows.
template <class K> void CVarTable<K>::clearChanges_() noexcept {
    for (const Index& index : indices_) {
        if (!index.index) continue;
        detail::forEitherForm<K>(index.kind, index.composite,
                                 [&](auto* typed) { static_cast<decltype(typed)>(index.index)->clear(); });
    }
    this->clear_();
}

template <class K> void CVarTable<K>::prepareIndexes_() {
    try {
        for (const Index& index : indices_) {
            if (!index.index) continue;
            detail::forEitherForm<K>(index.kind, index.composite, [&](auto* typed) {
                static_cast<decltype(typed)>(index.index)->prepare();
            });
        }
    } catch (...) {
        // A failed preparation discards the whole change set, not just the index that failed.
        clearChanges_();
        throw;
    }
}

// Expects prepareIndexes_ to have run and the write lock to be held. The pending changes are
// cleared on success and on failure alike, by the destructor of Clear.
template <class K> void CVarTable<K>::commitLocked_() {
    struct Clear {
        CVarTable& table;
        ~Clear() { table.clearChanges_(); }
    } clear{*this};
    // Reserves the row ids: pending row n gets id first + n, so with first 101 pending row 2
    // becomes 103.
    const K first = this->getCommitRowId_();
    try {
        for (const Index& index : indices_) {
            if (!index.index) continue;
            detail::forEitherForm<K>(index.kind, index.composite, [&](auto* typed) {
                static_cast<decltype(typed)>(index.index)->commit(this->updateMap(), first);
            });
        }
    } catch (...) {
        // Indexes are committed before the rows, so a failure here withdraws the reserved ids
        // before any row has been passed to commit_.
        this->rollback_(first);
        throw;
    }
    this->commit_(first);
}

template <class K> void CVarTable<K>::commit() {
    // Done before the lock is taken, which keeps this work out of the time other users are shut
    // out.
    prepareIndexes_();
    this->writeLock_();
    // Releases the lock even if the commit throws. The changes are cleared inside commitLocked_,
    // so that still happens under the lock.
    struct Unlock {
        CVarTable& table;
        ~Unlock() { table.writeUnlock_(); }
    } unlock{*this};
    commitLocked_();
}

// Goes straight to the table instead of through traverseForward_ and takes no lock here, so the
// caller must already hold the table lock. Rows are shaped as in rowQuery_, with the id in element
// 0.
template <class K> void CVarTable<K>::lockedRowQuery_(const std::function<bool(Row&)>& callback) {
    this->table()->traverseForward(CFields::allFields(), [&](K rowId, Row& row) {
        if (row.empty()) row.push_back(cvar());
        row[0] = cvar(uint64_t(rowId));
        return callback(row);
    });
}

// The member definitions are in this source file, so other code links against these two
// instantiations, the only widths CTable_ accepts.
template class CVarTable<unsigned int>;
template class CVarTable<unsigned long long>;

} // namespace vx
