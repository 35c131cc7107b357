// Creators of the script object classes, in the order they are registered.
#pragma once

#include "vx/cvar.h"

namespace vx::rk {

// Each takes the construction's argument vector and returns a new object with count 0, or throws
// "invalid arguments" for an argument count the class does not accept.
cvar::CObject* createDrv(cvar::vector_t& args);
cvar::CObject* createRandom(cvar::vector_t& args);
cvar::CObject* createRegex(cvar::vector_t& args);
cvar::CObject* createMessenger(cvar::vector_t& args);
cvar::CObject* createQueue(cvar::vector_t& args);
cvar::CObject* createPool(cvar::vector_t& args);
cvar::CObject* createTest5(cvar::vector_t& args);
cvar::CObject* createDatabase(cvar::vector_t& args);
cvar::CObject* createData(cvar::vector_t& args);

} // namespace vx::rk
