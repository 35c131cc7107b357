// The table objects: row maps, the change set of the object's own schema-driven table, walks in row-id
// and index order, and range queries and lookups through single and composite indexes.
#include "objects/Table_drv.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "objects/Callables.h"
#include "objects/MethodTable.h"
#include "store/IndexHash.h"

namespace vx::rk {

namespace {

// The row id an argument names: unsigned 64-bit, cut to the table's width.
template <class T> T rowIdOf(const cvar& value) {
    // With a 32-bit T the high half is dropped: 4294967297 names row 1.
    return T(static_cast<unsigned long>(value));
}

// A map's entry, or the standard out-of-range error of a missing key.
const cvar& entryOf(const cvar::map_t& map, const cstr& key) {
    const auto found = map.find(key);
    if (found == map.end()) throw std::out_of_range("unordered_map::at: key not found");
    return found->second;
}

// The logical negation that stops a visit when it is true.
cvar negation(const cvar& value) {
    // References are followed first, so the switch sees the value itself. Integer 0 negates to
    // true and 5 to false; a map is judged by its "#" entry, and an object by the answer of its
    // own "Not" method. A tag without a case here throws.
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::Null: return cvar(true);
    case cvar::Bool: return cvar(!v.b_);
    case cvar::Integer: return cvar(v.i_ == 0);
    case cvar::Pointer: return cvar(v.p_ == nullptr);
    case cvar::Buffer: return cvar(false);
    case cvar::Map: return negation(v.at(cstr("#")));
    case cvar::Object: {
        const cvar held(v);
        return held.obj_->call(cvar::cfunc("Not"));
    }
    default: throw CError("invalid operand");
    }
}

// What the walks and queries select of every row.
const CFields& allFields() {
    // Built on first use and shared by the table objects of both row-id widths, so the store can
    // be handed a reference that stays valid between calls.
    static const CFields selection = CFields::allFields();
    return selection;
}

// The value a bound or key converts to in a handle's paged index (not the hashed kinds).
template <class Handle> auto searchValue(const cvar& value) {
    // A composite handle stores the value next to its group, so the target type is that of the
    // stored struct's value member. A plain handle stores the value alone, and its Stored type is
    // the target itself.
    if constexpr (Handle::kComposite)
        return static_cast<decltype(std::declval<typename Handle::Stored>().value)>(value);
    else
        return static_cast<typename Handle::Stored>(value);
}

// The store's walks deliver the row id apart; the row functions find it in element 0.
template <class T> std::function<bool(T, CVector<cvar>&)> withRowId(std::function<bool(CVector<cvar>&)> f) {
    return [f = std::move(f)](T id, CVector<cvar>& row) {
        // An empty row gets a slot first, because the next line writes element 0 unconditionally.
        // The id goes out as 64 bits for both table widths.
        if (row.empty()) row.push_back(cvar());
        row[0] = cvar(uint64_t(id));
        return f(row);
    };
}

// The group values of a call: `count` arguments from `first` on, at most three.
struct GroupValues {
    // The pointers refer to elements of the caller's argument vector and are valid only while that
    // vector lives unchanged.
    const cvar* values[3] = {nullptr, nullptr, nullptr};
    size_t count = 0;
    // There is no check of n against the array size. The method table keeps it in range: the
    // longest calls are get with 5, forward and backward with 5 and query with 7 arguments, and
    // each leaves exactly 3 group values. Registering a longer form needs a larger array.
    GroupValues(const cvar::vector_t& args, size_t first, size_t n) : count(n) {
        for (size_t i = 0; i < n; ++i)
            values[i] = &args[first + i];
    }
};

} // namespace

