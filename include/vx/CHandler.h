// The interface of a message handler: one value in, true when it was handled.
#pragma once

#include "vx/cvar.h"

namespace vx {

class CHandler {
public:
    virtual ~CHandler() = default;
    // True when the handler took `value`; it may change the value in place.
    virtual bool handle(cvar& value) = 0;
};

} // namespace vx
