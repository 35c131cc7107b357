// The reference count of value handles: the last release destroys the value on the calling thread.
#include "capi/Handles.h"

using namespace vx::capi;

extern "C" {

void cVarRetain(CVarHandle* value) {
    retainHandle(value);
}

void cVarRelease(CVarHandle* value) {
    if (releaseLast(value)) delete value;
}

} // extern "C"
