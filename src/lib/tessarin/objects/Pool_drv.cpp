// "Pool_drv": a pool of worker threads that other code reaches through a pointer value.
#include <functional>

#include "objects/MethodTable.h"
#include "objects/ScriptClasses.h"
#include "vx/CThreadPool.h"

namespace vx::rk {

namespace {

class Pool_drv final : public cvar::CObject {
public:
    cvar call(const cvar::cfunc& node) override { return methods().call(*this, node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    static const MethodTable<Pool_drv>& methods() {
        static const MethodTable<Pool_drv> table{
            {"pool", 0, &Pool_drv::poolAddress},
            {"start", 1, &Pool_drv::start},
        };
        return table;
    }

    cvar poolAddress(const cvar::vector_t&) { return cvar::pointer(&pool); }

    cvar start(const cvar::vector_t& args) {
        pool.start((unsigned long)(args[0]));
        return cvar::none();
    }

    // Its destructor joins the workers after their running tasks and drops the queued ones.
    CThreadPool<CLQueue<std::function<void()>>> pool;
};

} // namespace

cvar::CObject* createPool(cvar::vector_t& args) {
    requireArgumentCount(args, 0, 0);
    return new Pool_drv;
}

} // namespace vx::rk
