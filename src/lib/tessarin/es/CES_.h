// The entity store behind vx::CES: its database, six typed tables and id counters, all serialised on one
// process-wide mutex. The counters move in memory; the database's saves write them to the counters file.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "es/CTable.h"
#include "es/EntityRows.h"
#include "vx/CDatabase.h"
#include "vx/CES.h"

namespace vx {

class CES_ {
public:
    using Lock = std::unique_lock<std::recursive_timed_mutex>;

    CES_(CES* owner, const cstr& path, bool create);
    CES_(const CES_&) = delete;
    CES_& operator=(const CES_&) = delete;
    // Shuts down; reports a failure on standard error and never throws.
    ~CES_();

    // The mutex of every entity store in the process.
    static std::recursive_timed_mutex& mutex_();
    // Takes the mutex; fails when the store is shut down.
    Lock lockOpen_() const;

    unsigned long long addEntry();
    void deleteEntry(unsigned long long entry);
    template <class T>
    unsigned int addNamed_(CTable<T>& table, unsigned int& next, const char* exhausted, const cstr& name);
    void deleteRelationship(unsigned int relationship);
    void deleteAttribute(unsigned int attribute);
    void addRelation(unsigned int relationship, unsigned long long from, unsigned long long to,
                     double weight);
    void deleteRelation(unsigned int relationship, unsigned long long from, unsigned long long to);
    template <class T>
    void addValue_(CTable<T>& table, unsigned int attribute, unsigned long long entry, cvar value);
    template <class T> void deleteValues_(CTable<T>& table, unsigned int attribute, unsigned long long entry);
    void deleteValueVar(unsigned int attribute, unsigned long long entry);

    template <class T>
    cvar smallestValue_(CTable<T>& table, unsigned int attribute, unsigned long long entry);
    cvar getValueVar(unsigned int attribute, unsigned long long entry);
    CVector<unsigned long long> relationsOf_(unsigned int relationship, unsigned long long entry, bool from);
    bool hasRelation(unsigned int relationship, unsigned long long from, unsigned long long to);
    template <class T> unsigned int findNamed_(CTable<T>& table, const cstr& name);
    template <class T> CHashSet<cstr> names_(CTable<T>& table);
    template <class T, class V>
    CVector<unsigned long long> entriesByValue_(CTable<T>& table, unsigned int attribute, V from, V to);
    CVector<unsigned long long> entriesByVar(unsigned int attribute, const cvar& value);
    cvar getEntryAttributes(unsigned long long entry);
    cvar getEntryRelations_(unsigned long long entry, bool from);
    void compact();
    void shutdown();

    unsigned int addRelationship(const cstr& name);
    unsigned int addAttribute(const cstr& name);
    void setValue(unsigned int attribute, unsigned long long entry, double value);
    void setValue(unsigned int attribute, unsigned long long entry, long long value);
    void setValue(unsigned int attribute, unsigned long long entry, const cvar& value);
    void deleteValueFloat(unsigned int attribute, unsigned long long entry);
    void deleteValueInt(unsigned int attribute, unsigned long long entry);
    double getValueFloat(unsigned int attribute, unsigned long long entry);
    long long getValueInt(unsigned int attribute, unsigned long long entry);
    unsigned int getRelationship(const cstr& name);
    unsigned int getAttribute(const cstr& name);
    CHashSet<cstr> getRelationships();
    CHashSet<cstr> getAttributes();
    // Entries whose value of the attribute lies between the bounds, in walk order.
    CVector<unsigned long long> entriesBetween(unsigned int attribute, double from, double to);
    CVector<unsigned long long> entriesBetween(unsigned int attribute, long long from, long long to);

    CES* owner_;
    cstr path_;
    std::atomic<bool> shutDown_{false};
    std::unique_ptr<CDatabase> database_;
    // Changed under countersMutex_ as well as the store mutex: a save reads them under the former only.
    unsigned long long nextEntryId_ = 1;
    unsigned int nextRelationshipId_ = 1;
    unsigned int nextAttributeId_ = 1;
    std::unique_ptr<CTable<TRelationship>> relationships_;
    std::unique_ptr<CTable<TRelation>> relations_;
    std::unique_ptr<CTable<TAttribute>> attributes_;
    std::unique_ptr<CTable<TFloatValue>> floatValues_;
    std::unique_ptr<CTable<TIntValue>> intValues_;
    std::unique_ptr<CTable<TVarValue>> varValues_;

private:
    struct Counters {
        unsigned long long entry = 0;
        unsigned int relationship = 0;
        unsigned int attribute = 0;
        bool operator==(const Counters&) const = default;
    };
    // The counters now; the caller holds countersMutex_.
    Counters counters_() const { return {nextEntryId_, nextRelationshipId_, nextAttributeId_}; }
    // The database's saves write the counters that changed since the counters file was last written.
    void saveCountersWithTheTables_();
    void openTables_(bool create);
    void closeTables_() noexcept;
    void readCounters_();
    void raiseCounters_();
    // Writes the counters file (atomically, flushed) and then notes the counters as saved.
    void saveCounters_(const Counters& counters);
    // Saves the counters at once; the members take the values only when the save succeeded.
    void writeCounters_(unsigned long long entry, unsigned int relationship, unsigned int attribute);
    // The name of an attribute or relationship id; false when no row has the id.
    template <class T> bool nameOf_(CTable<T>& table, unsigned int id, cstr& name);

    // Taken by the saving thread under the database's locks, and by the store's calls under the store
    // mutex; nothing else is locked while it is held.
    std::mutex countersMutex_;
    // What the counters file holds.
    Counters savedCounters_;
};

} // namespace vx
