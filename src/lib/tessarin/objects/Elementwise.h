// The element-wise arithmetic of the script objects: addition, subtraction and division of numbers,
// vectors element by element, references where the rules follow them, and objects that answer for
// themselves.
#pragma once

#include "vx/cvar.h"

namespace vx::rk {

// Add(a, b): numbers, strings, vectors element by element, references where the rule follows them,
// and an object on the left answering its own "Add". Neither operand changes. Uncovered pairs throw
// "invalid operands"; a number on the left of a vector takes only numbers and vectors as elements
// ("invalid operand" otherwise).
cvar elementwiseAdd(const cvar& a, const cvar& b);

// a - b and a / b by the same rule without strings; an object on the left answers "Sub" or "Div".
// Integers wrap; an integer division by 0 gives 0 and by -1 the wrapping negation, so none traps.
cvar dataSub(const cvar& a, const cvar& b);
cvar dataDiv(const cvar& a, const cvar& b);

} // namespace vx::rk
