// The binder's records: tables as the schema describes them.
#include "sql/base/Binding.h"

#include <utility>

#include "sql/base/Tokens.h"

namespace vx::rk {

using detail::FieldInfo;
using detail::sqlError;
using detail::TableInfo;

namespace {

// Field names and the column names in keys both pass through here, so a name held as a non-string
// value still compares equal as text.
cstr textOfValue(const cvar& value) {
    const cvar& v = value.deref();
    if (v.isString()) return static_cast<const cstr&>(v);
    return v.asText();
}

// A value that is not a map counts as lacking the key, so optional entries can be tested without
// checking the kind first.
bool hasKey(const cvar& map, const char* key) {
    return map.isMap() && map.has(key);
}

} // namespace

// Builds the description in two passes: the fields in schema order, then the unique keys, whose
// column names are resolved to positions in that field list. A missing optional entry leaves the
// record's default in place.
TableInfo describeTable(const cvar& schemaValue, const cstr& name) {
    if (!schemaValue.isMap() || !schemaValue.has(name.c_str())) sqlError("unknown table: " + name);
    const cvar& entry = schemaValue.at(name).deref();
    TableInfo info;
    info.name = name;
    if (hasKey(entry, "big")) info.big = bool(entry.at(cstr("big")).deref());
    const cvar& fields = entry.at(cstr("fields")).deref();
    info.fields.reserve(fields.size());
    for (uint64_t i = 0; i < fields.size(); ++i) {
        const cvar& f = fields[i].deref();
        FieldInfo field;
        field.name = textOfValue(f.at(cstr("#")));
        field.type = textOfValue(f.at(cstr("type")));
        if (hasKey(f, "notNull")) field.notNull = bool(f.at(cstr("notNull")).deref());
        if (hasKey(f, "unique")) field.unique = bool(f.at(cstr("unique")).deref());
        if (hasKey(f, "defaultSql")) {
            // Kept apart from the text, so a default whose text is empty still counts as given.
            field.hasDefault = true;
            field.defaultSql = textOfValue(f.at(cstr("defaultSql")));
        }
        info.fields.push_back(std::move(field));
    }
    // Must follow the field loop, since names are looked up in the finished list. With fields a,
    // b, c, the key (c, a) becomes {2, 0}, in the key's own order.
    if (hasKey(entry, "uniqueKeys")) {
        const cvar& keys = entry.at(cstr("uniqueKeys")).deref();
        for (uint64_t k = 0; k < keys.size(); ++k) {
            const cvar& names = keys[k].deref();
            std::vector<uint64_t> key;
            for (uint64_t i = 0; i < names.size(); ++i) {
                const cstr column = textOfValue(names[i]);
                uint64_t p = 0;
                while (p < info.fields.size() && info.fields[p].name != column)
                    ++p;
                // Stopping here keeps an index past the last field out of the key.
                if (p == info.fields.size())
                    sqlError("unknown column in key of table " + name + ": " + column);
                key.push_back(p);
            }
            info.uniqueKeys.push_back(std::move(key));
        }
    }
    return info;
}

} // namespace vx::rk
