// The Debian packages whose C++ sources the parser is tried on: each read raw, and translation units of
// their headers preprocessed by g++.
#pragma once

#include <string_view>

namespace vx {

struct DebianPackage {
    const char* name;
    const char* folder; // read raw, recursively
    bool everyFile;     // headers without an extension (gsl) count too
};

inline constexpr DebianPackage debianPackages[] = {
    {"libgtest-dev", "/usr/src/googletest", false},
    {"libfmt-dev", "/usr/include/fmt", false},
    {"libyaml-cpp-dev", "/usr/include/yaml-cpp", false},
    {"libcli11-dev", "/usr/include/CLI", false},
    {"libmsgsl-dev", "/usr/include/gsl", true},
    {"nlohmann-json3-dev", "/usr/include/nlohmann", false},
};

// A translation unit of a package's headers: the whole of its interface under the package's name, and
// small units of single headers.
struct PreprocessedUnit {
    const char* package;
    const char* name;
    const char* includes; // the unit's lines
};

inline constexpr PreprocessedUnit preprocessedUnits[] = {
    {"libgtest-dev", "libgtest-dev", "#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n"},
    {"libfmt-dev", "libfmt-dev",
     "#include <fmt/format.h>\n#include <fmt/ranges.h>\n#include <fmt/chrono.h>\n"},
    {"libfmt-dev", "fmt-core", "#include <fmt/core.h>\n"},
    {"libyaml-cpp-dev", "libyaml-cpp-dev", "#include <yaml-cpp/yaml.h>\n"},
    {"libyaml-cpp-dev", "yaml-cpp-null", "#include <yaml-cpp/null.h>\n"},
    {"libyaml-cpp-dev", "yaml-cpp-exceptions", "#include <yaml-cpp/exceptions.h>\n"},
    {"libcli11-dev", "libcli11-dev", "#include <CLI/CLI.hpp>\n"},
    {"libmsgsl-dev", "libmsgsl-dev", "#include <gsl/gsl>\n"},
    {"libmsgsl-dev", "gsl-assert", "#include <gsl/assert>\n"},
    {"libmsgsl-dev", "gsl-util", "#include <gsl/util>\n"},
    {"nlohmann-json3-dev", "nlohmann-json3-dev", "#include <nlohmann/json.hpp>\n"},
};

// The folder of the package named `package`, or null.
constexpr const char* packageFolder(std::string_view package) {
    for (const DebianPackage& p : debianPackages)
        if (package == p.name) return p.folder;
    return nullptr;
}

} // namespace vx
