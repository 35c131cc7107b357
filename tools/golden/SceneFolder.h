#pragma once
// The reference programs' common driver: every <name>.kvon of a folder is parsed and its picture
// written beside it as <name>.png.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/Png.h"
#include "vx/KXParser.h"
#include "vx/cvar.h"

namespace vx::rk::golden {

// Runs `render` (cvar scene -> RGBAImage) over the folder named by the one argument.
template <class Render> int renderSceneFolder(int argc, char** argv, Render render) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder of .kvon scenes>\n", argv[0]);
        return 2;
    }
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.path().extension() != ".kvon") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        vx::KVONParser parser;
        const RGBAImage image = render(parser.parse(vx::cstr(text.str()), false));
        std::filesystem::path png = entry.path();
        png.replace_extension(".png");
        writePNGFile(png.string(), image);
        std::printf("%s\n", png.string().c_str());
    }
    return 0;
}

} // namespace vx::rk::golden
