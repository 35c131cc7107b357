// Column types, identifiers, definition readers and the storage form of values.
#include "pg/SqlValues.h"

#include <array>
#include <charconv>
#include <cstring>

namespace vx::rk {

namespace {

// Lookups run over these rows from the top, by name or by OID. Ten rows share the bytea OID, but
// only "buffer" is not marked serialised, so it is the one an OID lookup can return for 17. The
// array size must equal the number of rows: a spare element would have a null name, which
// findColumnType would compare with a string.
constexpr std::array<ColumnType, 14> kColumnTypes{{
    {"bool", cvar::Bool, oid::Bool, "boolean", false},
    {"integer", cvar::Integer, oid::Int8, "bigint", false},
    {"float", cvar::Float, oid::Float8, "double precision", false},
    {"string", cvar::String, oid::Text, "text", false},
    {"buffer", cvar::Buffer, oid::Bytea, "bytea", false},
    {"symbol", cvar::Symbol, oid::Bytea, "bytea", true},
    {"function", cvar::Function, oid::Bytea, "bytea", true},
    {"vector", cvar::Vector, oid::Bytea, "bytea", true},
    {"map", cvar::Map, oid::Bytea, "bytea", true},
    {"set", cvar::Set, oid::Bytea, "bytea", true},
    {"packed", cvar::Packed, oid::Bytea, "bytea", true},
    {"none", cvar::None, oid::Bytea, "bytea", true},
    {"pointer", cvar::Pointer, oid::Bytea, "bytea", true},
    {"cvar", 0, oid::Bytea, "bytea", true},
}};

constexpr const char* kNulText = "SQL text cannot contain NUL; use a serialized cvar column";

CBuffer ownedCopy(const CBuffer& source) {
    // Only the buffer's own bytes are copied below, so attached children would be lost without
    // this refusal.
    if (source.childCount() != 0) refuse("flatten attached child buffers before storing a buffer value");
    CBuffer copy(source.size());
    if (source.size()) std::memcpy(copy.data(), source.data(), source.size());
    return copy;
}

// The byte encoding of a value that is already normalised.
std::string encodeNormalised(const cvar& value) {
    CBuffer out;
    value.store_<1, unsigned long>(out, value.h_);
    // The size is known only once the encoding is complete; 1073741823 bytes still pass and one
    // more is refused.
    if (out.size() > kMaxSerialisedBytes) refuse("database field exceeds 1 GB");
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string floatText(double d) {
    char text[64];
    // Seventeen significant digits let every finite double be read back exactly, at the price of
    // longer text: 0.1 becomes 0.10000000000000001.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, d, std::chars_format::general, 17);
    if (ec != std::errc()) refuse("numeric conversion failed");
    return std::string(text, end);
}

} // namespace

void refuse(const std::string& phrase) {
    throw CError("CDB: " + phrase);
}

void requireCondition(bool condition, const char* phrase) {
    if (!condition) refuse(phrase);
}

void requireNoNul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) refuse(kNulText);
}

const ColumnType& findColumnType(const std::string& name) {
    for (const ColumnType& t : kColumnTypes)
        if (name == t.name) return t;
    throw CError("CDB: unsupported column type: " + name);
}

// Serialised rows are skipped because the OID alone cannot tell which kind their bytes hold. OIDs
// without a native row, such as Int4 (23), give null, so callers must test the result.
const ColumnType* columnTypeForOid(uint32_t typeOid) {
    for (const ColumnType& t : kColumnTypes)
        if (!t.serialised && t.oid == typeOid) return &t;
    return nullptr;
}

