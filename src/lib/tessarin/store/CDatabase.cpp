// The public database handle: every operation goes to its implementation object.
#include "vx/CDatabase.h"

#include <utility>

#include "store/CDatabase_.h"

namespace vx {

CDatabase::CDatabase(const cstr& path, bool create) : database_(new CDatabase_(path, create)) {}

// The implementation's destructor shuts the database down and reports a failed last save to the
// error stream. A caller that must see that error calls shutdown_() first.
CDatabase::~CDatabase() {
    delete database_;
}

// Holds the implementation object by reference, so the handle must outlive the change. The
// periodic save enters the same gate before it takes the database mutex.
CDatabase::WholeChange::WholeChange(CDatabase& database) : database_(*database.database_) {
    database_.saveGate_.enterChange();
}

CDatabase::WholeChange::~WholeChange() {
    database_.saveGate_.leaveChange();
}

void CDatabase::shutdown_() {
    database_->shutdown_();
}

void CDatabase::setSaveInterval(double seconds) {
    database_->setSaveInterval(seconds);
}

// Eviction aims below the limit, at a mark one tenth lower: a limit of 100 gives 90 MiB. Zero is
// rejected.
void CDatabase::setMemoryLimit(uint64_t mebibytes) {
    database_->setMemoryLimit(mebibytes);
}

// The stream's address is kept, so it must outlive its use here.
void CDatabase::setErrorStream(std::ostream& stream) {
    database_->setErrorStream(stream);
}

void CDatabase::setSaveCompanion_(std::function<bool()> changed,
                                  std::function<std::function<void()>()> take) {
    database_->setSaveCompanion_(std::move(changed), std::move(take));
}

bool CDatabase::exists_(const cstr& name, bool rowId32) {
    return database_->exists_(name, rowId32);
}

template <class K> CTable_<K>* CDatabase::createTable_(const cstr& name) {
    return database_->createTable_<K>(name);
}

template <class K> CTable_<K>* CDatabase::getTable_(const cstr& name) {
    return database_->getTable_<K>(name);
}

void CDatabase::eraseTable(const cstr& name) {
    database_->eraseTable(name);
}

template <class K> void CDatabase::renameTable(const cstr& from, const cstr& to) {
    database_->renameTable<K>(from, to);
}

// The template bodies are in this source file, so other units can link against these two row-id
// widths alone.
template CTable_<unsigned int>* CDatabase::createTable_<unsigned int>(const cstr&);
template CTable_<unsigned long long>* CDatabase::createTable_<unsigned long long>(const cstr&);
template CTable_<unsigned int>* CDatabase::getTable_<unsigned int>(const cstr&);
template CTable_<unsigned long long>* CDatabase::getTable_<unsigned long long>(const cstr&);
template void CDatabase::renameTable<unsigned int>(const cstr&, const cstr&);
template void CDatabase::renameTable<unsigned long long>(const cstr&, const cstr&);

} // namespace vx
