// script_objects: a script object class used from C++, as an interpreter uses it. The object is made
// by class name, and its methods are called with function nodes: a name and the arguments.
//
//   build/release/examples/script_objects
#include <iostream>

#include "vx/CError.h"
#include "vx/cvar.h"

int main() {
    try {
        const vx::cvar date(vx::cvar::construct_("Regex_drv", {vx::cvar("(\\d+)-(\\d+)-(\\d+)")}));
        // The captures are appended to the vector the reference names: the whole match, then the groups.
        vx::cvar captures = vx::cvar::vector_t{};
        const bool matched =
            bool(date.call(vx::cvar::cfunc("match", "2026-12-28", vx::cvar::reference(captures))));
        std::cout << "match: " << matched << " " << captures.toString() << "\n";
        std::cout << "match: " << bool(date.call(vx::cvar::cfunc("match", "28 December"))) << "\n";
        try {
            date.call(vx::cvar::cfunc("nonsense"));
        } catch (const vx::CError& e) {
            std::cout << "refused: " << e.what() << "\n";
        }
        return 0;
    } catch (const vx::CError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
