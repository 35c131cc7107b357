// What a role's destructor does when it is reached from inside the role's own callbacks: it cannot
// wait for itself and cannot throw, so it reports the refusal and ends the process.
#pragma once

namespace vx::rk {

[[noreturn]] void refuseDestructionInsideCallback(const char* message) noexcept;

} // namespace vx::rk
