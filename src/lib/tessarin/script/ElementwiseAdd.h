// The element-wise addition rule of the script objects.
#pragma once

#include "vx/cvar.h"

namespace vx::rk {

// Add(a, b): numbers, strings, vectors element by element, references where the rule follows them,
// and an object on the left answering its own "Add". Neither operand changes. Uncovered pairs throw
// "invalid operands"; a number on the left of a vector takes only numbers and vectors as elements
// ("invalid operand" otherwise).
cvar elementwiseAdd(const cvar& a, const cvar& b);

} // namespace vx::rk
