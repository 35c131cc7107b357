// Queries through server-side cursors, fetched in batches.
#include "pg/CDB_.h"

namespace vx {

using namespace rk;

SqlParams CDB_::cursorParameters_(const cstr& sql, const CVector<cvar>& parameters) {
    statementKeyword(sql);
    SqlParams params = toParameters(parameters);
    requireNotInRowCallback();
    if (aborted_) refuse("transaction is aborted; call rollback()");
    return params;
}

// The cursor is declared with the parameters bound, so the text reaches the server unchanged and as
// one statement. The columns are described from the zero-row fetch before any row runs; the body
// fetches and sets `closed` when it sent the close itself, otherwise the close follows it. A call that
// owns its transaction commits only once every row has been converted and rolls back when one was
// refused; after a server error the rollback goes alone, since nothing else runs in an aborted block.
template <class F> void CDB_::cursor_(const cstr& sql, const SqlParams& params, bool mapMode, F&& body) {
    const bool owns = openTransaction_();
    PgWork& work = *transaction_;
    const std::string name = nextName_("cdb_cursor_");
    try {
        execInTransaction(work, "DECLARE " + name + " NO SCROLL CURSOR FOR " + sql, params);
    } catch (...) {
        if (owns) rollback_();
        throw;
    }
    const std::string close = "CLOSE " + name;
    bool closed = false;
    try {
        const PgResult none = execInTransaction(work, "FETCH FORWARD 0 FROM " + name, {});
        const ColumnRows columns = resultColumns_(work, none, mapMode);
        body(work, name, columns, closed);
        if (!closed) {
            closed = true;
            execInTransaction(work, close, {});
        }
    } catch (...) {
        inRowCallback_ = false;
        if (!aborted_ && !closed) {
            try {
                execInTransaction(work, close, {});
            } catch (...) {
                // The first failure is the one the caller needs.
            }
        }
        if (owns) rollback_();
        throw;
    }
    if (owns) commit_();
}

// The next batch is asked for once every row of a full batch has been handed over, so the server runs
// no row that the callback has not asked for by going on.
bool CDB_::query_(const cstr& sql, const CVector<cvar>& parameters, bool mapMode,
                  const std::function<bool(const cvar&)>& callback) {
    if (!callback) refuse("empty row callback");
    const SqlParams params = cursorParameters_(sql, parameters);
    bool complete = true;
    cursor_(sql, params, mapMode,
            [&](PgWork& work, const std::string& name, const ColumnRows& columns, bool&) {
                const std::vector<std::string> fetch{"FETCH FORWARD " + std::to_string(kCursorBatch) +
                                                     " FROM " + name};
                std::vector<std::optional<std::string_view>> texts;
                // A vector row keeps its room from row to row; its fields are released after each call.
                cvar row = mapMode ? cvar() : cvar(cvar::vector_t());
                while (true) {
                    const PgResult batch = execJoinedInTransaction(work, fetch);
                    for (size_t r = 0; r < batch.rows(); ++r) {
                        if (mapMode)
                            row = rowValue(batch, r, columns, true, texts);
                        else
                            rowValues(batch, r, columns, texts, row.asVector());
                        inRowCallback_ = true;
                        const bool more = callback(row);
                        inRowCallback_ = false;
                        if (mapMode)
                            row = cvar();
                        else
                            row.asVector().clear();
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

// The one-row fetch and the close share an exchange: converting the row sends nothing, so the server
// sees the statements in their order, and the COMMIT of an owned transaction still waits for the row.
cvar CDB_::get_(const cstr& sql, const CVector<cvar>& parameters, bool mapMode) {
    const SqlParams params = cursorParameters_(sql, parameters);
    cvar result = cvar::none();
    cursor_(sql, params, mapMode,
            [&](PgWork& work, const std::string& name, const ColumnRows& columns, bool& closed) {
                const std::vector<PgResult> results =
                    execBatchInTransaction(work, {"FETCH FORWARD 1 FROM " + name, "CLOSE " + name});
                closed = true;
                std::vector<std::optional<std::string_view>> texts;
                if (results[0].rows() > 0) result = rowValue(results[0], 0, columns, mapMode, texts);
            });
    return result;
}

} // namespace vx