template <class T> struct Table__drv<T>::Methods {
    using Self = Table__drv<T>;
    static const MethodTable<Self>& table() {
        // One body serves several argument counts where it works out the number of group values
        // from args.size(). Counts not listed here never reach a body, so the bodies index their
        // arguments without checking.
        static const MethodTable<Self> methods{
            {"get", 1, &Self::getById},           {"get", 2, &Self::getByIndex},
            {"get", 3, &Self::getInGroup},        {"get", 4, &Self::getInGroup},
            {"get", 5, &Self::getInGroup},        {"insert", 1, &Self::insert},
            {"erase", 1, &Self::erase},           {"update", 1, &Self::update},
            {"commit", 0, &Self::commit},         {"visit", 2, &Self::visit},
            {"forward", 1, &Self::forwardCall},   {"forward", 2, &Self::forwardCall},
            {"forward", 3, &Self::forwardCall},   {"forward", 4, &Self::forwardCall},
            {"forward", 5, &Self::forwardCall},   {"backward", 1, &Self::backwardCall},
            {"backward", 2, &Self::backwardCall}, {"backward", 3, &Self::backwardCall},
            {"backward", 4, &Self::backwardCall}, {"backward", 5, &Self::backwardCall},
            {"query", 4, &Self::queryCall},       {"query", 5, &Self::queryCall},
            {"query", 6, &Self::queryCall},       {"query", 7, &Self::queryCall},
        };
        return methods;
    }
};

// The field list pointer leads into schema_, which is why schema_ is declared before fields_ and
// must not be replaced later. The table is declared after the database, so it is destroyed while
// this object still holds its share of the database.
template <class T>
Table__drv<T>::Table__drv(std::shared_ptr<CDatabase> db, std::unique_ptr<CVarTable<T>> table, cvar schema)
    : db_(std::move(db)), table_(std::move(table)), schema_(std::move(schema)),
      fields_(&static_cast<const CVector<cvar>&>(schema_.at(cstr("fields")))) {}

template <class T> Table__drv<T>::~Table__drv() = default;

template <class T> cvar Table__drv<T>::call(const cvar::cfunc& node) {
    return Methods::table().call(*this, node);
}

template <class T> bool Table__drv<T>::has(const cvar::cfunc& node) {
    return Methods::table().find(node) != nullptr;
}

// ---- rows ----

template <class T> cvar Table__drv<T>::rowMap(Row& row) const {
    cvar::map_t map;
    // Element 0 must exist and hold the row id; the callers see to that. Values are moved out, so
    // the row is spent afterwards.
    map.insert_or_assign(cstr("id_"), std::move(row[0]));
    for (size_t i = 0; i < fields_->size(); ++i) {
        const cstr& name = (*fields_)[i].at(cstr("#"));
        // Field i sits in element i + 1. A stored row shorter than the schema gives null for the
        // fields it lacks: with fields a and b, the row {7, x} becomes id_ 7, a x, b null.
        map.insert_or_assign(name, i + 1 < row.size() ? std::move(row[i + 1]) : cvar());
    }
    return cvar(std::move(map));
}

// The inverse of rowMap: with fields a and b, the map id_ 7, a 1, b 2 becomes {7, 1, 2}. A missing
// field throws out of entryOf, and entries that name no field are ignored. Insert and update call
// this first, so an incomplete map fails before the table is touched.
template <class T> typename Table__drv<T>::Row Table__drv<T>::rowOf(const cvar::map_t& map, cvar id) const {
    Row row;
    row.reserve(fields_->size() + 1);
    row.push_back(std::move(id));
    for (const cvar& field : *fields_)
        row.push_back(entryOf(map, field.at(cstr("#"))));
    return row;
}

template <class T> cvar Table__drv<T>::rowById(T id) {
    Row row;
    if (!table_->get_(allFields(), id, row)) return cvar::none();
    if (row.empty()) row.push_back(cvar());
    // The id is written over whatever the store left in element 0, since rowMap reports that
    // element as "id_".
    row[0] = cvar(uint64_t(id));
    return rowMap(row);
}

