// The catalog read back as table schema values.
#include "pg/CDB_.h"

namespace vx {

using namespace rk;

namespace {

// Shared head of the single-table and all-tables queries. The order of the fields is the one
// readTableRow reads by number, and the trailing space lets a WHERE clause be appended.
constexpr const char* kTableColumns =
    "SELECT c.oid,n.nspname,c.relname,c.relkind,c.relpersistence,c.relispartition FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid=c.relnamespace ";

// to_regclass yields null for an unknown name instead of an error, so a missing table gives no
// rows and the transaction stays usable. Views and sequences are filtered out by their kind.
constexpr const char* kFindTable = "WHERE c.oid=pg_catalog.to_regclass($1) AND c.relkind IN ('r','p','f')";

// A list of privileges passes when one of them is held, so a table that can only be read is listed
// as well.
constexpr const char* kAllTables =
    "WHERE c.relkind IN ('r','p','f') AND n.nspname <> 'information_schema' AND n.nspname !~ '^pg_' AND "
    "pg_catalog.has_schema_privilege(n.oid,'USAGE') AND "
    "pg_catalog.has_table_privilege(c.oid,'SELECT,INSERT,UPDATE,DELETE') ORDER BY n.nspname,c.relname";

// System columns have numbers below 1, and dropped columns keep their row in pg_attribute, so both
// are filtered out. COALESCE turns a missing default or comment into empty text, which columns_
// can read without a null test.
constexpr const char* kColumns =
    "SELECT a.attname,a.attnum,a.atttypid,pg_catalog.format_type(a.atttypid,a.atttypmod),NOT a.attnotnull,"
    "a.attidentity,a.attgenerated,COALESCE(pg_catalog.pg_get_expr(d.adbin,d.adrelid),''),"
    "COALESCE(pg_catalog.col_description(a.attrelid,a.attnum),'') FROM pg_catalog.pg_attribute a "
    "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid=a.attrelid AND d.adnum=a.attnum "
    "WHERE a.attrelid=$1 AND a.attnum>0 AND NOT a.attisdropped ORDER BY a.attnum";

constexpr const char* kConstraints =
    "SELECT conname,contype,condeferrable,pg_catalog.pg_get_constraintdef(oid) FROM pg_catalog.pg_constraint "
    "WHERE conrelid=$1 ORDER BY conname";

// The ordinality keeps the order of the key rather than that of the table: PRIMARY KEY (b, a)
// gives b, then a, even if a was declared first.
constexpr const char* kPrimaryKeyColumns =
    "SELECT a.attname FROM pg_catalog.pg_constraint c CROSS JOIN LATERAL unnest(c.conkey) WITH ORDINALITY "
    "k(num,ord) JOIN pg_catalog.pg_attribute a ON a.attrelid=c.conrelid AND a.attnum=k.num "
    "WHERE c.conrelid=$1 AND c.contype='p' ORDER BY k.ord";

// describe_ reads these fields by number. For a plain index fields 3 to 6 are true and fields 7
// and 8 are false, so a new flag must keep to those ranges. The primary key's index is left out
// because the key is reported separately.
constexpr const char* kIndices =
    "SELECT ci.relname,am.amname,i.indisunique,i.indisvalid,i.indnkeyatts=i.indnatts,i.indexprs IS NULL,"
    "i.indpred IS NULL,i.indnullsnotdistinct,i.indisexclusion,pg_catalog.pg_get_indexdef(i.indexrelid),"
    "i.indexrelid FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ci ON ci.oid=i.indexrelid "
    "JOIN pg_catalog.pg_am am ON am.oid=ci.relam WHERE i.indrelid=$1 AND NOT i.indisprimary ORDER BY "
    "ci.relname";

// Unnesting the arrays side by side pads the shorter ones with nulls. An INCLUDE column has no
// option or operator class and an expression has no matching attribute, so either shows up as a
// null in its row.
constexpr const char* kIndexColumns =
    "SELECT a.attname,k.options,op.opcdefault,k.collid=a.attcollation FROM pg_catalog.pg_index i "
    "CROSS JOIN LATERAL unnest(i.indkey::smallint[],i.indoption::smallint[],i.indclass::oid[],"
    "i.indcollation::oid[]) WITH ORDINALITY k(num,options,opclass,collid,ord) "
    "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid=i.indrelid AND a.attnum=k.num "
    "LEFT JOIN pg_catalog.pg_opclass op ON op.oid=k.opclass WHERE i.indexrelid=$1 ORDER BY k.ord";

// The four flags are in the order of kFeatureReasons, which supplies their texts by position. The
// inheritance test matches a table that is a child, not one that merely has children.
constexpr const char* kFeatures =
    "SELECT c.relrowsecurity OR c.relforcerowsecurity,EXISTS(SELECT FROM pg_catalog.pg_inherits WHERE "
    "inhrelid=c.oid),EXISTS(SELECT FROM pg_catalog.pg_trigger WHERE tgrelid=c.oid AND NOT tgisinternal),"
    "EXISTS(SELECT FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid=a.atttypid WHERE "
    "a.attrelid=c.oid AND a.attnum>0 AND NOT a.attisdropped AND a.attcollation<>t.typcollation) "
    "FROM pg_catalog.pg_class c WHERE c.oid=$1";

constexpr std::array<const char*, 4> kFeatureReasons{"row security policies", "table inheritance",
                                                     "user triggers", "custom column collation"};

// Builds the parameter list for queries that take a single $1; object ids are passed as decimal
// text.
SqlParams textParameter(std::string text) {
    return {SqlValue{std::move(text), true, false}};
}

TableRow readTableRow(const PgResult& r, size_t row) {
    TableRow t;
    t.oid = r.oid(row, 0);
    t.schema = r.text(row, 1);
    t.name = r.text(row, 2);
    t.relkind = r.text(row, 3);
    t.relpersistence = r.text(row, 4);
    t.isPartition = r.boolean(row, 5);
    return t;
}

// Accepts both letter cases and throws on anything else, so a damaged comment is reported instead
// of decoded to wrong bytes.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw CError("CDB: invalid serialized hex digit");
}

cvar decodeMetadata(std::string_view hex) {
    // Two digits make one byte, so an odd length means the text was cut or altered. The pair "4a"
    // becomes 4 * 16 + 10 = 74.
    if (hex.size() % 2 != 0) refuse("invalid serialized hex value");
    std::string bytes(hex.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(hexDigit(hex[2 * i]) << 4 | hexDigit(hex[2 * i + 1]));
    return deserialise(bytes.data(), bytes.size());
}

cvar strings(const std::vector<std::string>& list) {
    cvar::vector_t out;
    out.reserve(list.size());
    for (const std::string& s : list)
        out.push_back(cvar(cstr(s)));
    return cvar(std::move(out));
}

// The column map of one column; reasons it cannot be expressed are added to `reasons`.
cvar describeColumn(const ColumnRow& c, std::vector<std::string>& reasons) {
    cvar::map_t column;
    column.emplace("name", cvar(cstr(c.name)));
    column.emplace("nullable", cvar(c.nullable));
    if (c.columnType) {
        column.emplace("type", cvar(c.columnType->name));
    } else {
        // A type without a matching column type is still described, by the server's own spelling,
        // and is also recorded as a reason.
        column.emplace("type", cvar("sql"));
        column.emplace("sqlType", cvar(cstr(c.sqlType)));
        reasons.push_back("column " + c.name + " uses " + c.sqlType);
    }
    if (!c.identity.empty()) {
        column.emplace("identity", cvar(true));
        // PostgreSQL marks GENERATED BY DEFAULT with "d" and GENERATED ALWAYS with "a"; only the
        // first is expressed by identity alone.
        if (c.identity != "d") reasons.push_back("column " + c.name + " uses GENERATED ALWAYS");
    }
    if (!c.generated.empty()) reasons.push_back("generated column " + c.name);
    // An identity column gets its values from its sequence, so no default is reported for it.
    if (c.identity.empty()) {
        const cvar::map_t* meta = c.metadata.isMap() ? &c.metadata.deref().asMap() : nullptr;
        const cvar* recordedDefault = meta ? findField(*meta, "default") : nullptr;
        const cvar* recordedSql = meta ? findField(*meta, "defaultSql") : nullptr;
        if (!c.defaultSql.empty()) {
            // The recorded value is trusted only while the server's default text still equals the
            // text recorded with it. If 5 was recorded with the text "5" and the default was later
            // altered to 7, the texts differ and the column reports defaultSql "7".
            if (recordedDefault && recordedSql && stringValue(*recordedSql) == c.defaultSql)
                column.emplace("default", *recordedDefault);
            else
                column.emplace("defaultSql", cvar(cstr(c.defaultSql)));
        } else if (recordedDefault && recordedDefault->isNull() && recordedSql &&
                   stringValue(*recordedSql).empty()) {
            // An explicitly recorded null default, with no default expression on the server, is
            // reported as null so that it differs from a column for which no default was recorded.
            column.emplace("default", cvar());
        }
    }
    return cvar(std::move(column));
}

} // namespace

// A missing table is an empty result here, not a refusal; tableRow_ is the variant that refuses.
std::optional<TableRow> CDB_::findTableRow_(PgWork& work, std::string_view name) {
    const PgResult r = execInTransaction(work, std::string(kTableColumns) + kFindTable,
                                         textParameter(parseQualifiedName(name)));
    if (r.rows() == 0) return std::nullopt;
    return readTableRow(r, 0);
}

TableRow CDB_::tableRow_(PgWork& work, std::string_view name) {
    std::optional<TableRow> row = findTableRow_(work, name);
    if (!row) refuse("table does not exist: " + std::string(name));
    return std::move(*row);
}

ColumnRows CDB_::columns_(PgWork& work, uint32_t table) {
    const PgResult r = execInTransaction(work, kColumns, textParameter(std::to_string(table)));
    ColumnRows out;
    out.reserve(r.rows());
    for (size_t i = 0; i < r.rows(); ++i) {
        ColumnRow c;
        c.name = r.text(i, 0);
        c.number = int32_t(r.integer(i, 1));
        c.typeOid = r.oid(i, 2);
        c.sqlType = r.text(i, 3);
        c.nullable = r.boolean(i, 4);
        c.identity = r.text(i, 5);
        c.generated = r.text(i, 6);
        c.defaultSql = r.text(i, 7);
        // The type found by oid is the starting point, and stays null for an unknown oid. Metadata
        // in the comment can name a more specific type below.
        c.columnType = columnTypeForOid(c.typeOid);
        const std::string_view comment = r.text(i, 8);
        const std::string_view prefix(kMetadataPrefix);
        // Column comments without the prefix belong to the user and are left alone, so such a
        // column keeps the type found by its oid.
        if (comment.size() >= prefix.size() && comment.substr(0, prefix.size()) == prefix) {
            c.metadata = decodeMetadata(comment.substr(prefix.size()));
            const cvar::map_t& meta = requireMap(c.metadata);
            c.columnType = &findColumnType(stringValue(requireField(meta, "type")));
            // The comment survives an ALTER COLUMN TYPE made elsewhere. Values would then be
            // converted by the wrong type, so the mismatch is refused.
            if (c.columnType->oid != c.typeOid)
                refuse("column type changed without matching Tessarin metadata: " + c.name);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Entries are keyed by the name as the caller wrote it, so "t" and "public.t" can be two entries
// for one table that share its columns through the oid. The entry is returned by value and stays
// usable after the cache is cleared.
CatalogEntry CDB_::catalogEntry_(PgWork& work, const cstr& table, bool& fresh) {
    if (const auto found = catalog_.find(table); found != catalog_.end()) {
        // Tells the caller that the answer may be stale, so that a refusal based on it can be
        // tried again with fresh records.
        fresh = false;
        return found->second;
    }
    fresh = true;
    CatalogEntry entry;
    entry.table = tableRow_(work, table);
    // This may reach readTableColumns_, which erases entries by name for the same oid, so the new
    // entry is inserted only afterwards.
    entry.columns = tableColumns_(work, entry.table.oid);
    // The whole map is emptied when the 257th name arrives; no order of use is kept.
    if (catalog_.size() >= kCatalogCacheSize) catalog_.clear();
    catalog_.insert_or_assign(std::string(table), entry);
    return entry;
}

std::shared_ptr<const ColumnRows> CDB_::tableColumns_(PgWork& work, uint32_t table) {
    if (const auto found = catalogColumns_.find(table); found != catalogColumns_.end()) return found->second;
    return readTableColumns_(work, table);
}

// The table's records by name go with the old columns, so that writes read them again too.
std::shared_ptr<const ColumnRows> CDB_::readTableColumns_(PgWork& work, uint32_t table) {
    // The query runs before either map is touched, and the shared pointer keeps the old columns
    // alive for a caller that still holds them.
    auto columns = std::make_shared<const ColumnRows>(columns_(work, table));
    // Several names can lead to the same oid, so the whole map is searched; erase returns the next
    // entry, which keeps the loop valid.
    for (auto entry = catalog_.begin(); entry != catalog_.end();)
        entry = entry->second.table.oid == table ? catalog_.erase(entry) : std::next(entry);
    if (catalogColumns_.size() >= kCatalogCacheSize) catalogColumns_.clear();
    catalogColumns_.insert_or_assign(table, columns);
    return columns;
}

void CDB_::dropCatalog_(bool changedHere) noexcept {
    catalog_.clear();
    catalogColumns_.clear();
    // Outside a transaction there is nothing to roll back, so the flag is set only while one is
    // open.
    if (changedHere && transaction_) catalogChangedInTransaction_ = true;
}

// Reads the catalog afresh instead of using the remembered columns, so a description reflects
// changes made by other connections. Whatever cannot be expressed is collected in reasons, and the
// description is still returned.
cvar CDB_::describe_(PgWork& work, const TableRow& table) {
    cvar::map_t result;
    result.emplace("schema", cvar(cstr(table.schema)));
    result.emplace("name", cvar(cstr(table.name)));
    std::vector<std::string> reasons;
    // Only an ordinary, permanent table that is not a partition can be expressed fully; "r" and
    // "p" are PostgreSQL's codes for these.
    if (table.relkind != "r" || table.isPartition || table.relpersistence != "p")
        reasons.push_back("partitioned, foreign, temporary or unlogged table");
    const SqlParams tableOid = textParameter(std::to_string(table.oid));

    cvar::vector_t columns;
    for (const ColumnRow& c : columns_(work, table.oid))
        columns.push_back(describeColumn(c, reasons));
    result.emplace("columns", cvar(std::move(columns)));

    std::vector<std::string> primaryKey;
    const PgResult constraints = execInTransaction(work, kConstraints, tableOid);
    for (size_t i = 0; i < constraints.rows(); ++i) {
        const std::string_view type = constraints.text(i, 1);
        if (type == "p") {
            const PgResult keys = execInTransaction(work, kPrimaryKeyColumns, tableOid);
            for (size_t k = 0; k < keys.rows(); ++k)
                primaryKey.emplace_back(keys.text(k, 0));
            if (constraints.boolean(i, 2)) reasons.push_back("deferrable primary key");
        } else if (type != "n") {
            // Check, foreign key and unique constraints all end here, with the server's definition
            // as text; the index behind a unique constraint is also listed below.
            reasons.push_back("constraint " + std::string(constraints.text(i, 0)) + ": " +
                              std::string(constraints.text(i, 3)));
        }
    }
    result.emplace("primaryKey", strings(primaryKey));

    cvar::vector_t indices;
    const PgResult list = execInTransaction(work, kIndices, tableOid);
    for (size_t i = 0; i < list.rows(); ++i) {
        const std::string name(list.text(i, 0));
        bool plain = true;
        // Fields 3 to 6 must be true, and 7 and 8 false. For a partial index field 6 is false
        // where true is expected, so plain becomes false and the loop stops.
        for (size_t flag = 3; flag <= 8 && plain; ++flag)
            plain = list.boolean(i, flag) == (flag <= 6);
        std::vector<std::string> keyColumns;
        const PgResult keys =
            execInTransaction(work, kIndexColumns, textParameter(std::to_string(list.oid(i, 10))));
        for (size_t k = 0; k < keys.rows(); ++k) {
            bool anyNull = false;
            for (size_t c = 0; c < 4; ++c)
                anyNull = anyNull || keys.isNull(k, c);
            // Such a key is an expression or an INCLUDE column. It is skipped before its fields
            // are read, so the columns list may be shorter than the real index.
            if (anyNull) {
                plain = false;
                continue;
            }
            keyColumns.emplace_back(keys.text(k, 0));
            // Option 0 means ascending with nulls last. A descending key has a nonzero option, and
            // a special operator class or collation fails one of the other two tests.
            plain = plain && keys.integer(k, 1) == 0 && keys.boolean(k, 2) && keys.boolean(k, 3);
        }
        cvar::map_t index;
        index.emplace("name", cvar(cstr(name)));
        index.emplace("method", cvar(cstr(std::string(list.text(i, 1)))));
        index.emplace("unique", cvar(list.boolean(i, 2)));
        index.emplace("columns", strings(keyColumns));
        if (!plain) {
            // The server's full definition is added because the columns alone no longer describe
            // the index.
            index.emplace("definitionSql", cvar(cstr(std::string(list.text(i, 9)))));
            reasons.push_back("index " + name + " has unsupported options or is invalid");
        }
        indices.push_back(cvar(std::move(index)));
    }
    result.emplace("indices", cvar(std::move(indices)));

    const PgResult features = execInTransaction(work, kFeatures, tableOid);
    if (features.rows() > 0)
        for (size_t f = 0; f < kFeatureReasons.size(); ++f)
            if (features.boolean(0, f)) reasons.emplace_back(kFeatureReasons[f]);
    // The key is present only when there is a reason, so its absence tells the reader that none of
    // these checks found anything.
    if (!reasons.empty()) result.emplace("unsupported", strings(reasons));
    return cvar(std::move(result));
}

cvar CDB_::describeTables_(PgWork& work, const std::optional<std::string>& name) {
    if (name) {
        const std::optional<TableRow> row = findTableRow_(work, *name);
        // An unknown table gives none, while the listing below gives an empty vector when no table
        // matches.
        return row ? describe_(work, *row) : cvar::none();
    }
    const PgResult r = execInTransaction(work, std::string(kTableColumns) + kAllTables, {});
    cvar::vector_t tables;
    tables.reserve(r.rows());
    // Each table costs four queries, one more for a primary key and one for each other index: a
    // table with a key and two indexes takes seven.
    for (size_t i = 0; i < r.rows(); ++i)
        tables.push_back(describe_(work, readTableRow(r, i)));
    return cvar(std::move(tables));
}

cvar CDB_::schema_(const std::optional<std::string>& table) {
    // All catalog queries of one call run in one transaction: the open one if there is one,
    // otherwise a new one that ends with the call under auto-commit.
    return withTransaction_([&](PgWork& work) { return describeTables_(work, table); });
}

} // namespace vx
