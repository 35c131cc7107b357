// Creation of one new directory: its callers expect it not to exist yet.
#include "vx/cCreateDir.h"

#include <filesystem>

#include "vx/CError.h"

namespace vx {

bool cCreateDir(const cstr& path) {
    if (std::filesystem::create_directory(std::filesystem::path(static_cast<const std::string&>(path))))
        return true;
    throw CError("failed to create directory: " + path);
}

} // namespace vx