template <class T>
std::function<bool(typename Table__drv<T>::Row&)> Table__drv<T>::rowFunction(const cvar& callback) {
    // The callback is captured by reference and the table by pointer, so the function may be used
    // only during the call that made it. An answer of none goes on; otherwise the answer is taken
    // as a bool, and false ends the walk.
    return [this, &callback](Row& row) {
        const cvar result = callWithOne(callback, rowMap(row));
        if (result.isNone()) return true;
        return bool(result);
    };
}

// ---- row operations ----

template <class T> cvar Table__drv<T>::getById(const cvar::vector_t& args) {
    return rowById(rowIdOf<T>(args[0]));
}

template <class T> cvar Table__drv<T>::insert(const cvar::vector_t& args) {
    const cvar::map_t& map = args[0];
    // The 0 stands in for the id of a new row; an "id_" entry in the map is ignored. The row is
    // moved away only in the last step, after the index entries have been prepared from it.
    Row row = rowOf(map, cvar(0));
    // Every key is computed before any index takes an entry: a value no index takes records nothing.
    for (const auto& addEntry : table_->prepareIndexEntries_(row))
        addEntry();
    table_->insert_(std::move(row));
    return cvar::none();
}

// Accepts either the bare id or a row map, of which only "id_" is read, so a map obtained from get
// can be passed back whole.
template <class T> cvar Table__drv<T>::erase(const cvar::vector_t& args) {
    const cvar& argument = args[0];
    T id;
    if (argument.isInteger()) {
        id = rowIdOf<T>(argument);
    } else {
        const cvar::map_t& map = argument;
        const cvar& given = entryOf(map, cstr("id_"));
        // The conversion is chosen at compile time to match the width of the table's row id.
        if constexpr (sizeof(T) == 4)
            id = static_cast<unsigned int>(given);
        else
            id = static_cast<unsigned long>(given);
    }
    table_->erase_(id);
    return cvar::none();
}

template <class T> cvar Table__drv<T>::update(const cvar::vector_t& args) {
    const cvar::map_t& map = args[0];
    // An update replaces the whole row: every schema field must be in the map, not just the
    // changed ones.
    Row row = rowOf(map, entryOf(map, cstr("id_")));
    const T id = rowIdOf<T>(row[0]);
    // 0 is what insert puts in place of an id, so it cannot name an existing row.
    if (id == 0) throw CError("invalid update row");
    // Prepared before update_ so that a value an index refuses throws while no replacement has
    // been recorded yet.
    auto entries = table_->prepareIndexEntries_(row);
    // The replacement names the position the row takes among the pending rows.
    table_->update_(id, T(table_->rowId()));
    for (const auto& addEntry : entries)
        addEntry();
    table_->insert_(std::move(row));
    return cvar::none();
}

template <class T> cvar Table__drv<T>::commit(const cvar::vector_t&) {
    table_->commit();
    return cvar::none();
}

// Calls the callback for each listed id in the container's iteration order. An id without a row is
// not skipped: the callback receives none for it.
template <class T> cvar Table__drv<T>::visit(const cvar::vector_t& args) {
    const cvar& ids = args[0].deref();
    const cvar& callback = args[1];
    // Returns true when the callback's answer stops the visit.
    const auto visitOne = [&](const cvar& element) {
        const cvar result = callWithOne(callback, rowById(rowIdOf<T>(element)));
        // None goes on, as in the walks, but other answers pass through negation rather than a
        // plain bool conversion. An answer of 5 negates to false and the visit continues; 0
        // negates to true and stops it.
        if (result.isNone()) return false;
        return bool(negation(result));
    };
    if (ids.isSet()) {
        for (const cvar& element : ids.asSet())
            if (visitOne(element)) break;
    } else if (ids.isVector()) {
        for (const cvar& element : ids.asVector())
            if (visitOne(element)) break;
    } else {
        throw CError("expected row set or vector");
    }
    return cvar::none();
}

// ---- walks ----

