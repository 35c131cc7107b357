// "Queue_drv": a locked first-in first-out queue of values for script threads and callbacks.
#include <iostream>

#include "objects/Callables.h"
#include "objects/MethodTable.h"
#include "objects/ScriptClasses.h"
#include "vx/CLQueue.h"

namespace vx::rk {

namespace {

class Queue_drv final : public cvar::CObject {
public:
    cvar call(const cvar::cfunc& node) override { return methods().call(*this, node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    static const MethodTable<Queue_drv>& methods() {
        static const MethodTable<Queue_drv> table{
            {"push", 1, &Queue_drv::push},   {"pop", 0, &Queue_drv::pop},     {"drain", 1, &Queue_drv::drain},
            {"empty", 0, &Queue_drv::empty}, {"close", 0, &Queue_drv::close}, {"print", 1, &Queue_drv::print},
        };
        return table;
    }

    // A closed queue refuses the value ("push onto a closed queue"): it could never be taken.
    cvar push(const cvar::vector_t& args) {
        queue.push(args[0]);
        return cvar::none();
    }

    cvar pop(const cvar::vector_t&) {
        cvar value;
        return queue.pop(value) ? value : cvar::none();
    }

    // The queue's lock is held only while a value is taken, never while the callback runs.
    cvar drain(const cvar::vector_t& args) {
        cvar value;
        while (queue.tryPop(value))
            (void)callWithOne(args[0], value);
        return cvar::none();
    }

    cvar empty(const cvar::vector_t&) { return cvar(queue.size() == 0); }

    cvar close(const cvar::vector_t&) {
        queue.close();
        return cvar::none();
    }

    cvar print(const cvar::vector_t& args) {
        const std::lock_guard console(_outMutex);
        std::cout << ":214: a = ";
        args[0].output(std::cout);
        std::cout << '\n' << std::flush;
        return cvar::none();
    }

    CLQueue<cvar> queue;
};

} // namespace

cvar::CObject* createQueue(cvar::vector_t& args) {
    requireArgumentCount(args, 0, 0);
    return new Queue_drv;
}

} // namespace vx::rk
