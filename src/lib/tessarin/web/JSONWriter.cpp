// The value-to-JSON writer of the web clients.
#include "web/JSONWriter.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "vx/KVONWriter.h"
#include "vx/cLimits.h"

namespace vx {

namespace {

// A container payload may be null; it is written as the empty container.
template <class T> const T& orEmpty(const T* payload) noexcept {
    static const T empty{};
    return payload ? *payload : empty;
}

void put(std::ostream& os, std::string_view text) {
    os.write(text.data(), std::streamsize(text.size()));
}

// Each line reaches the destination as soon as it is complete.
void lineBreak(std::ostream& os) {
    os.put(os.widen('\n'));
    os.flush();
}

void putQuoted(std::ostream& os, cstr text) {
    jsonEscape(text);
    os.put('"');
    put(os, text);
    os.put('"');
}

void putInteger(std::ostream& os, int64_t n) {
    char text[24];
    const auto end = std::to_chars(std::begin(text), std::end(text), n).ptr;
    put(os, std::string_view(text, size_t(end - text)));
}

// General notation with 17 significant digits, without locale; ".0" keeps an integral text a float.
// The non-finite values have no JSON form and become marker strings; negative infinity keeps its
// sign, as the KVON writer writes it.
void putFloat(std::ostream& os, double d) {
    if (std::isnan(d)) return put(os, "\"@nan\"");
    if (std::isinf(d)) return put(os, d < 0 ? "\"-@inf\"" : "\"@inf\"");
    char text[128];
    const auto end = std::to_chars(std::begin(text), std::end(text), d, std::chars_format::general, 17).ptr;
    const std::string_view digits(text, size_t(end - text));
    put(os, digits);
    if (digits.find_first_of(".eE") == std::string_view::npos) put(os, ".0");
}

// A symbol or function node as {"@type": kind, "<key>": "<text>"}, closed at the caller's indentation.
void putTagged(std::ostream& os, int kind, std::string_view key, cstr text, const cstr& indent) {
    jsonEscape(text);
    const cstr inner = indent + "  ";
    os.put('{');
    lineBreak(os);
    put(os, inner);
    put(os, "\"@type\": ");
    putInteger(os, kind);
    os.put(',');
    lineBreak(os);
    put(os, inner);
    os.put('"');
    put(os, key);
    put(os, "\": \"");
    put(os, text);
    os.put('"');
    lineBreak(os);
    put(os, indent);
    os.put('}');
}

// The KVON text of a node, the form a peer reads back with the KVON parser.
cstr kvonText(const cvar& value) {
    std::ostringstream text;
    kvonWriter(text, value, cstr(), 100, false);
    return cstr(std::move(text).str());
}

void writeValue(std::ostream& os, const cvar& value, const cstr& indent, uint32_t depth);

void writeVector(std::ostream& os, const cvar::vector_t& elements, const cstr& indent, uint32_t depth) {
    os.put('[');
    for (size_t i = 0; i < elements.size(); ++i) {
        const cvar& element = elements[i];
        if (i) {
            os.put(',');
            if (element.deref().t_ == cvar::Map) {
                lineBreak(os);
                put(os, indent);
            }
        }
        writeValue(os, element, indent, depth + 1);
    }
    os.put(']');
}

void writeMap(std::ostream& os, const cvar::map_t& map, const cstr& indent, uint32_t depth) {
    const cstr inner = indent + "  ";
    os.put('{');
    lineBreak(os);
    bool first = true;
    for (const auto& [key, entry] : map) {
        if (!first) {
            os.put(',');
            lineBreak(os);
        }
        first = false;
        put(os, inner);
        putQuoted(os, key);
        put(os, ": ");
        writeValue(os, entry, inner, depth + 1);
    }
    lineBreak(os);
    put(os, indent);
    os.put('}');
}

void writeSet(std::ostream& os, const cvar::set_t& set, const cstr& indent, uint32_t depth) {
    put(os, "{|");
    bool first = true;
    for (const cvar& member : set) {
        if (!first) os.put(' ');
        first = false;
        writeValue(os, member, indent, depth + 1);
    }
    os.put('}');
}

void writeValue(std::ostream& os, const cvar& value, const cstr& indent, uint32_t depth) {
    // Without a bound, a deep value or a reference cycle would exhaust the stack.
    if (depth >= cMaxJSONDepth)
        throw CError("JSON value nesting reaches " + std::to_string(cMaxJSONDepth) + " levels");
    switch (value.t_) {
    case cvar::Null: put(os, "null"); break;
    case cvar::Bool: put(os, value.b_ ? "true" : "false"); break;
    case cvar::Integer: putInteger(os, value.i_); break;
    case cvar::Float: putFloat(os, value.d_); break;
    case cvar::String: putQuoted(os, orEmpty(value.s_)); break;
    case cvar::Symbol:
        putTagged(os, cvar::Symbol, "@symbol", value.sym_ ? value.sym_->name : cstr(), indent);
        break;
    case cvar::Vector: writeVector(os, orEmpty(value.v_), indent, depth); break;
    case cvar::Function: putTagged(os, cvar::Function, "@function", kvonText(value), indent); break;
    case cvar::Map: writeMap(os, orEmpty(value.m_), indent, depth); break;
    case cvar::Reference: writeValue(os, *value.ref_, indent, depth + 1); break;
    case cvar::Set: writeSet(os, orEmpty(value.set_), indent, depth); break;
    case cvar::Object: kvonWriter(os, value, cstr(), 100, false); break;
    default: throw CError("invalid type: " + value);
    }
}

} // namespace

std::ostream& writeJSON(std::ostream& os, const cvar& value, cstr indent) {
    writeValue(os, value, indent, 0);
    return os;
}

} // namespace vx
