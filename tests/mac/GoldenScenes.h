#pragma once
// The golden scenes of a folder: each <name>.kvon (a list of calls) with its reference <name>.png.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vx::rk::test {

struct GoldenScene {
    std::string name;
    // The scene's calls as text.
    std::string text;
    std::filesystem::path picture;
};

inline std::vector<GoldenScene> goldenScenes(const std::filesystem::path& folder) {
    std::vector<GoldenScene> scenes;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".kvon") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string name = entry.path().stem().string();
        scenes.push_back({name, text.str(), folder / (name + ".png")});
    }
    return scenes;
}

} // namespace vx::rk::test
