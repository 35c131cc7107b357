// Queries through server-side cursors, fetched in batches.
#include "pg/CDB_.h"

namespace vx {

using namespace rk;

template <class F>
void CDB_::cursor_(const cstr& sql, const CVector<cvar>& parameters, bool mapMode, F&& body) {
    statementKeyword(sql);
    const SqlParams params = toParameters(parameters);
    requireNotInRowCallback();
    if (aborted_) refuse("transaction is aborted; call rollback()");
    const bool owns = openTransaction_();
    PgWork& work = *transaction_;
    const std::string name = nextName_("cdb_cursor_");
    try {
        execInTransaction(work, "DECLARE " + name + " NO SCROLL CURSOR FOR " + sql, params);
    } catch (...) {
        if (owns) rollback_();
        throw;
    }
    try {
        const PgResult head = execInTransaction(work, "FETCH FORWARD 0 FROM " + name, {});
        const ColumnRows columns = resultColumns_(work, head, mapMode);
        body(work, name, columns);
        execInTransaction(work, "CLOSE " + name, {});
    } catch (...) {
        inRowCallback_ = false;
        if (!aborted_) {
            try {
                execInTransaction(work, "CLOSE " + name, {});
            } catch (...) {
                // The first failure is the one the caller needs.
            }
        }
        if (owns) rollback_();
        throw;
    }
    if (owns) commit_();
}

bool CDB_::query_(const cstr& sql, const CVector<cvar>& parameters, bool mapMode,
                  const std::function<bool(const cvar&)>& callback) {
    if (!callback) refuse("empty row callback");
    bool complete = true;
    cursor_(sql, parameters, mapMode, [&](PgWork& work, const std::string& name, const ColumnRows& columns) {
        const std::string fetch = "FETCH FORWARD " + std::to_string(kCursorBatch) + " FROM " + name;
        while (true) {
            const PgResult batch = execInTransaction(work, fetch, {});
            for (size_t r = 0; r < batch.rows(); ++r) {
                const cvar row = rowValue(batch, r, columns, mapMode);
                inRowCallback_ = true;
                const bool more = callback(row);
                inRowCallback_ = false;
                if (!more) {
                    complete = false;
                    return;
                }
            }
            if (batch.rows() < kCursorBatch) return;
        }
    });
    return complete;
}

cvar CDB_::get_(const cstr& sql, const CVector<cvar>& parameters, bool mapMode) {
    cvar result = cvar::none();
    cursor_(sql, parameters, mapMode, [&](PgWork& work, const std::string& name, const ColumnRows& columns) {
        const PgResult first = execInTransaction(work, "FETCH FORWARD 1 FROM " + name, {});
        if (first.rows() > 0) result = rowValue(first, 0, columns, mapMode);
    });
    return result;
}

} // namespace vx
