// Values into statement parameters, and result fields back into values.
#include <algorithm>
#include <cstring>

#include "pg/CDB_.h"

namespace vx {

using namespace rk;

// Free statement parameters have no table column behind them, so every value is converted with a
// null column type. Order is kept: the first element is sent as $1, the second as $2.
SqlParams rk::toParameters(const CVector<cvar>& parameters) {
    SqlParams out;
    out.reserve(parameters.size());
    for (const cvar& p : parameters)
        out.push_back(toSqlValue(p, nullptr));
    return out;
}

namespace {

// Shared by bindValue and checkBinding, so both refuse a column for the same reasons. The type is
// tested first: once this returns, the column has a columnType that can be passed on or
// dereferenced.
void checkColumnWrite(const cvar& value, const ColumnRow& column) {
    if (!column.columnType) refuse("unsupported SQL type for column: " + column.name);
    if (!column.generated.empty()) refuse("cannot write a generated column");
    if (!column.nullable && value.isNull()) refuse("null in NOT NULL column: " + column.name);
}

} // namespace

SqlValue rk::bindValue(const cvar& value, const ColumnRow& column) {
    checkColumnWrite(value, column);
    return toSqlValue(value, column.columnType);
}

// Takes the same path as bindValue but yields no SqlValue, which lets a bulk insert go through all
// rows before the first one is written.
void rk::checkBinding(const cvar& value, const ColumnRow& column) {
    checkColumnWrite(value, column);
    checkSqlValue(value, column.columnType);
}

namespace {

// The table column at a result column's position with its type, or none.
const ColumnRow* sourceColumn(const ColumnRows& sources, int64_t position, uint32_t typeOid) {
    // Positions count from 0 and column numbers from 1, so position 2 looks for number 3. The type
    // OID has to agree too, otherwise a description kept from before a type change would be
    // applied to the new data.
    if (position < 0) return nullptr;
    for (const ColumnRow& source : sources)
        if (source.number == position + 1 && source.typeOid == typeOid) return &source;
    return nullptr;
}

} // namespace

// A table's kept columns serve while they hold every result column taken from it; a column they lack
// (added or changed by another connection since) has the table read again, once per call.
ColumnRows CDB_::resultColumns_(PgWork& work, const PgResult& result, bool mapMode) {
    ColumnRows out;
    out.reserve(result.columns());
    // Filled in map mode only, where two fields of one name could not both be kept. SELECT a.id,
    // b.id is refused for a map row but accepted for a vector row.
    CHashSet<std::string> seen;
    // One entry per table of this result, so columns of the same table share a lookup. `readNow`
    // records that the description was read during this call, which makes a further miss final.
    struct Source {
        uint32_t table;
        std::shared_ptr<const ColumnRows> columns;
        bool readNow;
    };
    std::vector<Source> sources;
    for (size_t i = 0; i < result.columns(); ++i) {
        ColumnRow column;
        column.name = result.columnName(i);
        if (mapMode && !seen.insert(column.name).second)
            refuse("duplicate result name; use SQL aliases: " + column.name);
        column.typeOid = result.columnType(i);
        // The type by OID alone stays for expressions and unmatched columns. A match below
        // replaces it with the table's own type, which field_ needs to tell a serialised bytea
        // from a plain one.
        column.columnType = columnTypeForOid(column.typeOid);
        const uint32_t table = result.columnTable(i);
        if (table != 0) {
            auto source = std::find_if(sources.begin(), sources.end(),
                                       [&](const Source& s) { return s.table == table; });
            if (source == sources.end()) {
                // Asked before tableColumns_ runs, so it tells whether the description was already
                // there beforehand.
                const bool kept = catalogColumns_.count(table) != 0;
                sources.push_back({table, tableColumns_(work, table), !kept});
                // The push_back may have moved the elements, so the iterator from find_if can't be
                // used any more.
                source = sources.end() - 1;
            }
            const int64_t position = result.tableColumn(i);
            const ColumnRow* found = sourceColumn(*source->columns, position, column.typeOid);
            if (!found && !source->readNow && position >= 0) {
                source->columns = readTableColumns_(work, table);
                source->readNow = true;
                found = sourceColumn(*source->columns, position, column.typeOid);
            }
            if (found) column.columnType = found->columnType;
        }
        out.push_back(std::move(column));
    }
    return out;
}

// Null is settled first, then the OID picks the conversion: "42" in an Int4 column becomes an
// integer, while a type not listed, such as numeric, keeps its text. Only a bytea goes back to
// `result`, because its text form has to be decoded.
cvar rk::field_(const PgResult& result, size_t row, size_t column,
                const std::optional<std::string_view>& text, const ColumnRow& description) {
    if (!text) return cvar();
    switch (description.typeOid) {
    case oid::Int8:
    case oid::Int2:
    case oid::Int4:
    case oid::Oid: return cvar(pgInteger(*text));
    case oid::Bool: return cvar(pgBoolean(*text));
    case oid::Float4:
    case oid::Float8: return cvar(pgReal(*text));
    case oid::Bytea: {
        const std::string bytes = result.bytes(row, column);
        const ColumnType* type = description.columnType;
        if (type && type->serialised) {
            // A column type with tag 0 takes whatever was stored, and a stored null passes under
            // any tag.
            cvar value = deserialise(bytes.data(), bytes.size());
            if (type->tag != 0 && value.tag() != type->tag && !value.isNull())
                refuse("serialized type does not match column: " + description.name);
            return value;
        }
        CBuffer buffer(bytes.size());
        if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
        return cvar(std::move(buffer));
    }
    default: {
        return cvar(cstr(*text));
    }
    }
}

// `columns` must describe this same result, since texts and descriptions are paired by index.
// `texts` is scratch room from the caller, reused from row to row.
cvar rk::rowValue(const PgResult& result, size_t row, const ColumnRows& columns, bool mapMode,
                  std::vector<std::optional<std::string_view>>& texts) {
    if (mapMode) {
        result.values(row, texts);
        cvar::map_t map;
        map.reserve(columns.size());
        for (size_t c = 0; c < columns.size(); ++c)
            map.emplace(cstr(columns[c].name), field_(result, row, c, texts[c], columns[c]));
        return cvar(std::move(map));
    }
    cvar::vector_t values;
    rowValues(result, row, columns, texts, values);
    return cvar(std::move(values));
}

// Replaces what `out` held. If a conversion throws, `out` is left with the fields converted up to
// then.
void rk::rowValues(const PgResult& result, size_t row, const ColumnRows& columns,
                   std::vector<std::optional<std::string_view>>& texts, cvar::vector_t& out) {
    result.values(row, texts);
    out.clear();
    out.reserve(columns.size());
    for (size_t c = 0; c < columns.size(); ++c)
        out.push_back(field_(result, row, c, texts[c], columns[c]));
}

} // namespace vx
