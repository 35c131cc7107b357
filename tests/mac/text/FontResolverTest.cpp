/*
 * Checks how font names lead to installed files, through a face's own names first and the alias
 * table second, and what the family list contains. The expected files require DejaVu Sans, its
 * bold, Mono and Serif to be installed. The alias rows also assume that no face carries the
 * alias's own name, since such a face would win.
 */
#include "text/FontResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace vx::rk::text {
namespace {

// Only the file name is kept, so the expectations do not depend on the font directory; an
// unresolved name gives an empty string.
std::string resolvedFile(std::string_view name) {
    const auto location = FontResolver::instance().resolve(name);
    return location ? std::filesystem::path(location->file).filename().string() : "";
}

TEST(FontResolver, NamesResolveByFamilyFullAndPostScriptNameThenAliases) {
    struct Row {
        std::string_view name;
        std::string file;
    };
    const Row rows[] = {
        {"DejaVu Sans", "DejaVuSans.ttf"},           // family: the regular face among its members
        {"dejavu SANS", "DejaVuSans.ttf"},           // ASCII case is ignored
        {"DejaVuSans", "DejaVuSans.ttf"},            // PostScript name
        {"DejaVu Sans Bold", "DejaVuSans-Bold.ttf"}, // full name
        {"DejaVuSans-Bold", "DejaVuSans-Bold.ttf"},
        {"DejaVu Sans Mono", "DejaVuSansMono.ttf"},
        {"Helvetica", "DejaVuSans.ttf"},
        {"Helvetica Neue", "DejaVuSans.ttf"},
        {"sans-serif", "DejaVuSans.ttf"},
        {"Menlo", "DejaVuSansMono.ttf"},
        {"Courier", "DejaVuSansMono.ttf"},
        {"monaco", "DejaVuSansMono.ttf"},
        {"monospace", "DejaVuSansMono.ttf"},
        {"Times", "DejaVuSerif.ttf"},
        {"serif", "DejaVuSerif.ttf"},
        {"No Such Font", ""},
        {"DejaVu", ""}, // no prefix matching
        {"Helvetica Bold", ""},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(resolvedFile(row.name), row.file) << row.name;
}

TEST(FontResolver, AnInstalledFaceWinsOverTheAliasTable) {
    // Every alias resolves to its family unless a face of that very name is installed.
    for (const auto& alias : FontResolver::aliases()) {
        // The comparison is exact, with no folding of case. An alias whose name is installed is
        // left out, as it may resolve to that face instead.
        const bool installed = std::any_of(
            FontResolver::instance().faces().begin(), FontResolver::instance().faces().end(),
            [&](const InstalledFace& face) {
                return std::find(face.names.begin(), face.names.end(), alias.name) != face.names.end();
            });
        if (!installed) {
            // Two empty results are equal too, so an alias passes when its family is not
            // installed.
            EXPECT_EQ(FontResolver::instance().resolve(alias.name),
                      FontResolver::instance().resolve(alias.family))
                << alias.name;
        }
    }
}

TEST(FontResolver, FamiliesAreSortedWithoutDuplicates) {
    const std::vector<std::string> families = FontResolver::instance().families();
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    // Comparing neighbours finds every duplicate only because the list is sorted.
    EXPECT_EQ(std::adjacent_find(families.begin(), families.end()), families.end());
    EXPECT_EQ(std::count(families.begin(), families.end(), "DejaVu Sans"), 1);
    EXPECT_EQ(std::count(families.begin(), families.end(), ""), 0);
}

} // namespace
} // namespace vx::rk::text
