// A class factory that hands construction to one creator function, for classes registered at start-up.
#pragma once

#include "vx/cvar.h"

namespace vx::detail {

class RuntimeFactory final : public cvar::CObjectFactory {
public:
    using Creator = cvar::CObject* (*)(cvar::vector_t&);

    RuntimeFactory(const char* className, Creator creator) : CObjectFactory(className), creator_(creator) {}

    cvar::CObject* create(cvar::vector_t& args) override { return creator_(args); }

private:
    Creator creator_;
};

} // namespace vx::detail
