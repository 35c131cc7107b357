// Object values that carry a callable of an interpreter into the library.
#pragma once

#include <functional>
#include <utility>

#include "vx/cvar/value_inline.h"

namespace vx {

// Wrap<cvar(const cvar&)> is the one-argument callable, Wrap<cvar()> the zero-argument one; users
// tell them apart by their class. The held function may be empty. They answer no methods.
template <class Signature> class cvar::Wrap : public cvar::CObject {
public:
    using function_type = std::function<Signature>;

    Wrap() = default;
    explicit Wrap(function_type f) : function(std::move(f)) {}

    cvar call(const cfunc& method) override { return callUnknown(method); }
    bool has(const cfunc&) override { return false; }

    function_type function;
};

} // namespace vx
