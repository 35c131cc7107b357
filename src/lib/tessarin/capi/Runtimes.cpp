// Runtime handles: creation with its worker pool, and the reference count that hands the last
// release to the cleanup thread.
#include <memory>
#include <string>

#include "capi/Handles.h"
#include "capi/Runtime.h"
#include "vx/cLimits.h"

using namespace vx;
using namespace vx::capi;

extern "C" {

cError* cRuntimeCreate(size_t workers, CRuntimeHandle** out) {
    return guarded([&] {
        clearOutput(out, check::nullRuntimeOutput);
        auto runtime = std::make_unique<CRuntimeHandle>();
        if (workers < cMinRuntimeWorkers || workers > cMaxRuntimeWorkers)
            throw CError("runtime needs " + std::to_string(cMinRuntimeWorkers) + " to " +
                         std::to_string(cMaxRuntimeWorkers) + " workers");
        ensureCleanup();
        // A failed start leaves the threads begun so far to the pool's destructor, which joins them.
        runtime->pool.start(workers);
        *out = runtime.release();
    });
}

void cRuntimeRetain(CRuntimeHandle* runtime) {
    retainHandle(runtime);
}

void cRuntimeRelease(CRuntimeHandle* runtime) {
    if (releaseLast(runtime)) retireLater(runtime);
}

} // extern "C"
