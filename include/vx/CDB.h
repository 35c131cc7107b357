// The PostgreSQL client: tables from value schemas, rows as values through prepared statements, COPY
// and cursors, transactions with savepoints, and the catalog read back as schema values.
#pragma once

#include <cstdint>
#include <functional>

#include "vx/cvar.h"

namespace vx {

class CDB_;

class CDB {
public:
    using RowCallback = std::function<bool(const CVector<cvar>&)>;
    using MapCallback = std::function<bool(const CHashMap<cstr, cvar>&)>;
    using TransactionBody = std::function<void(CDB&)>;

    // Opens the connection (libpq keyword or URI syntax); servers before PostgreSQL 15 are refused.
    explicit CDB(const cstr& connection);
    // Rolls back an open transaction and closes the connection.
    ~CDB();
    CDB(const CDB&) = delete;
    CDB& operator=(const CDB&) = delete;

    void createTable(const cvar& schema);
    void createTable(const cstr& kvon);
    void createTable(const char* kvon);
    void dropTable(const cstr& name, bool ifExists);
    void createIndex(const cstr& table, const cvar& definition);
    void dropIndex(const cstr& name, bool ifExists);
    // Every visible table's schema, or one table's schema (none when it does not exist).
    cvar schema();
    cvar schema(const cstr& table);

    // A command without result rows; returns the count of affected rows.
    int64_t execute(const cstr& sql, const CVector<cvar>& parameters);
    // Rows through a cursor; true when every row was delivered, false when the callback stopped.
    bool query(const cstr& sql, const CVector<cvar>& parameters, const RowCallback& callback);
    bool queryMap(const cstr& sql, const CVector<cvar>& parameters, const MapCallback& callback);
    // The first row, or none.
    cvar get(const cstr& sql, const CVector<cvar>& parameters);
    cvar getMap(const cstr& sql, const CVector<cvar>& parameters);

    // A row map or a vector of row maps (the latter through COPY); returns the count of rows.
    int64_t insert(const cstr& table, const cvar& rows);
    int64_t update(const cstr& table, const cvar& changes, const cvar& match);
    int64_t erase(const cstr& table, const cvar& match);

    void begin();
    void commit();
    void rollback();
    void setAutoCommit(bool on);
    bool autoCommit() const;
    bool inTransaction() const;
    // Runs the body in a transaction of its own: committed on return, rolled back on failure.
    void transaction(const TransactionBody& body);

private:
    CDB_* impl_;
};

} // namespace vx
