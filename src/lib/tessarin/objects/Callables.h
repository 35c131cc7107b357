// Calls of the callable objects that interpreters hand to script methods.
#pragma once

#include "vx/cvar.h"

namespace vx::rk {

using OneArgumentCallable = cvar::Wrap<cvar(const cvar&)>;
using ZeroArgumentCallable = cvar::Wrap<cvar()>;

// Calls `callable` (an object value, references followed) as a one-argument callable with `argument`,
// holding a reference to the object for the length of the call.
cvar callWithOne(const cvar& callable, const cvar& argument);
// The same for a zero-argument callable.
cvar callWithNone(const cvar& callable);

// Checks a callback to be stored: an object of the callable class, or "type mismatch, expected: "
// followed by `expected`.
void requireOneArgumentCallable(const cvar& callable, const char* expected);
void requireZeroArgumentCallable(const cvar& callable, const char* expected);

} // namespace vx::rk