std::string quoteIdentifier(std::string_view name) {
    requireNoNul(name);
    // The limit counts bytes of the raw name, before quotes are added or doubled. PostgreSQL by
    // default cuts longer identifiers short, which could make two different names meet in one.
    if (name.empty() || name.size() > kMaxIdentifierBytes)
        refuse("identifiers must contain 1 through " + std::to_string(kMaxIdentifierBytes) + " bytes");
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (const char c : name) {
        // An embedded quote is doubled so that it cannot end the identifier: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Splits the text at dots outside quotes and requotes each part, so public."a.b" becomes
// "public"."a.b". Since the result is quoted, the server does not fold unquoted input to lower
// case: Users stays "Users".
std::string parseQualifiedName(std::string_view text) {
    requireNoNul(text);
    std::string parts[2];
    size_t count = 0;
    size_t i = 0;
    while (true) {
        // Reached again only after a dot, so a.b.c is refused here before its third part is read.
        if (count == 2) refuse("expected table or schema.table");
        std::string part;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (true) {
                if (i >= text.size()) refuse("unterminated quoted identifier");
                if (text[i] == '"') {
                    // Two quotes in a row inside a quoted part stand for one literal quote; a
                    // single one closes the part.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        part += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                part += text[i++];
            }
            // After a closing quote only a dot or the end may follow, so "a"b is refused.
            if (i < text.size() && text[i] != '.') refuse("invalid qualified identifier");
        } else {
            while (i < text.size() && text[i] != '.') {
                if (text[i] == '"') refuse("quote must begin an identifier");
                part += text[i++];
            }
        }
        // Empty parts are caught by quoteIdentifier: for "a." the loop runs once more with nothing
        // left to read and passes an empty name.
        parts[count++] = quoteIdentifier(part);
        if (i >= text.size()) break;
        ++i; // the dot
    }
    return count == 1 ? parts[0] : parts[0] + "." + parts[1];
}

std::string qualifiedName(std::string_view schema, std::string_view name) {
    return quoteIdentifier(schema) + "." + quoteIdentifier(name);
}

// The result refers into the value itself, behind any reference, so that value must outlive its
// use.
const cvar::map_t& requireMap(const cvar& value) {
    const cvar& v = value.deref();
    if (v.tag() != cvar::Map) refuse("expected a map");
    return v.asMap();
}

void checkFields(const cvar::map_t& map, std::initializer_list<const char*> allowed) {
    for (const auto& [key, value] : map) {
        bool known = false;
        for (const char* name : allowed)
            known = known || key == name;
        if (!known) refuse("unknown definition field: " + key);
    }
}

const cvar* findField(const cvar::map_t& map, const char* key) {
    const auto it = map.find(cstr(key));
    return it == map.end() ? nullptr : &it->second;
}

const cvar& requireField(const cvar::map_t& map, const char* key) {
    return requireField(map, cstr(key));
}

const cvar& requireField(const cvar::map_t& map, const cstr& key) {
    const auto it = map.find(key);
    if (it == map.end()) refuse("missing field: " + key);
    return it->second;
}

cstr stringValue(const cvar& value) {
    const cvar& v = value.deref();
    if (v.tag() != cvar::String) refuse("expected a string");
    const cstr& s = v;
    requireNoNul(s);
    return s;
}

// The fallback covers only an absent field; one that is present but null is refused like any other
// non-boolean.
bool boolField(const cvar::map_t& map, const char* key, bool fallback) {
    const cvar* v = findField(map, key);
    if (!v) return fallback;
    const cvar& b = v->deref();
    if (b.tag() != cvar::Bool) refuse(std::string("expected boolean: ") + key);
    return b.b_;
}

// Rebuilds the value as a deep copy without references. The depth grows by one for each container
// level and each reference followed, so a cycle ends in the refusal below instead of endless
// recursion; starting from 0, depths up to 255 are accepted.
cvar normaliseForStorage(const cvar& value, uint32_t depth) {
    if (depth >= kMaxStorageDepth) refuse("value nesting or reference cycle exceeds 256 levels");
    cvar out;
    switch (value.tag()) {
    // Returns directly, so the result carries the header of the target and that of the reference
    // is dropped.
    case cvar::Reference: return normaliseForStorage(*value.ref_, depth + 1);
    case cvar::Vector: {
        cvar::vector_t elements;
        elements.reserve(value.v_ ? value.v_->size() : 0);
        for (const cvar& e : value.asVector())
            elements.push_back(normaliseForStorage(e, depth + 1));
        out = cvar(std::move(elements));
        break;
    }
    case cvar::Map: {
        cvar::map_t entries;
        for (const auto& [key, v] : value.asMap())
            entries.emplace(key, normaliseForStorage(v, depth + 1));
        out = cvar(std::move(entries));
        break;
    }
    case cvar::Set: {
        cvar::set_t members;
        for (const cvar& e : value.asSet())
            members.insert(normaliseForStorage(e, depth + 1));
        out = cvar(std::move(members));
        break;
    }
    case cvar::Function: {
        const cvar::cfunc& f = value.asFunction();
        cvar::vector_t args;
        args.reserve(f.args.size());
        for (const cvar& a : f.args)
            args.push_back(normaliseForStorage(a, depth + 1));
        out = cvar(cvar::cfunc(f.name, std::move(args)));
        break;
    }
    // A missing buffer is stored as an empty one.
    case cvar::Buffer: out = cvar(value.buf_ ? ownedCopy(*value.buf_) : CBuffer()); break;
    case cvar::Packed: out = cvar::packed(value.buf_ ? ownedCopy(*value.buf_) : CBuffer()); break;
    case cvar::Object: throw CError("CDB: Object has no store() implementation");
    // An address means nothing to another process, so it never reaches a column.
    case cvar::Pointer: refuse("pointer values cannot be stored");
    case cvar::None:
    case cvar::Null:
    case cvar::Bool:
    case cvar::Integer:
    case cvar::Float:
    case cvar::String:
    case cvar::Symbol: out = value; break;
    default: throw CError("CDB: invalid runtime cvar type");
    }
    // Has to come after the switch, because the containers, functions and buffers above are built
    // anew and would otherwise lose the header bits above the kind byte.
    out.h_ = value.h_; // the whole tag word, metadata included
    return out;
}

std::string serialise(const cvar& value) {
    return encodeNormalised(normaliseForStorage(value, 0));
}

cvar deserialise(const char* bytes, size_t length) {
    CBuffer in(length);
    if (length) std::memcpy(in.data(), bytes, length);
    in.seek(0);
    cvar value;
    value.restore_(in);
    // The bytes must hold exactly one value; a remainder means that the input and the decoder
    // disagree about its length.
    if (in.position() != in.size()) refuse("trailing serialized bytes");
    // Decoded data passes the same checks as data to be stored, so a pointer or too deep a nesting
    // is refused on reading as well.
    return normaliseForStorage(value, 0);
}

namespace {

// Kinds whose normalised form is the value itself, so conversion can read it in place.
bool isPlainScalar(const cvar& value) {
    switch (value.tag()) {
    case cvar::Null:
    case cvar::Bool:
    case cvar::Integer:
    case cvar::Float:
    case cvar::String: return true;
    default: return false;
    }
}

} // namespace

namespace {

enum class SqlForm { Null, Native, Serialised };

// Every check of a conversion that the storage form is not needed for, and the form the value takes;
// `v` is the value as it is converted (normalised unless it is a plain scalar).
SqlForm sqlForm(const cvar& v, const ColumnType* type) {
    const bool tagged = hasTagMetadata(v);
    // A null with tag metadata is not sent as SQL NULL, which could not carry the metadata; it
    // goes on to be serialised, or refused by a native column.
    if (v.tag() == cvar::Null && !tagged) return SqlForm::Null;
    bool native;
    if (type) {
        // Kinds must match exactly, with no numeric widening: an integer is refused by a "float"
        // column. Null is exempt here, and by now that can only be a null with metadata.
        if (type->tag != 0 && type->tag != v.tag() && v.tag() != cvar::Null)
            refuse(std::string("value does not match column type ") + type->name);
        native = !type->serialised;
        if (native && tagged) refuse("tag metadata requires a serialized cvar column");
    } else {
        const uint8_t t = v.tag();
        // Without a column row the value alone decides: these five kinds go natively if they have
        // no metadata, and everything else is serialised.
        native = !tagged && (t == cvar::Bool || t == cvar::Integer || t == cvar::Float || t == cvar::String ||
                             t == cvar::Buffer);
    }
    if (!native) return SqlForm::Serialised;
    switch (v.tag()) {
    case cvar::Buffer:
    case cvar::Bool:
    case cvar::Integer:
    case cvar::Float: return SqlForm::Native;
    case cvar::String: requireNoNul(static_cast<const cstr&>(v)); return SqlForm::Native;
    // With the present table no value gets this far; it guards against a row marked native for a
    // kind that has no native conversion.
    default: refuse("value requires serialized storage");
    }
}

} // namespace

SqlValue toSqlValue(const cvar& value, const ColumnType* type) {
    cvar normalised;
    // Plain scalars are read in place, which spares copying a long string just to convert it.
    if (!isPlainScalar(value)) normalised = normaliseForStorage(value, 0);
    const cvar& v = isPlainScalar(value) ? value : normalised;
    switch (sqlForm(v, type)) {
    case SqlForm::Null: return SqlValue{};
    // The last flag is true for raw bytes, here and for buffers, and false for the values written
    // as text below.
    case SqlForm::Serialised: return SqlValue{encodeNormalised(v), true, true};
    case SqlForm::Native: break;
    }
    switch (v.tag()) {
    case cvar::Buffer: {
        const CBuffer& b = v.asBuffer();
        // A native buffer is sent as its bare contents, without the encoding's header, unlike a
        // value in a serialised column.
        return SqlValue{std::string(reinterpret_cast<const char*>(b.data()), b.size()), true, true};
    }
    case cvar::Bool: return SqlValue{v.b_ ? "true" : "false", true, false};
    case cvar::Integer: return SqlValue{std::to_string(v.i_), true, false};
    case cvar::Float: return SqlValue{floatText(v.d_), true, false};
    default: return SqlValue{static_cast<const cstr&>(v), true, false}; // a string
    }
}

void checkSqlValue(const cvar& value, const ColumnType* type) {
    // The returned form is dropped; the call is made for its refusals, which are the only ones a
    // plain scalar bound for native storage can meet.
    if (isPlainScalar(value))
        sqlForm(value, type);
    else
        toSqlValue(value, type); // normalising and encoding have refusals of their own
}

std::string hexEncode(std::string_view bytes) {
    std::string out;
    appendHex(out, bytes);
    return out;
}

std::string quoteLiteral(PgConnection& connection, const std::string& text) {
    std::string quoted = connection.escape(text);
    // The enclosing quotes are added here, around the text as the connection escaped it.
    quoted.insert(quoted.begin(), '\'');
    quoted += '\'';
    return quoted;
}

} // namespace vx::rk
