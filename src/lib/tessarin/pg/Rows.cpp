// Rows written as values: inserts (one row prepared, several through COPY), updates and deletes, and
// the cache of prepared statements.
#include "pg/CDB_.h"

namespace vx {

using namespace rk;

namespace {

// The table's columns that a row names, in table order, with their names as the row's keys.
struct SelectedColumns {
    // These point into the ColumnRows given to selectColumns, which must outlive this object.
    std::vector<const ColumnRow*> columns;
    // keys[i] belongs to columns[i]; keeping them saves building each key again for every row of a
    // bulk insert.
    std::vector<cstr> keys;
};

// Walks the table's columns rather than the row, so the order does not depend on the map. A key
// that matches no column is silently left out, and the caller has to compare sizes to notice it.
SelectedColumns selectColumns(const ColumnRows& columns, const cvar::map_t& row) {
    SelectedColumns selected;
    for (const ColumnRow& c : columns) {
        cstr key(c.name);
        if (!row.count(key)) continue;
        selected.columns.push_back(&c);
        selected.keys.push_back(std::move(key));
    }
    return selected;
}

// Each selected column with the row's value for it, in order.
template <class F> void eachField(const SelectedColumns& selected, const cvar::map_t& row, F&& field) {
    // Equal size alone would let {a, c} pass for {a, b}; the lookup of each selected key below
    // covers that case.
    if (row.size() != selected.columns.size()) refuse("bulk rows must have identical keys");
    for (size_t i = 0; i < selected.columns.size(); ++i)
        field(requireField(row, selected.keys[i]), *selected.columns[i]);
}

// Clears `out` first, so one SqlParams can serve many rows. Values come out in the order of
// selected.columns, which the column list and the placeholders also follow.
void bindRow(const SelectedColumns& selected, const cvar::map_t& row, SqlParams& out) {
    out.clear();
    eachField(selected, row,
              [&](const cvar& value, const ColumnRow& c) { out.push_back(bindValue(value, c)); });
}

void checkRow(const SelectedColumns& selected, const cvar::map_t& row) {
    eachField(selected, row, checkBinding);
}

// Positions start at 1: position 2 with an sqlType of bigint gives $2::bigint. The column's type
// is dereferenced unchecked, so callers must have passed bindValue or the type check in
// matchClause first.
std::string placeholder(size_t position, const ColumnRow& column) {
    std::string text = "$";
    text += std::to_string(position);
    text += "::";
    text += column.columnType->sqlType;
    return text;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

} // namespace

// The cache maps the SQL text to the statement's name on the connection, so only identical text is
// reused. A server error while preparing or executing marks the transaction as aborted, which
// later calls test.
PgResult CDB_::prepared_(PgWork& work, const std::string& sql, const SqlParams& parameters) {
    try {
        auto found = statements_.find(sql);
        if (found == statements_.end()) {
            // The entry that goes is the first in the container's own order, not the least
            // recently used. It is erased after unprepare succeeds, so a failure there leaves the
            // entry in place.
            if (statements_.size() >= kStatementCacheSize) {
                const auto evicted = statements_.begin();
                connection_->unprepare(evicted->second);
                statements_.erase(evicted);
            }
            const std::string name = nextName_("cdb_statement_");
            found = statements_.emplace(sql, name).first;
            try {
                connection_->prepare(name, sql);
            } catch (...) {
                // The entry was added before the server knew the statement; left in, it would make
                // the next call execute a name that was never prepared.
                statements_.erase(sql);
                throw;
            }
        }
        return work.execPrepared(found->second, parameters);
    } catch (const PgServerError& e) {
        aborted_ = true;
        noteServerError_(e);
        throw;
    }
}

// Runs `body` with the table's catalog entry and may run it again, after a refusal or after a
// server error, so `body` must build its parameters and SQL from nothing each time.
template <class F> int64_t CDB_::tableStatement_(const cstr& table, F&& body) {
    // Only a call that owns its transaction may start over: inside a caller's transaction a server
    // error also aborts the work done before this call.
    const bool owns = !transaction_ && autoCommit_;
    // Tells whether the last run relied on a kept catalog entry. With a freshly read one, a repeat
    // would see the same catalog, so the error is final.
    bool cached = false;
    const auto attempt = [&](PgWork& work) -> int64_t {
        bool fresh = false;
        const CatalogEntry entry = catalogEntry_(work, table, fresh);
        cached = !fresh;
        if (fresh) return body(work, entry);
        try {
            return body(work, entry);
        } catch (const CError&) {
            // Refusals come before anything is sent: the catalog as it is now decides.
            dropCatalog_(false);
            cached = false;
            return body(work, catalogEntry_(work, table, fresh));
        }
    };
    try {
        return withTransaction_(attempt);
    } catch (const PgServerError& e) {
        // Another connection changed the table; a call that owned its transaction runs once more.
        if (!owns || !cached || !noteServerError_(e)) throw;
        return withTransaction_(attempt);
    }
}

// Takes one row map or a vector of them. An empty vector returns 0 before the table is looked up,
// so even an unknown table name goes unnoticed then.
int64_t CDB_::insert(const cstr& table, const cvar& rows) {
    const cvar& value = rows.deref();
    if (value.tag() != cvar::Map && value.tag() != cvar::Vector)
        refuse("insert requires a row map or vector");
    if (value.tag() == cvar::Vector && value.asVector().empty()) return 0;
    // The first row fixes the column set for the whole call.
    const cvar::map_t& first = requireMap(value.tag() == cvar::Map ? value : value.asVector().front());
    return tableStatement_(table, [&](PgWork& work, const CatalogEntry& entry) {
        return insertRows_(work, entry, first, value);
    });
}

int64_t CDB_::insertRows_(PgWork& work, const CatalogEntry& entry, const cvar::map_t& first,
                          const cvar& rows) {
    const TableRow& t = entry.table;
    const ColumnRows& columns = *entry.columns;
    const SelectedColumns selected = selectColumns(columns, first);
    const size_t count = selected.columns.size();
    if (count < first.size()) refuse("unknown column in inserted row");
    const std::string target = qualifiedName(t.schema, t.name);
    std::vector<std::string> names;
    for (const ColumnRow* c : selected.columns)
        names.push_back(quoteIdentifier(c->name));

    // A row without keys becomes DEFAULT VALUES, since SQL has no empty column list.
    if (rows.tag() == cvar::Map) {
        if (count == 0)
            return execInTransaction(work, "INSERT INTO " + target + " DEFAULT VALUES", {}).affectedRows();
        SqlParams params;
        // Binding comes before the placeholders because it refuses columns without a type, which
        // placeholder dereferences.
        bindRow(selected, first, params);
        std::vector<std::string> placeholders;
        for (size_t i = 0; i < count; ++i)
            placeholders.push_back(placeholder(i + 1, *selected.columns[i]));
        // The text depends on the table and the set of keys, not on the values, so rows of the
        // same shape share one prepared statement.
        const std::string sql = "INSERT INTO " + target + " (" + joined(names, ", ") + ") VALUES (" +
                                joined(placeholders, ", ") + ")";
        return prepared_(work, sql, params).affectedRows();
    }

    if (count == 0) refuse("bulk insertion requires at least one column");
    const cvar::vector_t& list = rows.asVector();
    // Every row is checked before the COPY starts, so a refused row sends nothing, and bound as it is
    // written, so that one row's fields are all the room the rows take.
    for (const cvar& row : list)
        checkRow(selected, requireMap(row));
    // Declared outside the block below, so the COPY object is gone before the savepoint is
    // committed. If a row or the server fails, the savepoint is destroyed uncommitted and the rows
    // written so far are rolled back.
    std::unique_ptr<PgWork> savepoint = work.savepoint();
    {
        PgCopy copy(*savepoint, target, joined(names, ", "));
        SqlParams bound;
        for (const cvar& row : list) {
            bindRow(selected, requireMap(row), bound);
            copy.writeRow(bound);
        }
        // Sends the lines still held below the kCopyPiece threshold and ends the COPY.
        copy.complete();
    }
    savepoint->commit();
    return int64_t(list.size());
}

// Appends to `parameters` and numbers each placeholder by the new size, so it can follow a SET
// list: after two changed columns the first match value is $3.
std::string CDB_::matchClause(const cvar::map_t& match, const ColumnRows& columns, SqlParams& parameters) {
    if (match.empty()) refuse("match must be nonempty; use execute() for all rows");
    std::vector<std::string> conditions;
    for (const ColumnRow& c : columns) {
        const auto found = match.find(cstr(c.name));
        if (found == match.end()) continue;
        if (!c.columnType || c.columnType->serialised) refuse("match requires native SQL columns: " + c.name);
        const cvar& value = found->second.deref();
        // In SQL a comparison with NULL is never true, so a null becomes IS NULL and uses no
        // parameter: matching a null `a` and a 5 in `b` gives a test on `a` and then $1 for `b`.
        if (value.tag() == cvar::Null) {
            if (hasTagMetadata(value)) refuse("tagged null requires serialized storage");
            conditions.push_back(quoteIdentifier(c.name) + " IS NULL");
            continue;
        }
        parameters.push_back(toSqlValue(value, c.columnType));
        conditions.push_back(quoteIdentifier(c.name) + "=" + placeholder(parameters.size(), c));
    }
    // Each condition stands for one key of the match, so fewer conditions than keys means some key
    // named no column. Without this the statement would hit more rows than asked for.
    if (conditions.size() < match.size()) refuse("unknown column in match");
    return joined(conditions, " AND ");
}

int64_t CDB_::update(const cstr& table, const cvar& changes, const cvar& match) {
    const cvar::map_t& set = requireMap(changes);
    const cvar::map_t& where = requireMap(match);
    if (set.empty()) refuse("update changes must be nonempty");
    return tableStatement_(table, [&](PgWork& work, const CatalogEntry& entry) {
        const TableRow& t = entry.table;
        const ColumnRows& columns = *entry.columns;
        SqlParams params;
        std::vector<std::string> items;
        for (const ColumnRow& c : columns) {
            const auto found = set.find(cstr(c.name));
            if (found == set.end()) continue;
            // Pushed before the placeholder is built, because params.size() is then the number of
            // this value.
            params.push_back(bindValue(found->second, c));
            items.push_back(quoteIdentifier(c.name) + "=" + placeholder(params.size(), c));
        }
        if (items.size() < set.size()) refuse("unknown column in update");
        // Must follow the SET loop: the match values continue in the same parameter list.
        const std::string where_ = matchClause(where, columns, params);
        const std::string sql =
            "UPDATE " + qualifiedName(t.schema, t.name) + " SET " + joined(items, ", ") + " WHERE " + where_;
        return prepared_(work, sql, params).affectedRows();
    });
}

// An empty match is refused in matchClause, so a DELETE without conditions is never built here.
int64_t CDB_::erase(const cstr& table, const cvar& match) {
    const cvar::map_t& where = requireMap(match);
    return tableStatement_(table, [&](PgWork& work, const CatalogEntry& entry) {
        const TableRow& t = entry.table;
        const ColumnRows& columns = *entry.columns;
        SqlParams params;
        const std::string clause = matchClause(where, columns, params);
        return prepared_(work, "DELETE FROM " + qualifiedName(t.schema, t.name) + " WHERE " + clause, params)
            .affectedRows();
    });
}

} // namespace vx