template <class T> void Table__drv<T>::walkAll(bool ascending, const cvar& callback) {
    // rowQuery_ receives the bare row function, so its rows must arrive with the id already in
    // element 0. The backward walk delivers the id as a separate argument and needs the wrapper.
    if (ascending)
        table_->rowQuery_(rowFunction(callback));
    else
        table_->traverseBackward_(allFields(), withRowId<T>(rowFunction(callback)));
}

template <class T> void Table__drv<T>::walkIndex(bool ascending, const cstr& index, const cvar& callback) {
    const auto& entry = table_->index_(index);
    const auto walk = withRowId<T>(rowFunction(callback));
    // The generic lambda is compiled for each handle type that withIndex_ can pass; the false
    // argument selects the plain, non-composite kinds.
    table_->template withIndex_<false>(entry, [&](auto& handle) {
        if (ascending)
            handle.traverseForward(allFields(), walk);
        else
            handle.traverseBackward(allFields(), walk);
    });
}

template <class T>
const typename CVarTable<T>::Index& Table__drv<T>::groupIndex(const cstr& index, const cvar* const* groups,
                                                              size_t count, cuint128& group) const {
    // Returns the index entry and writes the key made from the group values to `group`. The count
    // is checked before the key is computed: one value for an index with two positions throws
    // "size mismatch". The composite check comes last, so `group` may already be written when it
    // throws.
    const auto& entry = table_->index_(index);
    if (entry.positions.size() != count) throw CError("size mismatch");
    group = CVarTable<T>::groupKey_(groups, count);
    if (!entry.composite) throw CError("index kind mismatch");
    return entry;
}

template <class T>
void Table__drv<T>::walkGroup(bool ascending, const cstr& index, const cvar* const* groups, size_t count,
                              const cvar& callback) {
    cuint128 group = 0;
    const auto& entry = groupIndex(index, groups, count, group);
    const auto walk = withRowId<T>(rowFunction(callback));
    // The true argument selects the composite handle kinds, whose traversals take the group key as
    // an extra argument.
    table_->template withIndex_<true>(entry, [&](auto& handle) {
        if (ascending)
            handle.traverseForward(allFields(), walk, group);
        else
            handle.traverseBackward(allFields(), walk, group);
    });
}

// The public overloads take their arguments one by one, while script calls arrive as a vector
// through forwardCall and backwardCall. Both routes end in walkAll, walkIndex or walkGroup, so a
// change to walking belongs in those three.
template <class T> void Table__drv<T>::forward(const cvar& callback) {
    walkAll(true, callback);
}
template <class T> void Table__drv<T>::forward(const cstr& index, const cvar& callback) {
    walkIndex(true, index, callback);
}
template <class T> void Table__drv<T>::forward(const cstr& index, const cvar& g1, const cvar& callback) {
    // The array holds addresses of the parameters and lives on this stack frame, which is enough
    // because the group key is computed from it before walkGroup returns.
    const cvar* groups[] = {&g1};
    walkGroup(true, index, groups, 1, callback);
}
template <class T>
void Table__drv<T>::forward(const cstr& index, const cvar& g1, const cvar& g2, const cvar& callback) {
    const cvar* groups[] = {&g1, &g2};
    walkGroup(true, index, groups, 2, callback);
}
template <class T>
void Table__drv<T>::forward(const cstr& index, const cvar& g1, const cvar& g2, const cvar& g3,
                            const cvar& callback) {
    const cvar* groups[] = {&g1, &g2, &g3};
    walkGroup(true, index, groups, 3, callback);
}
template <class T> void Table__drv<T>::backward(const cvar& callback) {
    walkAll(false, callback);
}
template <class T> void Table__drv<T>::backward(const cstr& index, const cvar& callback) {
    walkIndex(false, index, callback);
}
template <class T> void Table__drv<T>::backward(const cstr& index, const cvar& g1, const cvar& callback) {
    const cvar* groups[] = {&g1};
    walkGroup(false, index, groups, 1, callback);
}
template <class T>
void Table__drv<T>::backward(const cstr& index, const cvar& g1, const cvar& g2, const cvar& callback) {
    const cvar* groups[] = {&g1, &g2};
    walkGroup(false, index, groups, 2, callback);
}
template <class T>
void Table__drv<T>::backward(const cstr& index, const cvar& g1, const cvar& g2, const cvar& g3,
                             const cvar& callback) {
    const cvar* groups[] = {&g1, &g2, &g3};
    walkGroup(false, index, groups, 3, callback);
}

