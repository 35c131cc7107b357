// The schema file and its change journal: a CREATE or DROP changes the table directory and the schema
// file, which cannot change in one step, so the journal records both versions first and the recovery
// picks the one that the table directory agrees with.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "sql/SQL.h"
#include "sys/cSaveAtomicDetail.h"
#include "vx/CFileInfo.h"

namespace vx::rk {

using detail::sqlError;

namespace {

bool validTableName(const cstr& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(cstr("/\\\0", 3)) == cstr::npos;
}

cstr tableDirectory(const cstr& database, const cstr& table, bool big) {
    return database + "/" + table + (big ? ".table64" : ".table32");
}

} // namespace

namespace detail {

bool anyEntryAt(const cstr& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0) return true;
    return errno != ENOENT && errno != ENOTDIR;
}

} // namespace detail

using detail::anyEntryAt;

void SQL::changeSchema(const cvar& newSchema, const cstr& table, bool big, bool create) {
    if (!validTableName(table)) sqlError("invalid table name: " + detail::echoText(table));
    if (create &&
        (anyEntryAt(tableDirectory(path, table, false)) || anyEntryAt(tableDirectory(path, table, true))))
        sqlError("table already exists without SQL schema: " + table);
    // Kept handles and plans go before the table is made or erased.
    forgetPrepared();
    cvar journal;
    journal["before"] = schema;
    journal["after"] = newSchema;
    journal["table"] = table;
    journal["big"] = big;
    journal["create"] = create;
    vx::detail::saveVarAtomic(journal, schemaPath + ".change");
    try {
        if (create)
            createStoredTable(newSchema, table, big);
        else
            database.eraseTable(table);
    } catch (...) {
        try {
            recoverSchemaChange();
        } catch (...) {
        }
        throw;
    }
    recoverSchemaChange();
}

void SQL::recoverSchemaChange() {
    const cstr journalPath = schemaPath + ".change";
    if (!anyEntryAt(journalPath)) return;
    cvar journal;
    journal.open(journalPath);
    const cvar& table = journal.at(cstr("table"));
    const cvar& big = journal.at(cstr("big"));
    const cvar& create = journal.at(cstr("create"));
    if (!table.isString() || !validTableName(static_cast<const cstr&>(table)) || !big.isBool() ||
        !create.isBool())
        sqlError("invalid pending schema change");
    const cvar& before = journal.at(cstr("before"));
    if (!before.isMap()) sqlError("invalid pending schema change");
    const cvar& after = journal.at(cstr("after"));
    if (!after.isMap()) sqlError("invalid pending schema change");
    const bool isBig = bool(big);
    const bool isCreate = bool(create);
    const bool present =
        cFileInfo(tableDirectory(path, static_cast<const cstr&>(table), isBig), false).type ==
        CFileInfo::Type::directory;
    const cvar chosen = present == isCreate ? after : before;
    if (!isCreate && !present) {
        // A drop whose removal stopped part-way leaves the table's staged copy: the removal is finished.
        const cstr staged = tableDirectory(path, static_cast<const cstr&>(table), isBig) + ".pending";
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::path(staged.c_str()), error);
        if (error) throw CError("failed to remove " + staged + ": " + error.message());
    }
    vx::detail::saveVarAtomic(chosen, schemaPath);
    forgetPrepared();
    schema = chosen;
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(journalPath.c_str()), error);
    if (error) throw CError("failed to remove " + journalPath + ": " + error.message());
}

void SQL::createStoredTable(const cvar&, const cstr& name, bool big) {
    if (big)
        database.createTable_<unsigned long long>(name);
    else
        database.createTable_<unsigned int>(name);
}

} // namespace vx::rk
