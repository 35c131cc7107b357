// A stored table of the table store seen through its schema entry: named, typed fields and the index
// list, over the table's change set. Short-lived: a statement opens it, reads or writes and deletes it.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <type_traits>
#include <vector>

#include "vx/CDatabase.h"
#include "vx/CTableIndex_.h"
#include "vx/CTable_.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

namespace detail {

#define VX_VAR_KIND_NONE_(...)
#define VX_VAR_KIND_NAME_(X, name, ...) name,
#define VX_VAR_KIND_NAMES_(X, first, firstCode, second, secondCode) first, second,
#define VX_VAR_KIND_CODE_(X, name, code, ...) code,
#define VX_VAR_KIND_CODES_(X, first, firstCode, second, secondCode) firstCode, secondCode,

// The field kinds of schema-driven tables, numbered from the list of value kinds: the numeric kinds, then
// the hashed ones.
enum VarTableKind : uint32_t {
    VX_INDEX_VALUE_KINDS(VX_VAR_KIND_NONE_, VX_VAR_KIND_NAME_, VX_VAR_KIND_NAME_, ~)
        VX_INDEX_VALUE_KINDS(VX_VAR_KIND_NAMES_, VX_VAR_KIND_NONE_, VX_VAR_KIND_NONE_, ~)
};

// The storage type code of each kind, by kind number.
inline constexpr const char* kVarTableKindCodes[] = {
    VX_INDEX_VALUE_KINDS(VX_VAR_KIND_NONE_, VX_VAR_KIND_CODE_, VX_VAR_KIND_CODE_, ~)
        VX_INDEX_VALUE_KINDS(VX_VAR_KIND_CODES_, VX_VAR_KIND_NONE_, VX_VAR_KIND_NONE_, ~)};

#undef VX_VAR_KIND_CODES_
#undef VX_VAR_KIND_CODE_
#undef VX_VAR_KIND_NAMES_
#undef VX_VAR_KIND_NAME_

// Calls op with a null pointer of the handle type over the index value type V in its single or composite
// form.
template <class K, class V, bool Composite, class Op> bool dispatchKind(Op&& op) {
    using Value = std::conditional_t<Composite, CMultiIndexValue_<V>, V>;
    op(static_cast<CTableIndex_<K, Value>*>(nullptr));
    return true;
}

// The same for the index value type of a kind: the numeric kinds by their type, texts and any value by
// the hashed `vx::cvar` handle; false for a kind without one.
template <class K, bool Composite, class Op> bool forKind(uint32_t kind, Op&& op) {
#define VX_VAR_KIND_CASE_(X, name, code, type)                                                               \
    case name:                                                                                               \
        return dispatchKind<K, type, Composite>(op);
#define VX_VAR_KIND_HASHED_CASE_(X, first, firstCode, second, secondCode)                                    \
    case first:                                                                                              \
    case second: return dispatchKind<K, cvar, Composite>(op);
    switch (kind) {
        VX_INDEX_VALUE_KINDS(VX_VAR_KIND_HASHED_CASE_, VX_VAR_KIND_CASE_, VX_VAR_KIND_CASE_, ~)
    default: return false;
    }
#undef VX_VAR_KIND_HASHED_CASE_
#undef VX_VAR_KIND_CASE_
}

#undef VX_VAR_KIND_NONE_

template <class K, class Op> bool forEitherForm(uint32_t kind, bool composite, Op&& op) {
    return composite ? forKind<K, true>(kind, op) : forKind<K, false>(kind, op);
}

} // namespace detail

