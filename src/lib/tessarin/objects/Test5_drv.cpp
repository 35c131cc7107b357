// "Test5_drv": a test class whose one method writes a value to standard output.
#include <iostream>

#include "objects/MethodTable.h"
#include "objects/ScriptClasses.h"

namespace vx::rk {

namespace {

// Prints one script value per call on standard output, reached through a method table that knows a
// single method.
class Test5_drv final : public cvar::CObject {
public:
    cvar call(const cvar::cfunc& node) override { return methods().call(*this, node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    static const MethodTable<Test5_drv>& methods() {
        static const MethodTable<Test5_drv> table{{"print", 1, &Test5_drv::print}};
        return table;
    }

    // The lock is held through the flush, so writers that take the same mutex cannot split the
    // line.
    cvar print(const cvar::vector_t& args) {
        const std::lock_guard console(_outMutex);
        args[0].output(std::cout);
        std::cout << std::endl;
        return cvar::none();
    }
};

} // namespace

// One construction argument is required, but its value is not used.
cvar::CObject* createTest5(cvar::vector_t& args) {
    requireArgumentCount(args, 1, 1);
    return new Test5_drv;
}

} // namespace vx::rk
