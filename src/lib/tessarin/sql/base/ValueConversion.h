// Conversions of SQL values: to integers and doubles, to a column's storage type and by CAST, and the
// type names and texts of values.
#pragma once

#include <cstdint>
#include <utility>

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

// The value a reference refers to, one level deep.
const cvar& oneLevel(const cvar& value);
int64_t toInteger(const cvar& value);
double toDouble(const cvar& value);
cstr storageType(cstr name);
cvar toStorage(const cvar& value, const cstr& type);
cvar castValue(const cvar& value, const cstr& type);

// How a comparison with a plain column takes its other operand: a text compared with a numeric column
// as that column's number, a number or Boolean compared with a text column as its text. Numbers compared
// with numeric columns stay as they are, so an integer column compared with 2.5 answers by value.
struct OperandConversion {
    enum Kind : uint8_t { None = 0, ToNumber = 1, ToText = 2 };
    Kind kind = None;
    // The column's storage type.
    cstr type;

    // The conversion to the storage type; None for "var" and for a type that needs none.
    static OperandConversion to(const cstr& type);
    // Whether the value is one the conversion changes.
    bool changes(const cvar& value) const {
        const uint8_t tag = value.deref().tag();
        return kind == ToNumber
                   ? tag == cvar::String
                   : kind == ToText && (tag == cvar::Integer || tag == cvar::Float || tag == cvar::Bool);
    }
    // Whether every value of a column of the storage type stays as it is.
    bool keeps(const cstr& columnType) const { return kind == None || to(columnType).kind == kind; }
    // The value as it is compared; fails with the storage conversion's message.
    cvar operator()(const cvar& value) const { return changes(value) ? toStorage(value, type) : value; }
    // Whether the value converts, with the value as it is compared in `out`: a key that does not
    // convert cannot be looked up, and the rows it is compared with meet the failure when tested.
    bool converts(cvar value, cvar& out) const;
    // The same for a value read in place: itself when it stays, else its conversion in `owned`.
    const cvar& apply(const cvar& value, cvar& owned) const {
        if (!changes(value)) return value;
        cvar converted = toStorage(value, type);
        owned = std::move(converted);
        return owned;
    }
};
cstr valueTypeName(const cvar& value);
// The text of any SQL value: strings as they are, intervals as interval text, the rest as values
// print.
cstr valueText(const cvar& value);

} // namespace vx::rk
