// Conversions of SQL values: to integers and doubles, to a column's storage type and by CAST, and the
// type names and texts of values.
#pragma once

#include <cstdint>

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
cstr valueTypeName(const cvar& value);
// The text of any SQL value: strings as they are, intervals as interval text, the rest as values
// print.
cstr valueText(const cvar& value);

} // namespace vx::rk
