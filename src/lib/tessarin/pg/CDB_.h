// The implementation object of vx::CDB: the connection, the one transaction and the statement cache.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pg/PgAdapter.h"
#include "pg/SqlValues.h"
#include "vx/CDB.h"

namespace vx {

namespace rk {

// One table as the catalog describes it.
struct TableRow {
    uint32_t oid = 0;
    std::string schema;
    std::string name;
    std::string relkind;
    std::string relpersistence;
    bool isPartition = false;
};

// One table column as the catalog describes it, after its metadata comment has been read.
struct ColumnRow {
    std::string name;
    int32_t number = 0;
    uint32_t typeOid = 0;
    const ColumnType* columnType = nullptr;
    std::string sqlType;
    bool nullable = true;
    std::string identity;
    std::string generated;
    std::string defaultSql;
    cvar metadata; // null when the comment carries none
};

using ColumnRows = std::vector<ColumnRow>;

// What a connection remembers of one table between calls.
struct CatalogEntry {
    TableRow table;
    std::shared_ptr<const ColumnRows> columns;
};

inline constexpr size_t kCursorBatch = 256;
inline constexpr size_t kStatementCacheSize = 64;
// Tables remembered per connection; a full catalog record set is dropped and read again.
inline constexpr size_t kCatalogCacheSize = 256;
inline constexpr const char* kMetadataPrefix = "tessarin.cdb.v1:";

// The leading keyword of a statement, upper case, after whitespace and comments.
std::string statementKeyword(std::string_view sql);
// One past the `*/` that closes the comment opening at `start` (comments nest), or npos when the text
// ends first.
size_t blockCommentEnd(std::string_view sql, size_t start);
SqlParams toParameters(const CVector<cvar>& parameters);
SqlValue bindValue(const cvar& value, const ColumnRow& column);
// Refuses what `bindValue` refuses, converting only what its checks need.
void checkBinding(const cvar& value, const ColumnRow& column);
// A field's value from its text (nothing for a null) as `PgResult::value` reads it.
cvar field_(const PgResult& result, size_t row, size_t column, const std::optional<std::string_view>& text,
            const ColumnRow& description);
// A row's value; `texts` is room for its fields' texts, kept between rows.
cvar rowValue(const PgResult& result, size_t row, const ColumnRows& columns, bool mapMode,
              std::vector<std::optional<std::string_view>>& texts);
// A row's fields in order into `out`, which is cleared first.
void rowValues(const PgResult& result, size_t row, const ColumnRows& columns,
               std::vector<std::optional<std::string_view>>& texts, cvar::vector_t& out);

} // namespace rk

class CDB_ {
public:
    explicit CDB_(const cstr& connection);
    ~CDB_();
    CDB_(const CDB_&) = delete;
    CDB_& operator=(const CDB_&) = delete;

    void createTable(const cvar& schema);
    void dropTable(const cstr& name, bool ifExists);
    void createIndex(const cstr& table, const cvar& definition);
    void dropIndex(const cstr& name, bool ifExists);
    cvar schema_(const std::optional<std::string>& table);

    int64_t execute_(const cstr& sql, const CVector<cvar>& parameters);
    // Rows through a cursor; the callback gets each row value and says whether to go on.
    bool query_(const cstr& sql, const CVector<cvar>& parameters, bool mapMode,
                const std::function<bool(const cvar&)>& callback);
    cvar get_(const cstr& sql, const CVector<cvar>& parameters, bool mapMode);

    int64_t insert(const cstr& table, const cvar& rows);
    int64_t update(const cstr& table, const cvar& changes, const cvar& match);
    int64_t erase(const cstr& table, const cvar& match);

    void begin_();
    void commit_();
    void rollback_() noexcept;
    void rollback();
    void setAutoCommit_(bool on);
    void runTransaction_(const CDB::TransactionBody& body, CDB& self);

    bool autoCommit() const noexcept { return autoCommit_; }
    bool inTransaction() const noexcept { return transaction_ != nullptr; }

    void requireNotInRowCallback() const;
    void requireTransactionControl() const;