template <class K> class CVarTable : public CTableData_<K> {
public:
    using Row = CVector<cvar>;
    using enum detail::VarTableKind;
    enum Flag : uint64_t { Unique = 1, Optional = 2, Hash = 4 };

    struct Field {
        cstr name;
        uint32_t kind = Var;
        // The element of a row vector that holds the field; element 0 is the row id.
        uint64_t position = 0;
        uint64_t flags = 0;
    };
    // One entry of the schema's index list, checked against the fields.
    struct Index {
        cstr name;
        uint32_t kind = Var;
        uint64_t position = 0;
        std::vector<uint64_t> positions;
        // The CTableIndex_ handle of the value type that `kind` and `composite` select, owned.
        void* index = nullptr;
        bool composite = false;
        uint64_t flags = 0;
        uint64_t number = 0;
    };

    // Over the existing stored table `name`, described by schema[name]. The caller deletes it.
    static CVarTable* open(CDatabase& database, const cvar& schema, const cstr& name);
    // The same over a stored table created first.
    static CVarTable* create(CDatabase& database, const cvar& schema, const cstr& name);

    CVarTable(CTable_<K>* table, const cvar& entry);
    CVarTable(const CVarTable&) = delete;
    CVarTable& operator=(const CVarTable&) = delete;
    // Frees the index handles; pending rows are dropped.
    ~CVarTable();

    // Every committed row in ascending row-id order, the row id in element 0, until the callback
    // returns false.
    void rowQuery_(const std::function<bool(Row&)>& callback);
    // The same reading only the selected elements (element 0 is the row id); the others stay null.
    void rowQuery_(const std::function<bool(Row&)>& callback, const CFields& selection);
    // Stores the pending rows and their index entries.
    void commit();
    // The steps of `commit` for a caller that checks the stored rows under the write lock before
    // committing: sort the index entries (a NaN in a float index fails, dropping the change set), then,
    // with the write lock held, reserve the row ids and make rows and index entries visible together.
    // Either way the change set is gone afterwards.
    void prepareIndexes_();
    void commitLocked_();
    // Every committed row as rowQuery_ gives it, for a caller that holds the table's write lock.
    void lockedRowQuery_(const std::function<bool(Row&)>& callback);
    // Stages a new row (element 0 ignored) with its index entries.
    void insertRow_(const Row& row);
    // Stages the replacement of the stored row whose id element 0 holds; "invalid update row" for 0.
    void updateRow_(const Row& row);
    // Stages the index entries of a row that is about to become the next pending row, in descriptor
    // order.
    void insertIndexes_(const Row& row);
    // Drops the pending index entries and the pending rows.
    void clearChanges_() noexcept;
    // Runs `op` on the descriptor's index handle, typed by its kind; fails with "index kind mismatch"
    // when the descriptor is not of the expected form.
    template <bool Composite, class Op> void withIndex_(const Index& index, Op&& op);
    const Field& findField_(const cstr& name) const;
    // The index of that name; "invalid index: " + name when the table has none.
    const Index& index_(const cstr& name) const;

    // The key that `row` gives in an index handle: its value at the index's field converted to the
    // handle's value type (the hashed kinds: the value's hash), after the group key of a composite one.
    template <class Handle> static typename Handle::Stored indexKey_(const Index& index, const Row& row);
    // The 128-bit group key of a composite index: the XOR over the group values i of hash128(value, i).
    static cuint128 groupKey_(const cvar* const* values, size_t count);
    // The pending entries of `row` (about to be appended to the pending rows) for every index, keys
    // computed first: running the result adds them all, so a value that no index takes leaves every
    // index as it was.
    std::vector<std::function<void()>> prepareIndexEntries_(const Row& row);

    const std::vector<Field>& fields() const noexcept { return fields_; }
    const std::vector<Index>& indices() const noexcept { return indices_; }

    static uint32_t kindOf(const cstr& type);

private:
    void createIndex_(Index& index);
    void freeIndexes_() noexcept;

    std::vector<Field> fields_;
    std::vector<Index> indices_;
    std::map<cstr, uint64_t> indexNumbers_;
};

template <class K>
template <bool Composite, class Op>
void CVarTable<K>::withIndex_(const Index& index, Op&& op) {
    if (index.composite != Composite) throw CError("index kind mismatch");
    if (!index.index) return;
    detail::forKind<K, Composite>(index.kind,
                                  [&](auto* typed) { op(*static_cast<decltype(typed)>(index.index)); });
}

template <class K>
template <class Handle>
typename Handle::Stored CVarTable<K>::indexKey_(const Index& index, const Row& row) {
    using Stored = typename Handle::Stored;
    const cvar& value = row[index.position];
    if constexpr (Handle::kComposite) {
        const cvar* groupValues[8];
        CVector<const cvar*> many;
        const cvar* const* values = groupValues;
        if (index.positions.size() > std::size(groupValues)) {
            for (uint64_t position : index.positions)
                many.push_back(&row[position]);
            values = many.data();
        } else {
            for (size_t i = 0; i < index.positions.size(); ++i)
                groupValues[i] = &row[index.positions[i]];
        }
        Stored key{};
        if constexpr (Handle::kHashed)
            key.value = detail::compositeValueHash(value);
        else
            key.value = static_cast<decltype(key.value)>(value);
        key.group = groupKey_(values, index.positions.size());
        return key;
    } else if constexpr (Handle::kHashed) {
        return detail::hashedIndexKey(value);
    } else {
        return static_cast<Stored>(value);
    }
}

extern template class CVarTable<unsigned int>;
extern template class CVarTable<unsigned long long>;

} // namespace vx