// The walk methods: the callback is the last argument, the group values stand between it and the name.
template <class T> cvar Table__drv<T>::forwardCall(const cvar::vector_t& args) {
    const cvar& callback = args.back();
    if (args.size() == 1)
        walkAll(true, callback);
    else if (args.size() == 2)
        walkIndex(true, args[0], callback);
    else {
        // The name and the callback are not group values, hence size - 2 from position 1: for
        // (name, 3, 4, callback) the size is 4 and the groups are the 2 values at positions 1 and
        // 2.
        const GroupValues groups(args, 1, args.size() - 2);
        walkGroup(true, args[0], groups.values, groups.count, callback);
    }
    return cvar::none();
}

template <class T> cvar Table__drv<T>::backwardCall(const cvar::vector_t& args) {
    const cvar& callback = args.back();
    if (args.size() == 1)
        walkAll(false, callback);
    else if (args.size() == 2)
        walkIndex(false, args[0], callback);
    else {
        // Splits the arguments as forwardCall does; the two must stay in step.
        const GroupValues groups(args, 1, args.size() - 2);
        walkGroup(false, args[0], groups.values, groups.count, callback);
    }
    return cvar::none();
}

// ---- queries ----

template <class T>
void Table__drv<T>::queryIndex(const cstr& index, const cvar& from, const cvar& to, const cvar& callback) {
    const auto& entry = table_->index_(index);
    const auto walk = withRowId<T>(rowFunction(callback));
    table_->template withIndex_<false>(entry, [&](auto& handle) {
        using Handle = std::remove_reference_t<decltype(handle)>;
        if constexpr (Handle::kHashed) {
            // A hashed index is ordered by key, so both bounds are turned into keys. Bounds with
            // different values query the span between those keys without a further check of the
            // rows.
            const cuint128 low = detail::hashedIndexKey(from), high = detail::hashedIndexKey(to);
            if (!detail::sameIndexedValue(from, to)) return handle.query(allFields(), low, high, walk);
            // Equal bounds stand for one value: rows of another value with the same hash are passed over.
            const uint64_t position = entry.position;
            handle.query(allFields(), low, high, [&](T id, Row& row) {
                // Returning true passes over the row without calling the callback and keeps the
                // query going. A row too short to contain the indexed field is passed over too.
                // The test runs before walk, which writes the id into element 0.
                if (position >= row.size() || !detail::sameIndexedValue(row[position], from)) return true;
                return walk(id, row);
            });
        } else {
            // Other kinds compare stored values directly, so both bounds are converted to the
            // index's value type before the query starts.
            const auto low = searchValue<Handle>(from);
            const auto high = searchValue<Handle>(to);
            handle.query(allFields(), low, high, walk);
        }
    });
}

template <class T>
void Table__drv<T>::queryGroup(const cstr& index, const cvar& from, const cvar& to, const cvar* const* groups,
                               size_t count, const cvar& callback) {
    cuint128 group = 0;
    const auto& entry = groupIndex(index, groups, count, group);
    const auto walk = withRowId<T>(rowFunction(callback));
    table_->template withIndex_<true>(entry, [&](auto& handle) {
        using Handle = std::remove_reference_t<decltype(handle)>;
        // Hashed composite handles take the bounds as script values; the other kinds need them
        // converted first. In both calls the group key comes before the bounds.
        if constexpr (Handle::kHashed) {
            handle.query(allFields(), group, from, to, walk);
        } else {
            const auto low = searchValue<Handle>(from);
            const auto high = searchValue<Handle>(to);
            handle.query(allFields(), group, low, high, walk);
        }
    });
}

