// The engine as its run stage sees it: the planner's view, with the stored database that sources are
// read from, the engine's open handles of stored tables and the counts of the reads the run makes. The
// engine object implements it; the calls come when a source is opened, never per row, and the counts are
// plain members.
#pragma once

#include <cstdint>

#include "sql/plan/PlanningEngine.h"
#include "vx/cstr.h"

namespace vx {
class CDatabase;
template <class K> class CVarTable;
} // namespace vx

namespace vx::rk {

class RunningEngine : public PlanningEngine {
public:
    // FROM sources are read through their indexes where WHERE or ON allows; off, every source is scanned.
    bool indexAccess = true;
    // Index probes made so far.
    uint64_t indexLookups = 0;
    // Rows that table scans have read so far.
    uint64_t rowsScanned = 0;
    // Rows that index lookups have read so far.
    uint64_t indexRowsRead = 0;
    // The schema's version, bumped by every change: plans, table handles and index readers kept from an
    // older one are dropped.
    uint64_t schemaGeneration = 0;

    // The database that holds the stored tables.
    virtual CDatabase& storage() = 0;
    // The engine's open handle of a stored table of 32- or 64-bit row ids; kept while the schema stands.
    virtual CVarTable<unsigned int>& tableHandle32(const cstr& table) = 0;
    virtual CVarTable<unsigned long long>& tableHandle64(const cstr& table) = 0;
    template <class K> CVarTable<K>& tableHandle(const cstr& table) {
        if constexpr (sizeof(K) == sizeof(unsigned int))
            return tableHandle32(table);
        else
            return tableHandle64(table);
    }

protected:
    ~RunningEngine() = default;
};

} // namespace vx::rk
