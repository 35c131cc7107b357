// The public handle: every operation runs inside the client's error mapping.
#include "vx/CDB.h"

#include "pg/CDB_.h"
#include "vx/KXParser.h"

namespace vx {

namespace {

// Refusals pass as they are, server errors carry their SQLSTATE, everything else is translated.
template <class F> decltype(auto) mapped(F&& body) {
    try {
        return body();
    } catch (const CError&) {
        // This handler has to come before the catch-all, since handlers are tried in order and a
        // refusal would otherwise be translated and lose its own text.
        throw;
    } catch (const rk::PgServerError& e) {
        // The code goes in front of the server text, so a missing table reads "CDB SQLSTATE 42P01:
        // ...".
        throw CExternalError("CDB SQLSTATE " + e.sqlstate() + ": " + e.what(), e.cause());
    } catch (...) {
        // Nothing is returned after this call, so for a body with a result it must leave by
        // throwing. It needs the exception still being handled, so it belongs inside the handler.
        translateCurrentException();
    }
}

} // namespace

// The handle owns the implementation object. If its construction throws, the error is mapped like
// any other and no handle exists to be destroyed.
CDB::CDB(const cstr& connection) : impl_(mapped([&] { return new CDB_(connection); })) {}

CDB::~CDB() {
    delete impl_;
}

void CDB::createTable(const cvar& schema) {
    mapped([&] { impl_->createTable(schema); });
}

void CDB::createTable(const cstr& kvon) {
    mapped([&] {
        KVONParser parser;
        impl_->createTable(parser.parse(kvon, false));
    });
}

void CDB::createTable(const char* kvon) {
    mapped([&] {
        // The pointer is tested before a cstr is built from it.
        if (!kvon) rk::refuse("null KVON string");
        KVONParser parser;
        impl_->createTable(parser.parse(cstr(kvon), false));
    });
}

void CDB::dropTable(const cstr& name, bool ifExists) {
    mapped([&] { impl_->dropTable(name, ifExists); });
}

void CDB::createIndex(const cstr& table, const cvar& definition) {
    mapped([&] { impl_->createIndex(table, definition); });
}

void CDB::dropIndex(const cstr& name, bool ifExists) {
    mapped([&] { impl_->dropIndex(name, ifExists); });
}

cvar CDB::schema() {
    // Without a name the result is a vector describing the listed tables; the overload below
    // returns a single description, or none for an unknown table.
    return mapped([&] { return impl_->schema_(std::nullopt); });
}

cvar CDB::schema(const cstr& table) {
    return mapped([&] { return impl_->schema_(std::string(table)); });
}

int64_t CDB::execute(const cstr& sql, const CVector<cvar>& parameters) {
    return mapped([&] { return impl_->execute_(sql, parameters); });
}

bool CDB::query(const cstr& sql, const CVector<cvar>& parameters, const RowCallback& callback) {
    return mapped([&] {
        // Refused before any SQL is sent, so an empty callback leaves the transaction state
        // untouched.
        if (!callback) rk::refuse("empty row callback");
        return impl_->query_(sql, parameters, false,
                             [&](const cvar& row) { return callback(row.asVector()); });
    });
}

bool CDB::queryMap(const cstr& sql, const CVector<cvar>& parameters, const MapCallback& callback) {
    return mapped([&] {
        if (!callback) rk::refuse("empty row callback");
        return impl_->query_(sql, parameters, true, [&](const cvar& row) { return callback(row.asMap()); });
    });
}

cvar CDB::get(const cstr& sql, const CVector<cvar>& parameters) {
    return mapped([&] { return impl_->get_(sql, parameters, false); });
}

cvar CDB::getMap(const cstr& sql, const CVector<cvar>& parameters) {
    return mapped([&] { return impl_->get_(sql, parameters, true); });
}

int64_t CDB::insert(const cstr& table, const cvar& rows) {
    return mapped([&] { return impl_->insert(table, rows); });
}

int64_t CDB::update(const cstr& table, const cvar& changes, const cvar& match) {
    return mapped([&] { return impl_->update(table, changes, match); });
}

int64_t CDB::erase(const cstr& table, const cvar& match) {
    return mapped([&] { return impl_->erase(table, match); });
}

void CDB::begin() {
    mapped([&] { impl_->begin_(); });
}

void CDB::commit() {
    mapped([&] {
        // The check sits here and not in commit_(), because runTransaction_ and withTransaction_
        // call commit_() for their own transactions. begin_(), rollback() and setAutoCommit_() do
        // the check themselves.
        impl_->requireTransactionControl();
        impl_->commit_();
    });
}

void CDB::rollback() {
    mapped([&] { impl_->rollback(); });
}

void CDB::setAutoCommit(bool on) {
    mapped([&] { impl_->setAutoCommit_(on); });
}

bool CDB::autoCommit() const {
    return impl_->autoCommit();
}

bool CDB::inTransaction() const {
    return impl_->inTransaction();
}

void CDB::transaction(const TransactionBody& body) {
    // The body receives this same handle, so its calls join the transaction opened for it.
    mapped([&] { impl_->runTransaction_(body, *this); });
}

} // namespace vx
