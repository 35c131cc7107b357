// Calls of the callable objects that interpreters hand to script methods.
#include "objects/Callables.h"

namespace vx::rk {

namespace {

// Tests by dynamic_cast whether a value holds a callable of the wanted signature, then either
// calls it or, for a callback to be stored, only reports a mismatch.
template <class Callable, class... A> cvar callAs(const cvar& callable, const char* mismatch, A&&... args) {
    cvar::CObject* object = callable.asObject();
    // The called function may drop the last other reference to its own object; held keeps it alive
    // until the result is made.
    const cvar held(object);
    auto* wrapped = dynamic_cast<Callable*>(object);
    if (!wrapped) throw CError(cstr("type mismatch, expected: ") + mismatch);
    if (!wrapped->function) throw CError("attempt to call an empty function");
    return wrapped->function(std::forward<A>(args)...);
}

// Tests the class alone; an empty function is found only when callAs runs it.
template <class Callable> void requireCallable(const cvar& callable, const char* expected) {
    if (!dynamic_cast<Callable*>(callable.asObject()))
        throw CError(cstr("type mismatch, expected: ") + expected);
}

} // namespace

cvar callWithOne(const cvar& callable, const cvar& argument) {
    return callAs<OneArgumentCallable>(callable, "callable with 1 arguments", argument);
}

cvar callWithNone(const cvar& callable) {
    return callAs<ZeroArgumentCallable>(callable, "callable with 0 arguments");
}

void requireOneArgumentCallable(const cvar& callable, const char* expected) {
    requireCallable<OneArgumentCallable>(callable, expected);
}

void requireZeroArgumentCallable(const cvar& callable, const char* expected) {
    requireCallable<ZeroArgumentCallable>(callable, expected);
}

} // namespace vx::rk
