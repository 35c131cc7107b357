// The Debian packages whose C++ sources the parser is tried on: each read raw, and one translation
// unit of its headers preprocessed by g++.
#pragma once

namespace vx {

struct DebianPackage {
    const char* name;
    const char* folder;   // read raw, recursively
    bool everyFile;       // headers without an extension (gsl) count too
    const char* includes; // the translation unit's lines
};

inline constexpr DebianPackage debianPackages[] = {
    {"libgtest-dev", "/usr/src/googletest", false, "#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n"},
    {"libfmt-dev", "/usr/include/fmt", false,
     "#include <fmt/format.h>\n#include <fmt/ranges.h>\n#include <fmt/chrono.h>\n"},
    {"libyaml-cpp-dev", "/usr/include/yaml-cpp", false, "#include <yaml-cpp/yaml.h>\n"},
    {"libcli11-dev", "/usr/include/CLI", false, "#include <CLI/CLI.hpp>\n"},
    {"libmsgsl-dev", "/usr/include/gsl", true, "#include <gsl/gsl>\n"},
    {"nlohmann-json3-dev", "/usr/include/nlohmann", false, "#include <nlohmann/json.hpp>\n"},
};

} // namespace vx
