// Helpers of the script class tests: objects made by class name in a process that links the library,
// and a fixture that runs each test in a fresh working directory.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/KXParser.h"
#include "vx/cvar.h"
#include "vx/macInterpreters.h"

namespace vx::test {

using cfunc = cvar::cfunc;

// An object value made by class name, as an interpreter makes one.
inline cvar makeObject(const char* className, cvar::vector_t args = {}) {
    tessarinMacInterpreterAnchor();
    return cvar(cvar::construct_(className, std::move(args)));
}

// A call node of `count` zero arguments.
inline cvar::cfunc callOf(const char* name, size_t count) {
    cvar::cfunc node(name);
    for (size_t i = 0; i < count; ++i)
        node.push(cvar(0));
    node.rehash();
    return node;
}

inline cvar vec(std::initializer_list<double> items) {
    cvar::vector_t v;
    for (const double item : items)
        v.push_back(cvar(item));
    return cvar(std::move(v));
}

inline cvar kvon(const std::string& text) {
    KVONParser parser;
    return parser.parse(cstr(text), false);
}

// The RGBA bytes of pixel (x, y) of a buffer `width` pixels wide.
inline std::vector<uint8_t> pixelAt(const cvar& pointer, uint64_t width, uint64_t x, uint64_t y) {
    const auto* p = static_cast<const uint8_t*>(pointer.asPointer()) + (y * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Each test runs in a directory of its own as the working directory.
class InWorkingDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    std::string file(const std::string& name) const { return dir_.file(name); }
    // The entries of the working directory, by name.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

} // namespace vx::test