template <class T>
void Table__drv<T>::query(const cstr& index, const cvar& from, const cvar& to, const cvar& callback) {
    queryIndex(index, from, to, callback);
}
template <class T>
void Table__drv<T>::query(const cstr& index, const cvar& from, const cvar& to, const cvar& g1,
                          const cvar& callback) {
    const cvar* groups[] = {&g1};
    queryGroup(index, from, to, groups, 1, callback);
}
template <class T>
void Table__drv<T>::query(const cstr& index, const cvar& from, const cvar& to, const cvar& g1, const cvar& g2,
                          const cvar& callback) {
    const cvar* groups[] = {&g1, &g2};
    queryGroup(index, from, to, groups, 2, callback);
}
template <class T>
void Table__drv<T>::query(const cstr& index, const cvar& from, const cvar& to, const cvar& g1, const cvar& g2,
                          const cvar& g3, const cvar& callback) {
    const cvar* groups[] = {&g1, &g2, &g3};
    queryGroup(index, from, to, groups, 3, callback);
}

template <class T> cvar Table__drv<T>::queryCall(const cvar::vector_t& args) {
    const cvar& callback = args.back();
    if (args.size() == 4) {
        queryIndex(args[0], args[1], args[2], callback);
    } else {
        // Index name, two bounds and callback take 4 places, so the groups start at position 3: a
        // call with 6 arguments has 2 of them, at positions 3 and 4.
        const GroupValues groups(args, 3, args.size() - 4);
        queryGroup(args[0], args[1], args[2], groups.values, groups.count, callback);
    }
    return cvar::none();
}

// ---- lookups by index ----

template <class T> cvar Table__drv<T>::findByIndex(const cstr& index, const cvar& key) {
    const auto& entry = table_->index_(index);
    Row row;
    bool found = false;
    table_->template withIndex_<false>(entry, [&](auto& handle) {
        using Handle = std::remove_reference_t<decltype(handle)>;
        // A hashed handle takes the key as the script value itself; the other kinds search by
        // their stored type.
        if constexpr (Handle::kHashed)
            found = handle.get(allFields(), key, row);
        else
            found = handle.get(allFields(), searchValue<Handle>(key), row);
    });
    // Unlike rowById, nothing here writes the id after the lookup, so the handle's get has to
    // leave it in element 0 for rowMap. Without a match the result is none.
    return found ? rowMap(row) : cvar::none();
}

template <class T>
cvar Table__drv<T>::findInGroup(const cstr& index, const cvar& key, const cvar* const* groups, size_t count) {
    cuint128 group = 0;
    // Checks the group count and index kind before the lookup, so a wrong call throws instead of
    // returning none.
    const auto& entry = groupIndex(index, groups, count, group);
    Row row;
    bool found = false;
    table_->template withIndex_<true>(entry, [&](auto& handle) {
        using Handle = std::remove_reference_t<decltype(handle)>;
        if constexpr (Handle::kHashed)
            found = handle.get(allFields(), group, key, row);
        else
            found = handle.get(allFields(), group, searchValue<Handle>(key), row);
    });
    return found ? rowMap(row) : cvar::none();
}

template <class T> cvar Table__drv<T>::getByIndex(const cvar::vector_t& args) {
    return findByIndex(args[0], args[1]);
}

template <class T> cvar Table__drv<T>::getInGroup(const cvar::vector_t& args) {
    // The groups follow the name and the key: a call with 3 arguments has 1 group value, at
    // position 2.
    const GroupValues groups(args, 2, args.size() - 2);
    return findInGroup(args[0], args[1], groups.values, groups.count);
}

// The header declares both instantiations extern, so the member bodies are compiled only here.
// Another row-id type needs a line in both places.
template class Table__drv<unsigned int>;
template class Table__drv<unsigned long long>;

} // namespace vx::rk
