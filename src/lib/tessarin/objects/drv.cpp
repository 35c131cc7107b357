// "drv": the methods that expose the element-wise addition rule.
#include "objects/Elementwise.h"
#include "objects/MethodTable.h"
#include "objects/ScriptClasses.h"

namespace vx::rk {

namespace {

// Offers element-wise addition to scripts by passing method arguments on to elementwiseAdd. Calls
// are looked up by name and argument count in a table shared by all instances, and the object
// itself holds no state.
class drv final : public cvar::CObject {
public:
    cvar call(const cvar::cfunc& node) override { return methods().call(*this, node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    static const MethodTable<drv>& methods() {
        static const MethodTable<drv> table{
            {"add3", 1, &drv::add3},
            {"add", 2, &drv::add},
            {"noop", 0, &drv::noop},
        };
        return table;
    }

    // The constant is the right-hand operand, so this equals add with 3 as second argument.
    cvar add3(const cvar::vector_t& args) { return elementwiseAdd(args[0], cvar(3)); }
    cvar add(const cvar::vector_t& args) { return elementwiseAdd(args[0], args[1]); }
    cvar noop(const cvar::vector_t&) { return cvar::none(); }
};

} // namespace

cvar::CObject* createDrv(cvar::vector_t& args) {
    requireArgumentCount(args, 0, 0);
    return new drv;
}

} // namespace vx::rk
