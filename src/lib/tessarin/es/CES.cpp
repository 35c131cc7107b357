// The public handle of the entity store: every call goes to its implementation object.
#include "vx/CES.h"

#include <limits>

#include "es/CES_.h"

namespace vx {

// The class is a thin front: it owns one CES_ for its whole life and hands each operation to it,
// choosing a table through the overload called and a direction or range through the arguments it
// adds. Locking, checks and errors belong to CES_. After shutdown the CES_ object still exists, so
// later calls reach it and throw there instead of touching freed memory.
CES::CES(const cstr& path, bool create) : es_(new CES_(this, path, create)) {}

// Deleting the implementation also runs its shutdown, so calling shutdown() first is optional.
CES::~CES() {
    delete es_;
}

unsigned long long CES::addEntry() {
    return es_->addEntry();
}

void CES::deleteEntry(unsigned long long entry) {
    es_->deleteEntry(entry);
}

// A name that is already known gives back its existing id, so repeating the call adds nothing.
unsigned int CES::addRelationship(const cstr& name) {
    return es_->addRelationship(name);
}

void CES::deleteRelationship(unsigned int relationship) {
    es_->deleteRelationship(relationship);
}

unsigned int CES::addAttribute(const cstr& name) {
    return es_->addAttribute(name);
}

void CES::deleteAttribute(unsigned int attribute) {
    es_->deleteAttribute(attribute);
}

void CES::addRelation(unsigned int relationship, unsigned long long from, unsigned long long to,
                      double weight) {
    es_->addRelation(relationship, from, to, weight);
}

void CES::deleteRelation(unsigned int relationship, unsigned long long from, unsigned long long to) {
    es_->deleteRelation(relationship, from, to);
}

// The type of the value chooses the table. A value set as the double 5.0 is found by getValueFloat
// but not by getValueInt.
void CES::setValue(unsigned int attribute, unsigned long long entry, double value) {
    es_->setValue(attribute, entry, value);
}

void CES::setValue(unsigned int attribute, unsigned long long entry, long long value) {
    es_->setValue(attribute, entry, value);
}

void CES::setValue(unsigned int attribute, unsigned long long entry, const cvar& value) {
    es_->setValue(attribute, entry, value);
}

void CES::deleteValueFloat(unsigned int attribute, unsigned long long entry) {
    es_->deleteValueFloat(attribute, entry);
}

void CES::deleteValueInt(unsigned int attribute, unsigned long long entry) {
    es_->deleteValueInt(attribute, entry);
}

void CES::deleteValueVar(unsigned int attribute, unsigned long long entry) {
    es_->deleteValueVar(attribute, entry);
}

// Throws when the entry has no float value for this attribute; there is no default result.
double CES::getValueFloat(unsigned int attribute, unsigned long long entry) const {
    return es_->getValueFloat(attribute, entry);
}

long long CES::getValueInt(unsigned int attribute, unsigned long long entry) const {
    return es_->getValueInt(attribute, entry);
}

cvar CES::getValueVar(unsigned int attribute, unsigned long long entry) const {
    return es_->getValueVar(attribute, entry);
}

// The flag says that the given entry is the source, so the result holds the target entries.
CVector<unsigned long long> CES::getRelationsFrom(unsigned int relationship, unsigned long long from) const {
    return es_->relationsOf_(relationship, from, true);
}

CVector<unsigned long long> CES::getRelationsTo(unsigned int relationship, unsigned long long to) const {
    return es_->relationsOf_(relationship, to, false);
}

bool CES::hasRelation(unsigned int relationship, unsigned long long from, unsigned long long to) const {
    return es_->hasRelation(relationship, from, to);
}

// Returns 0 for an unknown name, which is no valid id because ids start at 1.
unsigned int CES::getRelationship(const cstr& name) const {
    return es_->getRelationship(name);
}

unsigned int CES::getAttribute(const cstr& name) const {
    return es_->getAttribute(name);
}

CHashSet<cstr> CES::getRelationships() const {
    return es_->getRelationships();
}

CHashSet<cstr> CES::getAttributes() const {
    return es_->getAttributes();
}

// The range bounds are the infinities, so that stored infinities are found too.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Equality is a range whose two ends are the same value, so it relies on both ends being included.
CVector<unsigned long long> CES::getEntriesByAttributeEQ(unsigned int attribute, double value) const {
    return es_->entriesBetween(attribute, value, value);
}

CVector<unsigned long long> CES::getEntriesByAttributeEQ(unsigned int attribute, long long value) const {
    return es_->entriesBetween(attribute, value, value);
}

CVector<unsigned long long> CES::getEntriesByAttributeEQ(unsigned int attribute, const cvar& value) const {
    return es_->entriesByVar(attribute, value);
}

// The bound is passed first and the infinity second, so the range runs downwards: a bound of 5
// asks for 5 to minus infinity.
CVector<unsigned long long> CES::getEntriesByAttributeLE(unsigned int attribute, double bound) const {
    return es_->entriesBetween(attribute, bound, -kInfinity);
}

// Integers have no infinity; the smallest long long serves as the far end, and no stored integer
// lies beyond it.
CVector<unsigned long long> CES::getEntriesByAttributeLE(unsigned int attribute, long long bound) const {
    return es_->entriesBetween(attribute, bound, std::numeric_limits<long long>::min());
}

// Here the range runs upwards from the bound, the opposite direction to the LE queries.
CVector<unsigned long long> CES::getEntriesByAttributeGE(unsigned int attribute, double bound) const {
    return es_->entriesBetween(attribute, bound, kInfinity);
}

CVector<unsigned long long> CES::getEntriesByAttributeGE(unsigned int attribute, long long bound) const {
    return es_->entriesBetween(attribute, bound, std::numeric_limits<long long>::max());
}

cvar CES::getEntryAttributes(unsigned long long entry) const {
    return es_->getEntryAttributes(entry);
}

cvar CES::getEntryRelationsFrom(unsigned long long entry) const {
    return es_->getEntryRelations_(entry, true);
}

cvar CES::getEntryRelationsTo(unsigned long long entry) const {
    return es_->getEntryRelations_(entry, false);
}

// Other callers wait while this runs, since it holds the lock that all operations take.
void CES::compact() {
    es_->compact();
}

// May be called more than once; the later calls find the database gone and return.
void CES::shutdown() {
    es_->shutdown();
}

} // namespace vx
