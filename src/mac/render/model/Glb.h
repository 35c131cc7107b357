#pragma once
// GLB model files: reading a file whole, walking its chunks, and turning the document into a model.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/model/ModelLimits.h"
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
// Interprets the document; the container and the file bytes move into the model. The decoded
// vertices, indices, texels and key values may take `memoryBudget` bytes; past it, or when memory runs
// out, the model fails with "Render GLB model exceeds its memory budget".
RenderModel buildGLBModel(uint64_t id, std::string path, GLBContainer container,
                          std::vector<uint8_t> fileBytes, uint64_t memoryBudget = cDefaultModelMemoryBudget);

} // namespace vx::rk
