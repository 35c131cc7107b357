// Helpers of the C interface tests: owned handles, and error handles read out as text.
#pragma once

#include <memory>
#include <string>

#include "vx/cBinding.h"
#include "vx/tessarin.h"

namespace vx::test {

struct VarRelease {
    void operator()(CVarHandle* h) const { cVarRelease(h); }
};
using Var = std::unique_ptr<CVarHandle, VarRelease>;

// What an error handle says, "ok" for success; releases the handle.
inline std::string outcome(cError* error) {
    if (!error) return "ok";
    std::string text = std::string(cErrorType(error)) + ": " + cErrorMessage(error);
    cErrorRelease(error);
    return text;
}

inline Var bind(const cvar& value) {
    return Var(cBindValue(value));
}

inline cvar unbind(const Var& handle) {
    return cUnbindValue(handle.get());
}

// Runs a call that makes a handle; the handle, null on failure, and the outcome.
template <class Call> std::pair<Var, std::string> made(Call&& call) {
    CVarHandle* out = reinterpret_cast<CVarHandle*>(&out); // not null, so clearing shows
    std::string result = outcome(call(&out));
    return {Var(out), result};
}

} // namespace vx::test
