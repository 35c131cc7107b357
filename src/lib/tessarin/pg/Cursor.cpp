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

// With `single`, the zero-row fetch, a one-row fetch and the close go to the server in one exchange and
// the body gets the one-row fetch's result; otherwise it gets the zero-row fetch's, fetches on its own
// and the close follows it.
template <class F>
void CDB_::cursor_(const cstr& sql, const SqlParams& params, bool mapMode, bool single, F&& body) {
    const bool owns = openTransaction_();
    PgWork& work = *transaction_;
    const std::string name = nextName_("cdb_cursor_");
    try {
        execInTransaction(work, "DECLARE " + name + " NO SCROLL CURSOR FOR " + sql, params);
    } catch (...) {
        if (owns) rollback_();
        throw;
    }
    const std::string head = "FETCH FORWARD 0 FROM " + name;
    const std::string close = "CLOSE " + name;
    bool closed = false;
    try {
        if (single) {
            std::vector<PgResult> results =
                execBatchInTransaction(work, {head, "FETCH FORWARD 1 FROM " + name, close});
            closed = true;
            const ColumnRows columns = resultColumns_(work, results[0], mapMode);
            body(work, name, columns, results[1]);
        } else {
            const PgResult none = execInTransaction(work, head, {});
            const ColumnRows columns = resultColumns_(work, none, mapMode);
            body(work, name, columns, none);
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

// A point query's cursor with its parameters written into the DECLARE. Inside an open transaction the
// DECLARE, both fetches and the close are one exchange. A call that owns its transaction sends its own
// BEGIN, the DECLARE and both fetches as one exchange; the one-row fetch's result describes the columns
// as the zero-row fetch's would, since both come from the one cursor. The close goes with the
// COMMIT once the row has been converted, so that a refused row still rolls back. A query whose last
// row on this connection had no field that converting can refuse (its text is settled) is one
// exchange: the DECLARE and both fetches in an implicit transaction. The body gets the result that
// describes the columns and the one-row fetch's result, and says whether the row's fields were of
// that kind.
template <class F> void CDB_::pointQuery_(const std::string& settledKey, const std::string& query, F&& body) {
    const std::string name = nextName_("cdb_cursor_");
    const std::string declare = "DECLARE " + name + " NO SCROLL CURSOR FOR " + query;
    const std::string head = "FETCH FORWARD 0 FROM " + name;
    const std::string first = "FETCH FORWARD 1 FROM " + name;
    const std::string close = "CLOSE " + name;
    if (transaction_ || !autoCommit_) {
        openTransaction_();
        PgWork& work = *transaction_;
        const std::vector<PgResult> results = execBatchInTransaction(work, {declare, head, first, close});
        body(work, results[1], results[2]);
        return;
    }
    const std::unique_ptr<PgWork> work = PgWork::direct(*connection_);
    if (settledPointQueries_.count(settledKey) != 0) {
        // Statements sent together outside a block run as one implicit transaction, which the server
        // commits, ending the cursor with it, once the fetch is answered.
        const PgResult row = execJoinedInTransaction(*work, {declare, head, first});
        try {
            noteSettled_(settledKey, body(*work, row, row));
        } catch (...) {
            // The table changed since: the next call converts the row before it commits.
            noteSettled_(settledKey, false);
            throw;
        }
        return;
    }
    bool declared = false;
    bool converted = false;
    try {
        const PgResult row = execJoinedInTransaction(*work, {"BEGIN", declare, head, first});
        declared = true;
        const bool settled = body(*work, row, row);
        converted = true;
        execJoinedInTransaction(*work, {close, "COMMIT"});
        noteSettled_(settledKey, settled);
    } catch (...) {
        // After a refused row the cursor is closed first, as after any failure that left it usable.
        try {
            if (declared && !converted)
                work->execJoined({close, "ROLLBACK"});
            else
                work->execJoined({"ROLLBACK"});
        } catch (...) {
            // The first failure is the one the caller needs; a lost connection ends the block anyway.
        }
        throw;
    }
}

void CDB_::noteSettled_(const std::string& key, bool settled) {
    if (!settled) {
        settledPointQueries_.erase(key);
        return;
    }
    if (settledPointQueries_.size() >= kStatementCacheSize) settledPointQueries_.clear();
    settledPointQueries_.insert(key);
}

// The next batch is asked for once every row of a full batch has been handed over, so the server runs
// no row that the callback has not asked for by going on.
bool CDB_::query_(const cstr& sql, const CVector<cvar>& parameters, bool mapMode,
                  const std::function<bool(const cvar&)>& callback) {
    if (!callback) refuse("empty row callback");
    const SqlParams params = cursorParameters_(sql, parameters);
    bool complete = true;
    cursor_(sql, params, mapMode, false,
            [&](PgWork& work, const std::string& name, const ColumnRows& columns, const PgResult&) {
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

cvar CDB_::get_(const cstr& sql, const CVector<cvar>& parameters, bool mapMode) {
    const SqlParams params = cursorParameters_(sql, parameters);
    cvar result = cvar::none();
    std::vector<std::optional<std::string_view>> texts;
    if (const std::optional<std::string> query = withLiteralParameters(sql, params, *connection_)) {
        std::string settledKey = mapMode ? "map:" : "vector:";
        settledKey += sql;
        pointQuery_(settledKey, *query, [&](PgWork& work, const PgResult& head, const PgResult& first) {
            const ColumnRows columns = resultColumns_(work, head, mapMode);
            if (first.rows() > 0) result = rowValue(first, 0, columns, mapMode, texts);
            return !rowCanBeRefused(columns);
        });
    } else {
        cursor_(sql, params, mapMode, true,
                [&](PgWork&, const std::string&, const ColumnRows& columns, const PgResult& first) {
                    if (first.rows() > 0) result = rowValue(first, 0, columns, mapMode, texts);
                });
    }
    return result;
}

} // namespace vx
