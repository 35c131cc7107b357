// The entity store: opening and creating, the id counters, the operations, queries and compaction.
#include "es/CES_.h"

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>

#include "store/StoreLimits.h"
#include "sys/cSaveAtomicDetail.h"
#include "vx/CError.h"
#include "vx/cPath.h"

namespace vx {

namespace {

// The store keeps entries, named relationships and attributes, relations and typed values in six
// database tables, and the next free ids in a small counters file beside them. An operation takes
// the process-wide lock, checks that the store is open, changes or visits rows through a table
// index, and commits. Entries have no rows of their own: an entry is only a number that relations
// and values refer to. Ids start at 1, so 0 can mean both "not found" and "counter exhausted".
// Opening must recover compactions, open the tables, read the counters and raise them, in that
// order.
constexpr unsigned long long kCompactBatch = 10000;
constexpr const char* kCountersFile = "/ces.cvar";

// Ids are stored as signed 64-bit integers. An id of 2^63 or more becomes negative, for example
// 18446744073709551615 is stored as -1, and entryOf turns it back into the same id.
cvar entryVar(unsigned long long entry) {
    return cvar(int64_t(entry));
}

unsigned long long entryOf(const cvar& element) {
    return uint64_t(static_cast<long long>(element));
}

cstr undefinedValue(unsigned int attribute, unsigned long long entry) {
    return "undefined attribute: " + std::to_string(attribute) + " on entry " + std::to_string(entry);
}

// NaN compares false with every number, so it cannot mark the end of an ordered range.
void refuseNaN(double value) {
    if (std::isnan(value)) throw CError("NaN is not a valid index value");
}

// Runs the visit and erases every row it reaches.
template <class T> std::function<bool(T&)> eraser(CTable<T>& table) {
    return [&table](T& row) {
        // Element 0 is the row's own id in the table, not an entry or attribute id. The cast to
        // RowId fits it to the id type of the table at hand.
        table.erase(typename T::RowId(static_cast<unsigned long long>(row[0])));
        // True keeps the visit going, so all matching rows are erased and not just the first.
        return true;
    };
}

// Raises the entry counter past the largest entry id in element `Position` of the table; false when the
// counter ran out, which ends the search.
template <class T, unsigned Position> bool considerLargest(CTable<T>& table, unsigned long long& counter) {
    T row;
    // An empty table has no largest id and so does not limit the counter; the search goes on.
    if (!table.template getMax<CField<unsigned long long, Position, 0>>(row)) return true;
    const unsigned long long d = entryOf(row[Position]);
    if (d < counter) return true;
    // The largest possible id is in use, so no id can follow it. The counter becomes 0, which
    // addEntry reports as exhausted.
    if (d == std::numeric_limits<unsigned long long>::max()) {
        counter = 0;
        return false;
    }
    // With a counter of 5 and a largest stored id of 9 the counter becomes 10; with a largest id
    // of 3 it would have stayed 5.
    counter = d + 1;
    return true;
}

} // namespace

// One mutex serves all stores in the process. It is recursive because public operations hold it
// while they call helpers that take it again, such as addRelationship, addNamed_ and findNamed_.
std::recursive_timed_mutex& CES_::mutex_() {
    static std::recursive_timed_mutex mutex;
    return mutex;
}

// The flag is checked after the lock is obtained, so a caller that waited while another thread
// shut the store down sees the change. The returned lock must be kept for the whole operation.
CES_::Lock CES_::lockOpen_() const {
    Lock lock(mutex_());
    if (shutDown_.load()) throw CError("entry store is shut down");
    return lock;
}

CES_::CES_(CES* owner, const cstr& path, bool create) : owner_(owner) {
    // An embedded null character would cut the path short in system calls that take C strings.
    if (path.empty() || path.find('\0') != cstr::npos) throw CError("invalid entry store path");
    path_ = cAbsolutePath(path, cstr());
    database_ = std::make_unique<CDatabase>(path_, create);
    try {
        if (create) {
            openTables_(true);
            // The counters file is written at once, because the next open reads it without a
            // fallback.
            writeCounters_(1, 1, 1);
        } else {
            // Recovery runs while no table object exists, just as compact() closes them before it
            // works on the database.
            detail::recoverCompaction<TRelationship>(*database_);
            detail::recoverCompaction<TRelation>(*database_);
            detail::recoverCompaction<TAttribute>(*database_);
            detail::recoverCompaction<TFloatValue>(*database_);
            detail::recoverCompaction<TIntValue>(*database_);
            detail::recoverCompaction<TVarValue>(*database_);
            openTables_(false);
            readCounters_();
            raiseCounters_();
        }
        // By now either branch has set the saved counters, so only ids handed out from here on
        // count as unsaved.
        saveCountersWithTheTables_();
        // What the store commits reaches the disk with the next periodic save.
        database_->setSaveInterval(detail::kKeepSavedInterval);
    } catch (...) {
        // The destructor does not run when a constructor throws, so its order is repeated here:
        // the tables refer to the database and must go first.
        closeTables_();
        database_.reset();
        throw;
    }
}

CES_::~CES_() {
    // An exception that left a destructor would end the program, so a failed shutdown is only
    // reported. The tables and the database are released below in either case.
    try {
        shutdown();
    } catch (const std::exception& e) {
        std::cerr << "entry store shutdown failed: " << e.what() << std::endl;
    } catch (...) {
    }
    closeTables_();
    database_.reset();
}

void CES_::openTables_(bool create) {
    relationships_ = std::make_unique<CTable<TRelationship>>(*database_, create);
    relations_ = std::make_unique<CTable<TRelation>>(*database_, create);
    attributes_ = std::make_unique<CTable<TAttribute>>(*database_, create);
    floatValues_ = std::make_unique<CTable<TFloatValue>>(*database_, create);
    intValues_ = std::make_unique<CTable<TIntValue>>(*database_, create);
    varValues_ = std::make_unique<CTable<TVarValue>>(*database_, create);
}

// Resetting an empty pointer does nothing, so this may run on tables that are partly opened or
// already closed.
void CES_::closeTables_() noexcept {
    relationships_.reset();
    relations_.reset();
    attributes_.reset();
    floatValues_.reset();
    intValues_.reset();
    varValues_.reset();
}

void CES_::readCounters_() {
    cvar counters;
    counters.open(path_ + kCountersFile);
    const cvar& entry = counters.at(cstr("nextEntryId"));
    const cvar& relationship = counters.at(cstr("nextRelationshipId"));
    const cvar& attribute = counters.at(cstr("nextAttributeId"));
    // Relationship and attribute ids are 32 bits wide, so a larger number would be cut off by the
    // casts below. Zero is accepted: it records an exhausted counter. The entry counter needs no
    // range check, since a negative number stands for an id of 2^63 or more.
    auto within32 = [](const cvar& v) {
        const long long n = static_cast<long long>(v);
        return n >= 0 && n <= 4294967295LL;
    };
    if (!entry.isInteger() || !relationship.isInteger() || !attribute.isInteger() ||
        !within32(relationship) || !within32(attribute))
        throw CError("invalid entry store ID counters");
    std::lock_guard lock(countersMutex_);
    nextEntryId_ = entryOf(entry);
    nextRelationshipId_ = static_cast<unsigned int>(static_cast<long long>(relationship));
    nextAttributeId_ = static_cast<unsigned int>(static_cast<long long>(attribute));
    // What was just read is what the file holds, so the next save sees no change until an id is
    // handed out.
    savedCounters_ = counters_();
}

// Counters that lag behind the ids the tables hold (a counters file older than the tables) move past them.
void CES_::raiseCounters_() {
    unsigned long long entry = nextEntryId_;
    unsigned int relationship = nextRelationshipId_, attribute = nextAttributeId_;
    // An exhausted counter stays at 0; raising it from the table would start handing out ids
    // again.
    if (relationship != 0) {
        TRelationship row;
        if (relationships_->getMax<CField<unsigned int, 1, 0>>(row)) {
            const unsigned int d = static_cast<unsigned int>(row[1]);
            // With a counter of 5 and a largest id of 7 the counter becomes 8. If the largest id
            // is 4294967295 the addition wraps to 0, the mark for exhausted.
            if (d >= relationship) relationship = d + 1;
        }
    }
    if (attribute != 0) {
        TAttribute row;
        if (attributes_->getMax<CField<unsigned int, 1, 0>>(row)) {
            const unsigned int d = static_cast<unsigned int>(row[1]);
            if (d >= attribute) attribute = d + 1;
        }
    }
    // Each candidate is the largest entry id of one column; false ends the search (the space is used up).
    if (entry != 0)
        considerLargest<TRelation, 2>(*relations_, entry) &&
            considerLargest<TRelation, 3>(*relations_, entry) &&
            considerLargest<TFloatValue, 2>(*floatValues_, entry) &&
            considerLargest<TIntValue, 2>(*intValues_, entry) &&
            considerLargest<TVarValue, 2>(*varValues_, entry);
    // The file is rewritten only if a counter moved, so an ordinary open leaves it alone.
    if (entry != nextEntryId_ || relationship != nextRelationshipId_ || attribute != nextAttributeId_)
        writeCounters_(entry, relationship, attribute);
}

void CES_::saveCounters_(const Counters& saved) {
    cvar::map_t counters;
    counters.emplace(cstr("nextEntryId"), cvar(int64_t(saved.entry)));
    counters.emplace(cstr("nextRelationshipId"), cvar(int64_t(saved.relationship)));
    counters.emplace(cstr("nextAttributeId"), cvar(int64_t(saved.attribute)));
    detail::saveVarAtomic(cvar(std::move(counters)), path_ + kCountersFile);
    // The mutex is taken only after the file is written, so addEntry does not wait for the disk.
    // What is recorded is the set that was written, not the current counters, which may have moved
    // on meanwhile.
    std::lock_guard lock(countersMutex_);
    savedCounters_ = saved;
}

void CES_::writeCounters_(unsigned long long entry, unsigned int relationship, unsigned int attribute) {
    const Counters counters{entry, relationship, attribute};
    // The file comes first: if writing it throws, the counters in memory keep their old values.
    saveCounters_(counters);
    std::lock_guard lock(countersMutex_);
    nextEntryId_ = entry;
    nextRelationshipId_ = relationship;
    nextAttributeId_ = attribute;
}

// Every id handed out before a save took its counters is covered by the counters file once that save is
// committed, and so is every id its tables name: the counters are taken while the save holds the table
// locks, and written before the database record that commits the save. A crash before that leaves the
// file of an earlier save, which the next open raises past the tables.
void CES_::saveCountersWithTheTables_() {
    // Both callbacks use this object, so the database must be gone before the CES_ is; shutdown()
    // and the destructor see to that.
    database_->setSaveCompanion_(
        [this] {
            std::lock_guard lock(countersMutex_);
            return counters_() != savedCounters_;
        },
        [this]() -> std::function<void()> {
            std::lock_guard lock(countersMutex_);
            const Counters counters = counters_();
            if (counters == savedCounters_) return nullptr;
            // The counters are copied into the function. If the copy holds entry counter 10 and
            // addEntry moves it to 11 before the write, 10 is saved, and the first callback
            // reports a change again for the next save.
            return [this, counters] { saveCounters_(counters); };
        });
}

// Only the counter in memory moves; no row is written, and the file follows with the next save.
// After the id 18446744073709551615 the addition wraps to 0 and the next call throws.
unsigned long long CES_::addEntry() {
    auto lock = lockOpen_();
    std::lock_guard counters(countersMutex_);
    const unsigned long long id = nextEntryId_;
    if (id == 0) throw CError("entry IDs exhausted");
    nextEntryId_ = id + 1;
    return id;
}

void CES_::deleteEntry(unsigned long long entry) {
    auto lock = lockOpen_();
    // Spans the commits of all the tables below, which together make up one deletion.
    CDatabase::WholeChange whole(*database_);
    const CFields fields = detail::fieldsOf({1});
    // Index 1 finds relations by their source and index 2 by their target. A relation from the
    // entry to itself matches both; the first pass has erased and committed it before the second
    // begins. The entry's id is not handed out again, since the counter is untouched.
    relations_->query<1>(fields, eraser(*relations_), entry, entry);
    relations_->commit();
    relations_->query<2>(fields, eraser(*relations_), entry, entry);
    relations_->commit();
    floatValues_->query<0>(fields, eraser(*floatValues_), entry, entry);
    floatValues_->commit();
    intValues_->query<0>(fields, eraser(*intValues_), entry, entry);
    intValues_->commit();
    varValues_->query<0>(fields, eraser(*varValues_), entry, entry);
    varValues_->commit();
}

template <class T> unsigned int CES_::findNamed_(CTable<T>& table, const cstr& name) {
    auto lock = lockOpen_();
    const cvar text(name);
    const cuint128 key = detail::textHash(text);
    unsigned int id = 0;
    // The hash only narrows the search: the stored name must be the one asked for.
    table.template query<1>(
        CFields::allFields(),
        [&](T& row) {
            // Returning true moves on to the next row with the same hash, false stops at the
            // match. If no name matches, the id stays 0.
            if (!row[2].isString() || static_cast<const cstr&>(row[2]) != name) return true;
            id = static_cast<unsigned int>(row[1]);
            return false;
        },
        key, key);
    return id;
}

template <class T>
unsigned int CES_::addNamed_(CTable<T>& table, unsigned int& next, const char* exhausted, const cstr& name) {
    auto lock = lockOpen_();
    // The lock is held from this search to the insert, so two threads adding the same name cannot
    // both miss it and create two ids.
    if (const unsigned int found = findNamed_(table, name)) return found;
    // The id is used up from here on, whatever follows.
    const unsigned int id = [&] {
        // This mutex is released before the insert below. A save takes it while holding the table
        // locks, so waiting for a table with it held could block both sides for good.
        std::lock_guard counters(countersMutex_);
        if (next == 0) throw CError(exhausted);
        // If the insert fails later, the number is skipped and leaves a gap. After 4294967295 the
        // counter wraps to 0, and the next new name throws.
        return next++;
    }();
    T row;
    row[1] = cvar(int64_t(id));
    row[2] = cvar(name);
    table.insert(std::move(row));
    table.commit();
    return id;
}

void CES_::deleteRelationship(unsigned int relationship) {
    auto lock = lockOpen_();
    CDatabase::WholeChange whole(*database_);
    TRelationship row;
    // An unknown id returns here, before any relation is looked at.
    if (!relationships_->get<0>(CFields::allFields(), row, relationship)) return;
    // Rows are erased by row id, element 0, which need not equal the relationship id in element 1.
    relationships_->erase(static_cast<unsigned int>(row[0]));
    relationships_->commit();
    relations_->query<0>(detail::fieldsOf({1}), eraser(*relations_), relationship, relationship);
    relations_->commit();
}

void CES_::deleteAttribute(unsigned int attribute) {
    auto lock = lockOpen_();
    CDatabase::WholeChange whole(*database_);
    TAttribute row;
    // An unknown attribute ends the call with its values, if there are any, left in place.
    if (!attributes_->get<0>(CFields::allFields(), row, attribute)) return;
    attributes_->erase(static_cast<unsigned int>(row[0]));
    attributes_->commit();
    const CFields fields = detail::fieldsOf({1});
    // The three value tables share one layout, with the attribute in element 1, the entry in
    // element 2 and the value in element 3, so index 1 selects by attribute in each of them.
    floatValues_->query<1>(fields, eraser(*floatValues_), attribute, attribute);
    floatValues_->commit();
    intValues_->query<1>(fields, eraser(*intValues_), attribute, attribute);
    intValues_->commit();
    varValues_->query<1>(fields, eraser(*varValues_), attribute, attribute);
    varValues_->commit();
}

// Neither the relationship nor the two entries are checked for existence; the numbers are stored
// as given.
void CES_::addRelation(unsigned int relationship, unsigned long long from, unsigned long long to,
                       double weight) {
    auto lock = lockOpen_();
    TRelation row;
    row[1] = cvar(int64_t(relationship));
    row[2] = entryVar(from);
    row[3] = entryVar(to);
    // A NaN weight is stored as 0, so a relation is not refused because of its weight.
    row[4] = cvar(std::isnan(weight) ? 0.0 : weight);
    relations_->insert(std::move(row));
    relations_->commit();
}

void CES_::deleteRelation(unsigned int relationship, unsigned long long from, unsigned long long to) {
    auto lock = lockOpen_();
    // The group joins all three numbers, so only relations between exactly these two entries in
    // this direction match. Each match is erased, and no match is not an error.
    relations_->traverseForward<5>(detail::fieldsOf({2}), eraser(*relations_),
                                   detail::groupOf({relationship, from, to}));
    relations_->commit();
}

template <class T>
void CES_::addValue_(CTable<T>& table, unsigned int attribute, unsigned long long entry, cvar value) {
    auto lock = lockOpen_();
    T row;
    row[1] = cvar(int64_t(attribute));
    row[2] = entryVar(entry);
    row[3] = std::move(value);
    // Element 0 is left unset: the caller has no row id to give. Nothing here looks for or erases
    // an earlier value of the same attribute and entry.
    table.insert(std::move(row));
    table.commit();
}

template <class T>
void CES_::deleteValues_(CTable<T>& table, unsigned int attribute, unsigned long long entry) {
    auto lock = lockOpen_();
    // Erases each value the pair has in this table, not just the one that the getter would return.
    table.template traverseForward<3>(detail::fieldsOf({1}), eraser(table),
                                      detail::groupOf({attribute, entry}));
    table.commit();
}

void CES_::deleteValueVar(unsigned int attribute, unsigned long long entry) {
    auto lock = lockOpen_();
    TVarValue row;
    // This index is used differently from that of the float and integer tables: the group is the
    // entry alone and the attribute is the key within it. At most the one row that get delivers is
    // erased.
    if (!varValues_->get<3>(detail::fieldsOf({1}), row, detail::groupOf({entry}), attribute)) return;
    varValues_->erase(static_cast<unsigned long long>(row[0]));
    varValues_->commit();
}

template <class T>
cvar CES_::smallestValue_(CTable<T>& table, unsigned int attribute, unsigned long long entry) {
    auto lock = lockOpen_();
    cvar value;
    bool found = false;
    // The visit ends at the first row of the group in forward order, so when a pair has several
    // values just that one is returned.
    table.template traverseForward<3>(
        detail::fieldsOf({3}),
        [&](T& row) {
            value = std::move(row[3]);
            found = true;
            return false;
        },
        detail::groupOf({attribute, entry}));
    if (!found) throw CError(undefinedValue(attribute, entry));
    return value;
}

cvar CES_::getValueVar(unsigned int attribute, unsigned long long entry) {
    auto lock = lockOpen_();
    TVarValue row;
    // Looks the row up exactly as deleteValueVar does, so the value read is found under the same
    // key as the one deleted.
    if (!varValues_->get<3>(detail::fieldsOf({3}), row, detail::groupOf({entry}), attribute))
        throw CError(undefinedValue(attribute, entry));
    return std::move(row[3]);
}

CVector<unsigned long long> CES_::relationsOf_(unsigned int relationship, unsigned long long entry,
                                               bool from) {
    auto lock = lockOpen_();
    CVector<unsigned long long> result;
    // The element to collect is the opposite end. For a relation from 3 to 7, asking from 3 reads
    // element 3 and gives 7, while asking to 7 reads element 2 and gives 3. Each direction has its
    // own index, so neither scans the whole table.
    const unsigned other = from ? 3 : 2;
    auto collect = [&](TRelation& row) {
        result.push_back(entryOf(row[other]));
        return true;
    };
    const cuint128 group = detail::groupOf({relationship, entry});
    if (from)
        relations_->traverseForward<3>(detail::fieldsOf({3}), collect, group);
    else
        relations_->traverseForward<4>(detail::fieldsOf({2}), collect, group);
    return result;
}

bool CES_::hasRelation(unsigned int relationship, unsigned long long from, unsigned long long to) {
    auto lock = lockOpen_();
    bool found = false;
    relations_->traverseForward<5>(
        detail::fieldsOf({2}),
        [&](TRelation&) {
            found = true;
            // One match answers the question, so the visit stops there.
            return false;
        },
        detail::groupOf({relationship, from, to}));
    return found;
}

template <class T> CHashSet<cstr> CES_::names_(CTable<T>& table) {
    auto lock = lockOpen_();
    CHashSet<cstr> names;
    // No index serves this, so the rows are read one after another; the set keeps equal names
    // once.
    table.rowQuery_(detail::fieldsOf({2}), [&](T& row) {
        names.insert(static_cast<const cstr&>(row[2]));
        return true;
    });
    return names;
}

template <class T, class V>
CVector<unsigned long long> CES_::entriesByValue_(CTable<T>& table, unsigned int attribute, V from, V to) {
    auto lock = lockOpen_();
    // The check exists only for floating-point tables; an integer has no NaN.
    if constexpr (std::is_floating_point_v<V>) {
        refuseNaN(from);
        refuseNaN(to);
    }
    CVector<unsigned long long> entries;
    // The group fixes the attribute and the range applies to the values within it. The ends are
    // passed on in the order given, so a downward range stays downward.
    table.template query<2>(
        detail::fieldsOf({2}),
        [&](T& row) {
            entries.push_back(entryOf(row[2]));
            return true;
        },
        detail::groupOf({attribute}), from, to);
    return entries;
}

CVector<unsigned long long> CES_::entriesByVar(unsigned int attribute, const cvar& value) {
    auto lock = lockOpen_();
    CVector<unsigned long long> entries;
    // Values that merely share the hash are not the value asked for.
    varValues_->query<2>(
        detail::fieldsOf({2, 3}),
        [&](TVarValue& row) {
            if (row[3] == value) entries.push_back(entryOf(row[2]));
            return true;
        },
        cvar::hash128(value, 0), attribute, attribute);
    return entries;
}

// False means that the id has no row or that its name is not a string; the callers then leave the
// item out.
template <class T> bool CES_::nameOf_(CTable<T>& table, unsigned int id, cstr& name) {
    T row;
    if (!table.template get<0>(CFields::allFields(), row, id) || !row[2].isString()) return false;
    name = static_cast<const cstr&>(row[2]);
    return true;
}

cvar CES_::getEntryAttributes(unsigned long long entry) {
    auto lock = lockOpen_();
    // The result becomes a map only when the first named value is added, so an entry without any
    // gives a null value and not an empty map.
    cvar result;
    const CFields fields = detail::fieldsOf({1, 3});
    // A value whose attribute has no row of its own has no name to appear under.
    auto add = [&](auto& row) {
        cstr name;
        if (nameOf_(*attributes_, static_cast<unsigned int>(row[1]), name))
            result.ensureMap()[name] = std::move(row[3]);
        return true;
    };
    // The tables are visited in the order float, integer, variable, and a later value replaces an
    // earlier one of the same name. If an attribute has both the float 1.5 and a variable value
    // "x", the map holds "x".
    floatValues_->query<0>(
        fields, [&](TFloatValue& row) { return add(row); }, entry, entry);
    intValues_->query<0>(
        fields, [&](TIntValue& row) { return add(row); }, entry, entry);
    varValues_->query<0>(
        fields, [&](TVarValue& row) { return add(row); }, entry, entry);
    return result;
}

cvar CES_::getEntryRelations_(unsigned long long entry, bool from) {
    auto lock = lockOpen_();
    cvar result;
    const unsigned other = from ? 3 : 2;
    auto add = [&](TRelation& row) {
        cstr name;
        // Under each name the entries at the other end are collected in a list, so several
        // relations of one kind are all kept. Ids of 2^63 or more appear as negative integers
        // here.
        if (nameOf_(*relationships_, static_cast<unsigned int>(row[1]), name))
            result.ensureMap()[name].push(cvar(int64_t(entryOf(row[other]))));
        return true;
    };
    if (from)
        relations_->query<1>(detail::fieldsOf({1, 3}), add, entry, entry);
    else
        relations_->query<2>(detail::fieldsOf({1, 2}), add, entry, entry);
    return result;
}

void CES_::compact() {
    auto lock = lockOpen_();
    // The table objects must be gone before the database compacts what they refer to. If a step
    // below throws, the flag stays set, so later operations throw instead of using the closed
    // tables.
    closeTables_();
    shutDown_.store(true);
    database_->compact<TRelationship>(kCompactBatch);
    database_->compact<TRelation>(kCompactBatch);
    database_->compact<TAttribute>(kCompactBatch);
    database_->compact<TFloatValue>(kCompactBatch);
    database_->compact<TIntValue>(kCompactBatch);
    database_->compact<TVarValue>(kCompactBatch);
    // The tables exist already, so they are opened and not created; only then is the flag cleared.
    openTables_(false);
    shutDown_.store(false);
}

void CES_::shutdown() {
    // Takes the plain lock, because lockOpen_ would throw on a store already marked as shut down,
    // for example after a failed compaction.
    Lock lock(mutex_());
    if (!database_) return;
    shutDown_.store(true);
    closeTables_();
    // The counters in this object are still alive at this point, which matters because the
    // database's save callbacks read them. If this call throws, the database pointer remains and
    // shutdown can be tried again.
    database_->shutdown_();
    database_.reset();
}

// The operations that run on one of several tables of the same kind.

unsigned int CES_::addRelationship(const cstr& name) {
    // The lock comes before the table pointer is followed: after a shutdown the pointer is null,
    // and the check must throw first. The other wrappers below take the lock early for the same
    // reason, although their helpers take it again.
    auto lock = lockOpen_();
    return addNamed_(*relationships_, nextRelationshipId_, "relationship IDs exhausted", name);
}

unsigned int CES_::addAttribute(const cstr& name) {
    auto lock = lockOpen_();
    return addNamed_(*attributes_, nextAttributeId_, "attribute IDs exhausted", name);
}

void CES_::setValue(unsigned int attribute, unsigned long long entry, double value) {
    auto lock = lockOpen_();
    addValue_(*floatValues_, attribute, entry, cvar(value));
}

void CES_::setValue(unsigned int attribute, unsigned long long entry, long long value) {
    auto lock = lockOpen_();
    addValue_(*intValues_, attribute, entry, cvar(int64_t(value)));
}

void CES_::setValue(unsigned int attribute, unsigned long long entry, const cvar& value) {
    auto lock = lockOpen_();
    addValue_(*varValues_, attribute, entry, value);
}

void CES_::deleteValueFloat(unsigned int attribute, unsigned long long entry) {
    auto lock = lockOpen_();
    deleteValues_(*floatValues_, attribute, entry);
}

void CES_::deleteValueInt(unsigned int attribute, unsigned long long entry) {
    auto lock = lockOpen_();
    deleteValues_(*intValues_, attribute, entry);
}

double CES_::getValueFloat(unsigned int attribute, unsigned long long entry) {
    auto lock = lockOpen_();
    // A missing value surfaces as the exception from smallestValue_, so 0 is returned only when it
    // is stored.
    return static_cast<double>(smallestValue_(*floatValues_, attribute, entry));
}

long long CES_::getValueInt(unsigned int attribute, unsigned long long entry) {
    auto lock = lockOpen_();
    return static_cast<long long>(smallestValue_(*intValues_, attribute, entry));
}

unsigned int CES_::getRelationship(const cstr& name) {
    auto lock = lockOpen_();
    return findNamed_(*relationships_, name);
}

unsigned int CES_::getAttribute(const cstr& name) {
    auto lock = lockOpen_();
    return findNamed_(*attributes_, name);
}

CHashSet<cstr> CES_::getRelationships() {
    auto lock = lockOpen_();
    return names_(*relationships_);
}

CHashSet<cstr> CES_::getAttributes() {
    auto lock = lockOpen_();
    return names_(*attributes_);
}

// The type of the bounds picks the table: doubles search the float values, and the overload below
// searches the integers.
CVector<unsigned long long> CES_::entriesBetween(unsigned int attribute, double from, double to) {
    auto lock = lockOpen_();
    return entriesByValue_(*floatValues_, attribute, from, to);
}

CVector<unsigned long long> CES_::entriesBetween(unsigned int attribute, long long from, long long to) {
    auto lock = lockOpen_();
    return entriesByValue_(*intValues_, attribute, from, to);
}

} // namespace vx
