// A library planted in a working directory under the name of a dependency: loading it leaves the file
// "planted-was-loaded" there.
#include <cstdio>

__attribute__((constructor)) static void announce() {
    if (std::FILE* f = std::fopen("planted-was-loaded", "w")) std::fclose(f);
}
