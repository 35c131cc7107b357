// Links the drawing library through its installed target: opening a kernel library that does not exist
// is refused with an error.
#include <iostream>

#include "vx/CGLRun.h"

int main() {
    try {
        vx::CGLRun run("no-such-library", "kernel");
    } catch (const std::exception& e) {
        std::cout << "refused\n";
        return 0;
    }
    return 1;
}
