// The script object classes' factories, registered on the first object construction of the process.
#include "vx/initializeInterpreters.h"

#include <new>
#include <utility>

#include "objects/ScriptClasses.h"
#include "value/RuntimeFactory.h"
#include "vx/cvar.h"

namespace vx {

namespace {

using detail::RuntimeFactory;

// Holds a T that is built in place and never destroyed: construction by class name stays possible
// while other statics are destroyed at exit.
template <class T> class Immortal {
public:
    template <class... A> explicit Immortal(A&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<A>(args)...);
    }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace

// Each factory is a function-local static, built once; one whose registration throws is tried again
// at the next call.
void initializeInterpreters() {
    static Immortal<RuntimeFactory> drv("drv", &rk::createDrv);
    static Immortal<RuntimeFactory> random("Random_drv", &rk::createRandom);
    static Immortal<RuntimeFactory> regex("Regex_drv", &rk::createRegex);
    static Immortal<RuntimeFactory> messenger("Messenger_drv", &rk::createMessenger);
    static Immortal<RuntimeFactory> queue("Queue_drv", &rk::createQueue);
    static Immortal<RuntimeFactory> pool("Pool_drv", &rk::createPool);
    static Immortal<RuntimeFactory> test5("Test5_drv", &rk::createTest5);
    static Immortal<RuntimeFactory> database("Database_drv", &rk::createDatabase);
    static Immortal<RuntimeFactory> data("Data_drv", &rk::createData);
}

} // namespace vx
