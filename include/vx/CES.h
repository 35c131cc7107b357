// The entity store: entries that carry attribute values (floats, integers, any value) and are joined by
// weighted relations of named relationships, kept in one table-store directory.
#pragma once

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

class CES_;

class CES {
public:
    // Opens the store at `path` (create false) or makes a new one there (create true).
    CES(const cstr& path, bool create);
    CES(const CES&) = delete;
    CES& operator=(const CES&) = delete;
    // Shuts down; a failure is written to standard error. Never throws.
    ~CES();

    unsigned long long addEntry();
    // Removes the entry's relations (both ends) and values.
    void deleteEntry(unsigned long long entry);
    // The id of the relationship of that name, made when there is none.
    unsigned int addRelationship(const cstr& name);
    // Removes the relationship and its relations.
    void deleteRelationship(unsigned int relationship);
    unsigned int addAttribute(const cstr& name);
    // Removes the attribute and its values.
    void deleteAttribute(unsigned int attribute);
    // Adds a relation; the same triple may be stored more than once. A NaN weight is stored as 0.
    void addRelation(unsigned int relationship, unsigned long long from, unsigned long long to,
                     double weight);
    // Removes every relation of the triple.
    void deleteRelation(unsigned int relationship, unsigned long long from, unsigned long long to);
    // Adds a value; earlier values of the pair stay.
    void setValue(unsigned int attribute, unsigned long long entry, double value);
    void setValue(unsigned int attribute, unsigned long long entry, long long value);
    void setValue(unsigned int attribute, unsigned long long entry, const cvar& value);
    // Remove every float or integer value of the pair; deleteValueVar removes the one getValueVar reads.
    void deleteValueFloat(unsigned int attribute, unsigned long long entry);
    void deleteValueInt(unsigned int attribute, unsigned long long entry);
    void deleteValueVar(unsigned int attribute, unsigned long long entry);

    // The smallest float or integer value of the pair, or one of its values of any kind.
    double getValueFloat(unsigned int attribute, unsigned long long entry) const;
    long long getValueInt(unsigned int attribute, unsigned long long entry) const;
    cvar getValueVar(unsigned int attribute, unsigned long long entry) const;
    // The other ends of the relationship's relations, in ascending weight order.
    CVector<unsigned long long> getRelationsFrom(unsigned int relationship, unsigned long long from) const;
    CVector<unsigned long long> getRelationsTo(unsigned int relationship, unsigned long long to) const;
    bool hasRelation(unsigned int relationship, unsigned long long from, unsigned long long to) const;
    // 0 when no relationship or attribute has the name.
    unsigned int getRelationship(const cstr& name) const;
    unsigned int getAttribute(const cstr& name) const;
    CHashSet<cstr> getRelationships() const;
    CHashSet<cstr> getAttributes() const;
    // Entries by the attribute's value: equal, at most (descending) or at least (ascending).
    CVector<unsigned long long> getEntriesByAttributeEQ(unsigned int attribute, double value) const;
    CVector<unsigned long long> getEntriesByAttributeEQ(unsigned int attribute, long long value) const;
    CVector<unsigned long long> getEntriesByAttributeEQ(unsigned int attribute, const cvar& value) const;
    CVector<unsigned long long> getEntriesByAttributeLE(unsigned int attribute, double bound) const;
    CVector<unsigned long long> getEntriesByAttributeLE(unsigned int attribute, long long bound) const;
    CVector<unsigned long long> getEntriesByAttributeGE(unsigned int attribute, double bound) const;
    CVector<unsigned long long> getEntriesByAttributeGE(unsigned int attribute, long long bound) const;
    // Null, or a map from attribute name to value / from relationship name to the entries at the other end.
    cvar getEntryAttributes(unsigned long long entry) const;
    cvar getEntryRelationsFrom(unsigned long long entry) const;
    cvar getEntryRelationsTo(unsigned long long entry) const;

    // Rewrites the six tables without their deleted rows.
    void compact();
    // Saves and closes the store; later calls fail.
    void shutdown();

private:
    CES_* es_;
};

} // namespace vx
