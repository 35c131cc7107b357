// A program of its own for the runner's tests: runs the kernel "add" of the library named by its
// argument, found as CGLRun finds it, and prints the sum and the file of the libtessarinmac that ran
// it, or the error.
#include <link.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "vx/CGLRun.h"

namespace {

int findLibrary(dl_phdr_info* info, size_t, void* found) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libtessarinmac"))
        *static_cast<std::string*>(found) = info->dlpi_name;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        vx::CGLRun run(argv[1], "add");
        float a = 1, b = 2, sum = 0;
        run.add(&a, sizeof a);
        run.add(&b, sizeof b);
        run.add(&sum, sizeof sum);
        run.setGrid(1, 1, 1);
        run.run();
        std::string library;
        dl_iterate_phdr(findLibrary, &library);
        std::printf("%g %s\n", double(sum), library.c_str());
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
    }
    return 0;
}
