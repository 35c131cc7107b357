// The JSON builders and paths over the value model's own vectors and maps, the type names of values,
// and greatest and least.

#include "sql/base/NumberText.h"
#include "sql/base/ValueOrder.h"
#include "sql/functions/FunctionLibrary.h"

namespace vx::rk::functions {

using detail::sqlError;

namespace {

// A path element as a vector position: a whole base-10 number, not negative.
bool vectorIndex(const cstr& key, uint64_t size, uint64_t& index) {
    const detail::NumberPrefix<int64_t> n = detail::readInteger(key);
    // whole(key) is there to refuse keys such as 1x. The sign is tested before the cast, since a
    // negative value would turn into a huge unsigned one. With size 3, the positions 0 to 2 pass.
    if (!n.whole(key) || n.value < 0 || uint64_t(n.value) >= size) return false;
    index = uint64_t(n.value);
    return true;
}

} // namespace

cvar buildArray(const cstr&, const Values& args) {
    // Arguments that count as null are stored as plain nulls and keep their place; no arguments
    // give an empty array.
    CVector<cvar> elements;
    for (const cvar& arg : args)
        elements.push_back(countsAsNull(arg) ? cvar() : arg);
    return cvar(std::move(elements));
}

cvar buildObject(const cstr&, const Values& args) {
    // An even count keeps args[i + 1] in range below. Zero arguments pass and give an empty
    // object.
    if (args.size() % 2 != 0) sqlError("json_build_object expects an even number of arguments");
    cvar::map_t object;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (countsAsNull(args[i])) sqlError("json_build_object keys cannot be NULL");
        // Assigning through the key lets the last pair win: the arguments a, 1, a, 2 leave a as 2.
        object[valueText(args[i])] = countsAsNull(args[i + 1]) ? cvar() : args[i + 1];
    }
    return cvar(std::move(object));
}

// Goes down one level per key: {"a": [10, 20]} with keys a and 1 reaches the array, then 20. A
// missing key, an index out of range, a null on the way or a scalar with keys still left gives
// null, not an error.
cvar extractPath(const cstr& name, const Values& args) {
    if (args.size() < 2) sqlError("json_extract_path expects at least 2 argument(s)");
    if (countsAsNull(args[0])) return cvar();
    cvar current = args[0].deref();
    for (size_t i = 1; i < args.size(); ++i) {
        if (countsAsNull(args[i]) || countsAsNull(current)) return cvar();
        const cstr key = valueText(args[i]);
        if (current.isMap()) {
            const cvar::map_t& object = current.asMap();
            const auto found = object.find(key);
            if (found == object.end()) return cvar();
            // The child lives inside current, so it is taken out first; assigning straight from it
            // could destroy the source midway. The vector branch does the same.
            cvar next = found->second.deref();
            current = std::move(next);
        } else if (current.isVector()) {
            const cvar::vector_t& elements = current.asVector();
            uint64_t index;
            if (!vectorIndex(key, elements.size(), index)) return cvar();
            cvar next = elements[index].deref();
            current = std::move(next);
        } else {
            return cvar();
        }
    }
    // The names sharing this body differ only here: those ending in _text get the value as text,
    // the others the value itself.
    const bool asText = name.size() > 5 && name.compare(name.size() - 5, 5, "_text") == 0;
    if (!asText || countsAsNull(current)) return countsAsNull(current) ? cvar() : current;
    return cvar(valueText(current));
}

cvar jsonTypeof(const cstr&, const Values& args) {
    // A null is answered with the text null, not with an SQL null.
    const cvar& v = args[0].deref();
    switch (v.tag()) {
    case cvar::Bool: return cvar("boolean");
    case cvar::Vector: return cvar("array");
    case cvar::Map: return cvar("object");
    case cvar::Integer:
    case cvar::Float: return cvar("number");
    case cvar::Null: return cvar("null");
    case cvar::String:
    case cvar::Symbol: return cvar("string");
    default: return cvar("cvar");
    }
}

cvar pgTypeof(const cstr&, const Values& args) {
    const cvar& v = args[0].deref();
    // Must come before the switch, which goes by the storage tag alone and has no case for
    // intervals.
    if (isInterval(v)) return cvar("interval");
    switch (v.tag()) {
    case cvar::Null: return cvar("unknown");
    case cvar::Bool: return cvar("boolean");
    case cvar::Integer: return cvar("bigint");
    case cvar::Float: return cvar("double precision");
    case cvar::String: return cvar("text");
    case cvar::Symbol: return cvar("name");
    case cvar::Vector: return cvar("array");
    case cvar::Map: return cvar("jsonb");
    default: return cvar("cvar");
    }
}

cvar greatestOrLeast(const cstr& name, const Values& args) {
    if (args.empty()) sqlError(name + " expects at least 1 argument(s)");
    const bool greatest = name == "greatest";
    const cvar* best = nullptr;
    for (const cvar& arg : args) {
        // Nulls are passed over, so the result is null only when no other argument exists.
        // greatest(3, NULL, 7) holds 3, skips the null, then takes 7. The comparison is strict, so
        // the first of equal values stays.
        if (countsAsNull(arg)) continue;
        if (!best || (greatest ? compareForOrder(*best, arg) < 0 : compareForOrder(arg, *best) < 0))
            best = &arg;
    }
    return best ? *best : cvar();
}

} // namespace vx::rk::functions
