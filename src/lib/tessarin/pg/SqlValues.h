// What every operation of the PostgreSQL client shares: the column-type table, identifiers and table
// names, the readers of definition values, the storage form of values and their conversion into what
// the server receives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pg/PgAdapter.h"
#include "vx/cvar.h"

namespace vx::rk {

// One row of the column-type table.
struct ColumnType {
    const char* name;
    uint8_t tag; // the value kind a column holds; 0 is any value
    uint32_t oid;
    const char* sqlType;
    bool serialised; // kept in the byte encoding in a bytea
};

// PostgreSQL type OIDs the client reads by number.
namespace oid {
inline constexpr uint32_t Bool = 16, Bytea = 17, Int8 = 20, Int2 = 21, Int4 = 23, Text = 25, Oid = 26,
                          Float4 = 700, Float8 = 701;
}

inline constexpr uint64_t kMaxSerialisedBytes = (uint64_t(1) << 30) - 1;
inline constexpr uint32_t kMaxStorageDepth = 256;
inline constexpr size_t kMaxIdentifierBytes = 63;

// Refuses with "CDB: " followed by the phrase.
[[noreturn]] void refuse(const std::string& phrase);
void requireCondition(bool condition, const char* phrase);
// Text that goes to the server must hold no NUL byte.
void requireNoNul(std::string_view text);

// The row of that name (case-sensitive), or "CDB: unsupported column type: " + name.
const ColumnType& findColumnType(const std::string& name);
// The native row of a type OID, or null.
const ColumnType* columnTypeForOid(uint32_t typeOid);

std::string quoteIdentifier(std::string_view name);
// A table or index name given as text ("name" or "schema.name", parts optionally double-quoted).
std::string parseQualifiedName(std::string_view text);
std::string qualifiedName(std::string_view schema, std::string_view name);

// Definition readers.
const cvar::map_t& requireMap(const cvar& value);
void checkFields(const cvar::map_t& map, std::initializer_list<const char*> allowed);
const cvar& requireField(const cvar::map_t& map, const char* key);
const cvar& requireField(const cvar::map_t& map, const cstr& key);
const cvar* findField(const cvar::map_t& map, const char* key);
cstr stringValue(const cvar& value);
bool boolField(const cvar::map_t& map, const char* key, bool fallback);

// A value carries tag metadata when its header word has bits outside the kind byte.
inline bool hasTagMetadata(const cvar& value) {
    return (value.h_ & ~uint64_t(0xff)) != 0;
}

cvar normaliseForStorage(const cvar& value, uint32_t depth);
std::string serialise(const cvar& value);
cvar deserialise(const char* bytes, size_t length);
// The value as a parameter or literal; `type` is the column's row, or null for a positional parameter.
SqlValue toSqlValue(const cvar& value, const ColumnType* type);
// Refuses what `toSqlValue` refuses; a plain scalar (null, bool, integer, float, string) is only
// checked, not converted.
void checkSqlValue(const cvar& value, const ColumnType* type);

std::string hexEncode(std::string_view bytes);
std::string quoteLiteral(PgConnection& connection, const std::string& text);

} // namespace vx::rk
