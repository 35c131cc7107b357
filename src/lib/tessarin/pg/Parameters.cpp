// Values into statement parameters, and result fields back into values.
#include <cstring>
#include <stdexcept>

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

namespace {

bool identifierStart(unsigned char c) {
    return detail::asciiIsAlpha(c) || c == '_' || c >= 0x80;
}
bool identifierPart(unsigned char c) {
    return identifierStart(c) || detail::asciiIsDigit(c) || c == '$';
}

} // namespace

// The text is walked as the server's lexer reads it, so that quotes, quoted names, comments and dollar
// quotes are passed over and only parameter references are replaced.
std::optional<std::string> rk::withLiteralParameters(std::string_view sql, const SqlParams& parameters,
                                                     PgConnection& connection) {
    for (const SqlValue& p : parameters)
        if (p.binary) return std::nullopt;
    std::string out;
    std::vector<bool> referenced(parameters.size());
    const size_t n = sql.size();
    size_t i = 0;
    size_t copied = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(sql[i]);
        if (c == '\'' || c == '"') {
            // A doubled quote stays inside; a backslash would read differently under the two settings
            // of standard_conforming_strings.
            size_t end = i + 1;
            while (true) {
                if (end == n || sql[end] == '\\') return std::nullopt;
                if (sql[end] == char(c)) {
                    if (end + 1 < n && sql[end + 1] == char(c)) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            i = end + 1;
        } else if (c == ';') {
            return std::nullopt; // a second statement is the server's to refuse
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            i = sql.find('\n', i);
            if (i == std::string_view::npos) return std::nullopt; // it would swallow what follows
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            i = blockCommentEnd(sql, i);
            if (i == std::string_view::npos) return std::nullopt;
        } else if (identifierStart(c) || detail::asciiIsDigit(c)) {
            const size_t start = i;
            while (i < n && identifierPart(static_cast<unsigned char>(sql[i])))
                ++i;
            if (detail::asciiIsDigit(c) && sql.substr(start, i - start).find('$') != std::string_view::npos)
                return std::nullopt;
        } else if (c == '$' && i + 1 < n && detail::asciiIsDigit(static_cast<unsigned char>(sql[i + 1]))) {
            size_t number = 0;
            size_t end = i + 1;
            for (; end < n && detail::asciiIsDigit(static_cast<unsigned char>(sql[end])); ++end) {
                number = number * 10 + size_t(sql[end] - '0');
                if (number > parameters.size()) return std::nullopt;
            }
            if (number == 0 || (end < n && identifierPart(static_cast<unsigned char>(sql[end]))))
                return std::nullopt;
            out.append(sql.substr(copied, i - copied));
            const SqlValue& value = parameters[number - 1];
            if (value.present) {
                // The client library's escaping stops at a NUL, which the values never hold.
                if (value.text.find('\0') != std::string::npos) return std::nullopt;
                out += '(';
                try {
                    out += quoteLiteral(connection, value.text);
                } catch (const std::invalid_argument&) {
                    return std::nullopt; // text the server refuses in its own words
                }
                out += ')';
            } else {
                out += "(NULL)";
            }
            referenced[number - 1] = true;
            i = copied = end;
        } else if (c == '$') {
            size_t end = i + 1;
            while (end < n && sql[end] != '$' && identifierPart(static_cast<unsigned char>(sql[end])))
                ++end;
            if (end == n || sql[end] != '$') return std::nullopt;
            const std::string_view tag = sql.substr(i, end + 1 - i);
            const size_t close = sql.find(tag, end + 1);
            if (close == std::string_view::npos) return std::nullopt;
            i = close + tag.size();
        } else {
            ++i;
        }
    }
    // A parameter the text never names is the server's to refuse.
    for (const bool named : referenced)
        if (!named) return std::nullopt;
    out.append(sql.substr(copied));
    return out;
}

namespace {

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

void rk::checkBinding(const cvar& value, const ColumnRow& column) {
    checkColumnWrite(value, column);
    checkSqlValue(value, column.columnType);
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

bool rk::rowCanBeRefused(const ColumnRows& columns) {
    for (const ColumnRow& column : columns)
        if (column.typeOid == oid::Bytea) return true;
    return false;
}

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

void rk::rowValues(const PgResult& result, size_t row, const ColumnRows& columns,
                   std::vector<std::optional<std::string_view>>& texts, cvar::vector_t& out) {
    result.values(row, texts);
    out.clear();
    out.reserve(columns.size());
    for (size_t c = 0; c < columns.size(); ++c)
        out.push_back(field_(result, row, c, texts[c], columns[c]));
}

} // namespace vx