    // The statement transaction rule around a body that runs in the transaction.
    template <class F> decltype(auto) withTransaction_(F&& body);
    rk::PgResult execInTransaction(rk::PgWork& work, const std::string& sql, const rk::SqlParams& parameters);
    std::vector<rk::PgResult> execBatchInTransaction(rk::PgWork& work,
                                                     const std::vector<std::string>& statements);
    rk::PgResult execJoinedInTransaction(rk::PgWork& work, const std::vector<std::string>& statements);

    // The catalog.
    std::optional<rk::TableRow> findTableRow_(rk::PgWork& work, std::string_view name);
    rk::TableRow tableRow_(rk::PgWork& work, std::string_view name);
    rk::ColumnRows columns_(rk::PgWork& work, uint32_t table);
    cvar describe_(rk::PgWork& work, const rk::TableRow& table);
    cvar describeTables_(rk::PgWork& work, const std::optional<std::string>& name);
    rk::ColumnRows resultColumns_(rk::PgWork& work, const rk::PgResult& result, bool mapMode);

    // Catalog records of this connection, read on first use.
    rk::CatalogEntry catalogEntry_(rk::PgWork& work, const cstr& table, bool& fresh);
    std::shared_ptr<const rk::ColumnRows> tableColumns_(rk::PgWork& work, uint32_t table);
    // Reads the table's columns and keeps them in place of what was kept.
    std::shared_ptr<const rk::ColumnRows> readTableColumns_(rk::PgWork& work, uint32_t table);
    // Forgets every record; `changedHere` when this connection changed a definition, so that a rollback
    // of the open transaction also forgets what was read after the change.
    void dropCatalog_(bool changedHere) noexcept;

private:
    // Opens a transaction when none is open; true when the caller owns it.
    bool openTransaction_();
    std::string nextName_(const char* prefix);
    std::string indexSql(const cvar& definition, const std::string& schema, const std::string& table,
                         bool concurrentAllowed);
    int64_t insertRows_(rk::PgWork& work, const rk::CatalogEntry& table, const cvar::map_t& first,
                        const cvar& rows);
    // A write to one table: its catalog record is taken from the cache, and read again once when
    // what the cache holds refuses the call or the server no longer knows a table or column.
    template <class F> int64_t tableStatement_(const cstr& table, F&& body);
    // Drops the catalog records when the server no longer knows a table or column; true then.
    bool noteServerError_(const rk::PgServerError& error) noexcept;
    std::string matchClause(const cvar::map_t& match, const rk::ColumnRows& columns,
                            rk::SqlParams& parameters);
    rk::PgResult prepared_(rk::PgWork& work, const std::string& sql, const rk::SqlParams& parameters);
    void dropObject_(const char* what, const cstr& name, bool ifExists);
    // The checks before a query and its converted parameters.
    rk::SqlParams cursorParameters_(const cstr& sql, const CVector<cvar>& parameters);
    template <class F> void cursor_(const cstr& sql, const rk::SqlParams& params, bool mapMode, F&& body);

    std::unique_ptr<rk::PgConnection> connection_;
    std::unique_ptr<rk::PgWork> transaction_;
    bool autoCommit_ = true;
    bool aborted_ = false;
    bool inTransactionBody_ = false;
    bool inRowCallback_ = false;
    uint64_t nameCounter_ = 0;
    CHashMap<std::string, std::string> statements_;
    CHashMap<std::string, rk::CatalogEntry> catalog_;
    CHashMap<uint32_t, std::shared_ptr<const rk::ColumnRows>> catalogColumns_;
    // Set when the open transaction changed a definition: its rollback drops what was read since.
    bool catalogChangedInTransaction_ = false;
};

template <class F> decltype(auto) CDB_::withTransaction_(F&& body) {
    requireNotInRowCallback();
    if (aborted_) rk::refuse("transaction is aborted; call rollback()");
    const bool owns = openTransaction_();
    if (!owns) return body(*transaction_);
    using R = decltype(body(*transaction_));
    try {
        if constexpr (std::is_void_v<R>) {
            body(*transaction_);
            commit_();
        } else {
            R result = body(*transaction_);
            commit_();
            return result;
        }
    } catch (...) {
        rollback_();
        throw;
    }
}

} // namespace vx
