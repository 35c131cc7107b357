// parse_script: parses a script with the script parser and prints its tree as KVON text, then shows
// the error a broken line gets.
//
//   build/release/examples/parse_script
#include <iostream>

#include "vx/CError.h"
#include "vx/CParser.h"
#include "vx/KVONWriter.h"
#include "vx/XVParser.h"

namespace {

const char* const kScript = R"(# Sums the squares up to a limit.
square(x) x * x
total := 0
for 1, limit + 1
  total := total + square(__)
print total
)";

} // namespace

int main() {
    vx::XVParser parser;
    try {
        vx::kvonWriter(std::cout, parser.parse(kScript), vx::cstr(), 100, false) << "\n";
    } catch (const vx::CError& e) {
        std::cerr << "parse_script: " << e.what() << "\n";
        return 1;
    }
    try {
        parser.parse("x := 1\ny := a-b\n");
        std::cerr << "parse_script: the broken script was read\n";
        return 1;
    } catch (const vx::CError& e) {
        std::cout << "error: " << e.what() << "\n";
    }
    return 0;
}
