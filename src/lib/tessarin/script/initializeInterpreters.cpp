// The script object classes' factories, registered on the first object construction of the process.
#include "vx/initializeInterpreters.h"

#include "vx/cvar.h"

namespace vx {

namespace {
// One member per script object class: a factory whose constructor registers it. A function-local
// static of this type is built once (thread-safe); a construction that throws is retried next call.
struct ScriptClassFactories {};
} // namespace

void initializeInterpreters() {
    static const ScriptClassFactories factories;
    (void)factories;
}

} // namespace vx
