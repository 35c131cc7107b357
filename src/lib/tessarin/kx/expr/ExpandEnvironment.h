// Expansion of "$(NAME)" references by the environment, for string values of KVON texts read in
// extended mode and for settings that name paths.
#pragma once

#include <string>

namespace vx::detail {

// Replaces every "$(NAME)" not preceded by a backslash by the value of NAME, in place. An unset NAME
// leaves the reference and writes a warning to standard error.
void expandEnvironment(std::string& text);

} // namespace vx::detail
