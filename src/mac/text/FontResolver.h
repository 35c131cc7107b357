#pragma once
// Font names to installed font files, over fontconfig. A name matches a face whose family, full name
// or PostScript name equals it (ASCII case-insensitive), else an alias of the project's table; there
// is no fallback to some other font, so an unknown name has no font.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::rk::text {

struct FontLocation {
    std::string file;
    int index = 0;
    bool operator==(const FontLocation&) const = default;
};

// One installed face as fontconfig lists it (the first family and style name of each).
struct InstalledFace {
    FontLocation location;
    std::string family;
    std::string style;
    std::vector<std::string> names; // every family, full and PostScript name
    int weight = 0;
    int slant = 0;
    int width = 0;
};

class FontResolver {
public:
    // The process's resolver; the installed faces are listed once, on first use.
    static FontResolver& instance();

    // The face `name` stands for, or none.
    std::optional<FontLocation> resolve(std::string_view name) const;
    // Every installed face, in a stable order (file, then index).
    const std::vector<InstalledFace>& faces() const { return faces_; }
    // Family names, ascending byte order, without duplicates or empty names.
    std::vector<std::string> families() const;

    // Names that stand for a family when no installed face carries them.
    struct Alias {
        std::string_view name;
        std::string_view family;
    };
    static const std::vector<Alias>& aliases();

private:
    FontResolver();
    std::optional<FontLocation> match(std::string_view name) const;

    std::vector<InstalledFace> faces_;
};

} // namespace vx::rk::text
