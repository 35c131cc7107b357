#pragma once
// How the model readers refuse their input: a std::runtime_error with the message.

#include <stdexcept>

namespace vx::rk::model {

[[noreturn]] inline void fail(const char* message) {
    throw std::runtime_error(message);
}

} // namespace vx::rk::model
