// parse_cpp: parses a C++ source file with the dialect parser and prints its tree as KVON text.
//
//   build/release/examples/parse_cpp examples/data/shape.cpp
#include <iostream>

#include "vx/CError.h"
#include "vx/CParser.h"
#include "vx/KVONWriter.h"
#include "vx/KXParser.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: parse_cpp file.cpp\n";
        return 2;
    }
    try {
        vx::KXParser parser;
        const vx::cvar tree = parser.parseFile(argv[1]);
        vx::kvonWriter(std::cout, tree, vx::cstr(), 100, false) << "\n";
        return 0;
    } catch (const vx::CError& e) {
        // Parse errors name the file and the line: "<path>:<line>: <message>".
        std::cerr << e.what() << "\n";
        return 1;
    }
}
