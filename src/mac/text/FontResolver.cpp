/*
 * Takes one listing of the installed faces from fontconfig and answers lookups by scanning that
 * copy. The constructor fills faces_ through listInstalledFaces, and the lookups read it without
 * changing it, so a font installed later is not seen by a running process. resolve first tries the
 * name itself through match, then the family its alias stands for, again through match. The
 * listing is sorted before it is stored, which gives match a fixed order for breaking ties.
 */
#include "text/FontResolver.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "vx/cstr.h"

namespace vx::rk::text {
namespace {

// The first entry that equals the requested name decides. Its family is looked up among the
// installed faces, not in this table again, so a family here has to be a real font name and not
// another alias.
constexpr std::array<FontResolver::Alias, 10> cAliasTable{{
    {"Helvetica", "DejaVu Sans"},
    {"Helvetica Neue", "DejaVu Sans"},
    {"Arial", "DejaVu Sans"},
    {"sans-serif", "DejaVu Sans"},
    {"Menlo", "DejaVu Sans Mono"},
    {"Courier", "DejaVu Sans Mono"},
    {"Monaco", "DejaVu Sans Mono"},
    {"monospace", "DejaVu Sans Mono"},
    {"Times", "DejaVu Serif"},
    {"serif", "DejaVu Serif"},
}};

// The size test comes first because this form of std::equal reads as many bytes of b as a has.
bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return detail::asciiToLower(static_cast<unsigned char>(x)) ==
                      detail::asciiToLower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> stringValues(FcPattern* pattern, const char* object) {
    std::vector<std::string> values;
    FcChar8* value = nullptr;
    // The loop ends at the first index without a string, so a missing property gives an empty
    // vector. The string belongs to the pattern and is copied before the pattern goes away.
    for (int i = 0; FcPatternGetString(pattern, object, i, &value) == FcResultMatch; ++i)
        values.emplace_back(reinterpret_cast<const char*>(value));
    return values;
}

int integerValue(FcPattern* pattern, const char* object, int fallback) {
    int value = fallback;
    // The result code can be ignored: fontconfig writes to value when it finds a number, and
    // otherwise the fallback stays.
    FcPatternGetInteger(pattern, object, 0, &value);
    return value;
}

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ConfigDeleter {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};

std::vector<InstalledFace> listInstalledFaces() {
    std::vector<InstalledFace> faces;
    // A configuration of our own, not the library's global one, freed once the faces are listed.
    std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
    // A failed load gives an empty list, with which every later lookup finds no font.
    if (!config) return faces;
    // An empty pattern sets no condition, so the listing covers all fonts of the configuration.
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    // The listed patterns carry just the properties named here. One that is read below but missing
    // from this list would silently take its fallback.
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(
        FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_POSTSCRIPT_NAME, FC_WEIGHT,
                         FC_SLANT, FC_WIDTH, FC_OUTLINE, nullptr));
    if (!pattern || !objects) return faces;
    std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(config.get(), pattern.get(), objects.get()));
    if (!set) return faces;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        FcBool outline = FcFalse;
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
        // Only scalable faces can be laid out and rasterised at any size.
        if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
        InstalledFace face;
        // One file can hold several faces, as a collection does, so the index is needed beside the
        // path to tell them apart.
        face.location = {reinterpret_cast<const char*>(file), integerValue(font, FC_INDEX, 0)};
        const std::vector<std::string> families = stringValues(font, FC_FAMILY);
        const std::vector<std::string> styles = stringValues(font, FC_STYLE);
        if (!families.empty()) face.family = families.front();
        if (!styles.empty()) face.style = styles.front();
        face.names = families;
        for (const char* object : {FC_FULLNAME, FC_POSTSCRIPT_NAME})
            for (std::string& name : stringValues(font, object))
                face.names.push_back(std::move(name));
        face.weight = integerValue(font, FC_WEIGHT, FC_WEIGHT_REGULAR);
        face.slant = integerValue(font, FC_SLANT, FC_SLANT_ROMAN);
        face.width = integerValue(font, FC_WIDTH, FC_WIDTH_NORMAL);
        faces.push_back(std::move(face));
    }
    // match keeps the earlier of two equally ranked faces, so this order makes its answer
    // independent of the order in which fontconfig lists the fonts.
    std::sort(faces.begin(), faces.end(), [](const InstalledFace& a, const InstalledFace& b) {
        return std::tie(a.location.file, a.location.index) < std::tie(b.location.file, b.location.index);
    });
    return faces;
}

} // namespace

FontResolver& FontResolver::instance() {
    static FontResolver resolver;
    return resolver;
}

FontResolver::FontResolver() : faces_(listInstalledFaces()) {}

const std::vector<FontResolver::Alias>& FontResolver::aliases() {
    static const std::vector<Alias> table(cAliasTable.begin(), cAliasTable.end());
    return table;
}

std::optional<FontLocation> FontResolver::match(std::string_view name) const {
    // Among the faces that carry the name, the most regular one: weight nearest regular, upright,
    // normal width, then the file order.
    const InstalledFace* best = nullptr;
    // Tuples compare from the left, so weight outranks slant and slant outranks width. A regular
    // italic ranks (0, 100, 0) and a light upright (30, 0, 0), so the italic wins although it is
    // slanted.
    auto rank = [](const InstalledFace& f) {
        return std::make_tuple(std::abs(f.weight - FC_WEIGHT_REGULAR), f.slant,
                               std::abs(f.width - FC_WIDTH_NORMAL));
    };
    for (const InstalledFace& face : faces_) {
        const bool named = std::any_of(face.names.begin(), face.names.end(),
                                       [&](const std::string& n) { return equalIgnoringASCIICase(n, name); });
        // The strict comparison leaves an equally ranked earlier face in place.
        if (named && (!best || rank(face) < rank(*best))) best = &face;
    }
    if (!best) return std::nullopt;
    return best->location;
}

std::optional<FontLocation> FontResolver::resolve(std::string_view name) const {
    if (name.empty()) return std::nullopt;
    // The name itself goes first, so an installed Helvetica is used and its alias is ignored.
    if (auto location = match(name)) return location;
    // An alias whose family is not installed ends the search with no font.
    for (const Alias& alias : cAliasTable)
        if (equalIgnoringASCIICase(alias.name, name)) return match(alias.family);
    return std::nullopt;
}

std::vector<std::string> FontResolver::families() const {
    std::vector<std::string> names;
    for (const InstalledFace& face : faces_)
        if (!face.family.empty()) names.push_back(face.family);
    // std::unique drops adjacent duplicates only, so the names have to be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace vx::rk::text
