// The project's own C++ sources that the corpus tests read: the source files under the project's
// code folders, as paths relative to the source root, sorted.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vx::test {

inline std::filesystem::path ownSourceRoot() {
    return std::filesystem::path(TESSARIN_SOURCE_ROOT);
}

inline std::vector<std::string> ownSourceFiles() {
    namespace fs = std::filesystem;
    static const char* const folders[] = {"include", "src", "tests", "bench", "tools"};
    static const char* const extensions[] = {".cpp", ".cc", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl"};
    std::vector<std::string> files;
    for (const char* folder : folders) {
        const fs::path dir = ownSourceRoot() / folder;
        if (!fs::is_directory(dir)) continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            const std::string ext = entry.path().extension().string();
            if (std::find(std::begin(extensions), std::end(extensions), ext) != std::end(extensions))
                files.push_back(entry.path().lexically_relative(ownSourceRoot()).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

} // namespace vx::test
