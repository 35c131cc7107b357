// Registration of the script object classes in the object-factory registry.
#pragma once

namespace vx {

// Registers every script object class once per process; later calls only check that this was done.
// A class name that is registered already fails with "CObjectFactory: class exists: " and the name.
void initializeInterpreters();

} // namespace vx
