// Failures that host callbacks report through the error handles they return.
#include "capi/Callbacks.h"

namespace vx::capi {

void rethrowCallbackError(cError* error) {
    if (!error) return;
    std::exception_ptr held = error->error;
    cErrorRelease(error);
    // The out-of-memory handle holds nothing.
    if (!held) throw CAllocationError(nullptr);
    std::rethrow_exception(held);
}

} // namespace vx::capi
