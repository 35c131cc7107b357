// A database of the table store: one directory, locked to one open handle, holding named tables of
// value rows with 32- or 64-bit row ids, saved periodically and once more when it shuts down.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

#include "vx/cstr.h"

namespace vx {

class CDatabase_;
template <class K> class CTable_;

class CDatabase {
public:
    // While one lives, periodic saves wait: a change that commits several tables one after another is
    // saved whole or not at all. One at a time on a thread.
    class WholeChange {
    public:
        explicit WholeChange(CDatabase& database);
        WholeChange(const WholeChange&) = delete;
        WholeChange& operator=(const WholeChange&) = delete;
        ~WholeChange();

    private:
        CDatabase_& database_;
    };

    // Opens the database at `path` (create false) or creates it there (create true).
    CDatabase(const cstr& path, bool create);
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;
    // Shuts down if still open (a final save, tables closed, lock released); never throws.
    ~CDatabase();

    // Saves everything and closes the tables; registry operations fail afterwards.
    void shutdown_();
    // Seconds between periodic saves; 0 for none.
    void setSaveInterval(double seconds);
    // The memory limit of the pages of all tables, in mebibytes.
    void setMemoryLimit(uint64_t mebibytes);
    // Where background failures (periodic save, shutdown in the destructor) are reported.
    void setErrorStream(std::ostream& stream);
    // A file that the database's owner keeps beside the tables, written by every save while `changed`
    // says so: `take` runs while the save holds every table lock and returns the writer of what it took
    // (empty when nothing changed), which runs once the tables' files are on disk, before the record
    // that commits the save; a writer that throws fails the save. Both run in the saving thread, under
    // the database's locks, and take no lock but their own.
    void setSaveCompanion_(std::function<bool()> changed, std::function<std::function<void()>()> take);

    // True when the directory of the table exists on disk.
    bool exists_(const cstr& name, bool rowId32);
    // K is unsigned int (32-bit row ids) or unsigned long long (64-bit row ids). The database owns the
    // tables it returns until they are erased or renamed or the database shuts down.
    template <class K> CTable_<K>* createTable_(const cstr& name);
    template <class K> CTable_<K>* getTable_(const cstr& name);
    void eraseTable(const cstr& name);
    template <class K> void renameTable(const cstr& from, const cstr& to);
    // Rewrites the typed table of row class T without its erased rows (defined with the typed tables).
    template <class T> void compact(unsigned long long batch);

private:
    CDatabase_* database_;
};

extern template CTable_<unsigned int>* CDatabase::createTable_<unsigned int>(const cstr&);
extern template CTable_<unsigned long long>* CDatabase::createTable_<unsigned long long>(const cstr&);
extern template CTable_<unsigned int>* CDatabase::getTable_<unsigned int>(const cstr&);
extern template CTable_<unsigned long long>* CDatabase::getTable_<unsigned long long>(const cstr&);
extern template void CDatabase::renameTable<unsigned int>(const cstr&, const cstr&);
extern template void CDatabase::renameTable<unsigned long long>(const cstr&, const cstr&);

} // namespace vx
