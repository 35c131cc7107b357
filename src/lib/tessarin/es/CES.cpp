// The public handle of the entity store: every call goes to its implementation object.
#include "vx/CES.h"

#include <limits>

#include "es/CES_.h"

namespace vx {

CES::CES(const cstr& path, bool create) : es_(new CES_(this, path, create)) {}

CES::~CES() {
    delete es_;
}

unsigned long long CES::addEntry() {
    return es_->addEntry();
}

void CES::deleteEntry(unsigned long long entry) {
    es_->deleteEntry(entry);
}

unsigned int CES::addRelationship(const cstr& name) {
    auto lock = es_->lockOpen_();
    return es_->addNamed_(*es_->relationships_, es_->nextRelationshipId_, "relationship IDs exhausted", name);
}

void CES::deleteRelationship(unsigned int relationship) {
    es_->deleteRelationship(relationship);
}

unsigned int CES::addAttribute(const cstr& name) {
    auto lock = es_->lockOpen_();
    return es_->addNamed_(*es_->attributes_, es_->nextAttributeId_, "attribute IDs exhausted", name);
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

void CES::setValue(unsigned int attribute, unsigned long long entry, double value) {
    auto lock = es_->lockOpen_();
    es_->addValue_(*es_->floatValues_, attribute, entry, cvar(value));
}

void CES::setValue(unsigned int attribute, unsigned long long entry, long long value) {
    auto lock = es_->lockOpen_();
    es_->addValue_(*es_->intValues_, attribute, entry, cvar(int64_t(value)));
}

void CES::setValue(unsigned int attribute, unsigned long long entry, const cvar& value) {
    auto lock = es_->lockOpen_();
    es_->addValue_(*es_->varValues_, attribute, entry, value);
}

void CES::deleteValueFloat(unsigned int attribute, unsigned long long entry) {
    auto lock = es_->lockOpen_();
    es_->deleteValues_(*es_->floatValues_, attribute, entry);
}

void CES::deleteValueInt(unsigned int attribute, unsigned long long entry) {
    auto lock = es_->lockOpen_();
    es_->deleteValues_(*es_->intValues_, attribute, entry);
}

void CES::deleteValueVar(unsigned int attribute, unsigned long long entry) {
    es_->deleteValueVar(attribute, entry);
}

double CES::getValueFloat(unsigned int attribute, unsigned long long entry) const {
    auto lock = es_->lockOpen_();
    return static_cast<double>(es_->smallestValue_(*es_->floatValues_, attribute, entry));
}

long long CES::getValueInt(unsigned int attribute, unsigned long long entry) const {
    auto lock = es_->lockOpen_();
    return static_cast<long long>(es_->smallestValue_(*es_->intValues_, attribute, entry));
}

cvar CES::getValueVar(unsigned int attribute, unsigned long long entry) const {
    return es_->getValueVar(attribute, entry);
}

CVector<unsigned long long> CES::getRelationsFrom(unsigned int relationship, unsigned long long from) const {
    return es_->relationsOf_(relationship, from, true);
}

CVector<unsigned long long> CES::getRelationsTo(unsigned int relationship, unsigned long long to) const {
    return es_->relationsOf_(relationship, to, false);
}

bool CES::hasRelation(unsigned int relationship, unsigned long long from, unsigned long long to) const {
    return es_->hasRelation(relationship, from, to);
}

unsigned int CES::getRelationship(const cstr& name) const {
    auto lock = es_->lockOpen_();
    return es_->findNamed_(*es_->relationships_, name);
}

unsigned int CES::getAttribute(const cstr& name) const {
    auto lock = es_->lockOpen_();
    return es_->findNamed_(*es_->attributes_, name);
}

CHashSet<cstr> CES::getRelationships() const {
    auto lock = es_->lockOpen_();
    return es_->names_(*es_->relationships_);
}

CHashSet<cstr> CES::getAttributes() const {
    auto lock = es_->lockOpen_();
    return es_->names_(*es_->attributes_);
}

// The range bounds are the infinities, so that stored infinities are found too.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

CVector<unsigned long long> CES::getEntriesByAttributeEQ(unsigned int attribute, double value) const {
    auto lock = es_->lockOpen_();
    return es_->entriesByValue_(*es_->floatValues_, attribute, value, value);
}

CVector<unsigned long long> CES::getEntriesByAttributeEQ(unsigned int attribute, long long value) const {
    auto lock = es_->lockOpen_();
    return es_->entriesByValue_(*es_->intValues_, attribute, value, value);
}

CVector<unsigned long long> CES::getEntriesByAttributeEQ(unsigned int attribute, const cvar& value) const {
    return es_->entriesByVar(attribute, value);
}

CVector<unsigned long long> CES::getEntriesByAttributeLE(unsigned int attribute, double bound) const {
    auto lock = es_->lockOpen_();
    return es_->entriesByValue_(*es_->floatValues_, attribute, bound, -kInfinity);
}

CVector<unsigned long long> CES::getEntriesByAttributeLE(unsigned int attribute, long long bound) const {
    auto lock = es_->lockOpen_();
    return es_->entriesByValue_(*es_->intValues_, attribute, bound, std::numeric_limits<long long>::min());
}

CVector<unsigned long long> CES::getEntriesByAttributeGE(unsigned int attribute, double bound) const {
    auto lock = es_->lockOpen_();
    return es_->entriesByValue_(*es_->floatValues_, attribute, bound, kInfinity);
}

CVector<unsigned long long> CES::getEntriesByAttributeGE(unsigned int attribute, long long bound) const {
    auto lock = es_->lockOpen_();
    return es_->entriesByValue_(*es_->intValues_, attribute, bound, std::numeric_limits<long long>::max());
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

void CES::compact() {
    es_->compact();
}

void CES::shutdown() {
    es_->shutdown();
}

} // namespace vx
