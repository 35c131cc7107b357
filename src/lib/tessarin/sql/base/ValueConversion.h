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

// How a comparison with a plain column takes its other operand: a text or a Boolean compared with a
// numeric column as that column's number, and an integer compared with a double precision column as a
// double (the nearest one past 2^53); a number or Boolean compared with a text column as its text. Other
// numbers compared with numeric columns stay as they are, so an integer column compared with 2.5 answers
// by value, and so does a single-precision column compared with an integer.
struct OperandConversion {
    enum Kind : uint8_t { None = 0, ToNumber = 1, ToDouble = 2, ToText = 3 };
    Kind kind = None;
    // The column's storage type.
    cstr type;

    // The conversion to the storage type; None for "var".
    static OperandConversion to(const cstr& type);
    // Whether a value of the tag is one the conversion changes.
    bool changesTag(uint8_t tag) const {
        switch (kind) {
        case ToNumber: return tag == cvar::String || tag == cvar::Bool;
        case ToDouble: return tag == cvar::String || tag == cvar::Bool || tag == cvar::Integer;
        case ToText: return tag == cvar::Integer || tag == cvar::Float || tag == cvar::Bool;
        default: return false;
        }
    }
    // Whether the value is one the conversion changes.
    bool changes(const cvar& value) const { return changesTag(value.deref().tag()); }
    // Whether every value of a column of the storage type stays as it is.
    bool keeps(const cstr& columnType) const;
    // The value as it is compared; fails with the storage conversion's message.
    cvar operator()(const cvar& value) const { return changes(value) ? converted(value) : value; }
    // Whether the value converts, with the value as it is compared in `out`: a key that does not
    // convert cannot be looked up, and the rows it is compared with meet the failure when tested.
    bool converts(cvar value, cvar& out) const;
    // The value as it is compared where that makes no value of its own: itself when it stays, an
    // integer's double in `widened`; null when the storage conversion has to make it.
    const cvar* inPlace(const cvar& value, cvar& widened) const {
        if (!changes(value)) return &value;
        if (!widens(value)) return nullptr;
        widened = converted(value);
        return &widened;
    }
    // The same for a value read in place: itself when it stays, else its conversion in `owned`.
    const cvar& apply(const cvar& value, cvar& owned) const {
        if (!changes(value)) return value;
        cvar made = converted(value);
        owned = std::move(made);
        return owned;
    }

private:
    // Whether the conversion makes the value a double of an integer, with no storage conversion.
    bool widens(const cvar& value) const { return kind == ToDouble && value.deref().tag() == cvar::Integer; }
    // A value the conversion changes, as it is compared.
    cvar converted(const cvar& value) const {
        return widens(value) ? cvar(double(value.deref().i_)) : toStorage(value, type);
    }
};
cstr valueTypeName(const cvar& value);
// The text of any SQL value: strings as they are, intervals as interval text, the rest as values
// print.
cstr valueText(const cvar& value);

} // namespace vx::rk
