// Values into statement parameters, and result fields back into values.
#include <cstring>

#include "pg/CDB_.h"

namespace vx {

using namespace rk;

SqlParams rk::toParameters(const CVector<cvar>& parameters) {
    SqlParams out;
    out.reserve(parameters.size());
    for (const cvar& p : parameters)
        out.push_back(toSqlValue(p, nullptr));
    return out;
}

SqlValue rk::bindValue(const cvar& value, const ColumnRow& column) {
    if (!column.columnType) refuse("unsupported SQL type for column: " + column.name);
    if (!column.generated.empty()) refuse("cannot write a generated column");
    if (!column.nullable && value.isNull()) refuse("null in NOT NULL column: " + column.name);
    return toSqlValue(value, column.columnType);
}

ColumnRows CDB_::resultColumns_(PgWork& work, const PgResult& result, bool mapMode) {
    ColumnRows out;
    out.reserve(result.columns());
    CHashSet<std::string> seen;
    for (size_t i = 0; i < result.columns(); ++i) {
        ColumnRow column;
        column.name = result.columnName(i);
        if (mapMode && !seen.insert(column.name).second)
            refuse("duplicate result name; use SQL aliases: " + column.name);
        column.typeOid = result.columnType(i);
        column.columnType = columnTypeForOid(column.typeOid);
        const uint32_t table = result.columnTable(i);
        if (table != 0) {
            const std::shared_ptr<const ColumnRows> sources = tableColumns_(work, table);
            const int64_t position = result.tableColumn(i);
            for (const ColumnRow& source : *sources)
                if (position >= 0 && source.number == position + 1 && source.typeOid == column.typeOid)
                    column.columnType = source.columnType;
        }
        out.push_back(std::move(column));
    }
    return out;
}

cvar rk::field_(const PgResult& result, size_t row, size_t column, const ColumnRow& description) {
    // One access per field: the null test and the text come together.
    const std::optional<std::string_view> text = result.value(row, column);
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

cvar rk::rowValue(const PgResult& result, size_t row, const ColumnRows& columns, bool mapMode) {
    if (mapMode) {
        cvar::map_t map;
        map.reserve(columns.size());
        for (size_t c = 0; c < columns.size(); ++c)
            map.emplace(cstr(columns[c].name), field_(result, row, c, columns[c]));
        return cvar(std::move(map));
    }
    cvar::vector_t values;
    values.reserve(columns.size());
    for (size_t c = 0; c < columns.size(); ++c)
        values.push_back(field_(result, row, c, columns[c]));
    return cvar(std::move(values));
}

} // namespace vx
