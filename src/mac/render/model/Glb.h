#pragma once
// GLB model files: reading a file whole, walking its chunks, and turning the document into a model.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/model/Records.h"

namespace vx::rk {

struct GLBContainer {
    std::string jsonText;            // the JSON chunk, trailing spaces removed
    std::vector<uint8_t> binaryData; // the first non-empty BIN chunk
};

// The whole file. Throws std::runtime_error with the path, or std::filesystem::filesystem_error.
std::vector<uint8_t> readModelFile(const std::string& path);
// Checks the header and walks the chunks; throws std::runtime_error.
GLBContainer parseGLBContainer(std::span<const uint8_t> bytes);
// Interprets the document; the container and the file bytes move into the model.
RenderModel buildGLBModel(uint64_t id, std::string path, GLBContainer container,
                          std::vector<uint8_t> fileBytes);

} // namespace vx::rk
