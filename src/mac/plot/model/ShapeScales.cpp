// Shape and line-type names, scales and value lists. The two scales are one reader over a traits row.
#include <cmath>

#include "plot/model/Data.h"
#include "plot/model/KeyTable.h"

namespace vx::rk::detail {

namespace {

// Converts shape and line-type names, numbers and lists into small codes, and reads the two scales
// that hold them. Both scales go through parseCodeScale, which takes its keys, messages, name
// lookup and code count from a CodeScaleTraits row; the public functions only choose the row.
// Values become codes in parseCodeValues, where numbers wrap around the code count and unknown
// names fall back on their position in the list. Keys absent from the map keep what the base scale
// held.
constexpr NamedCode shapeNames[] = {
    {"o", 0},         {"point", 0}, {"circle", 0},   {"square", 1},  {"rect", 1},
    {"rectangle", 1}, {"tri", 2},   {"triangle", 2}, {"diamond", 3}, {"+", 4},
    {"plus", 4},      {"cross", 4}, {"x", 5},        {"times", 5},
};
static_assert(std::size(shapeNames) == 14);
// Several spellings share a code. The codes must stay below the cycle of lineTypeTraits.
constexpr NamedCode lineTypeNames[] = {
    {"line", 0}, {"solid", 0}, {"--", 1}, {"dash", 1}, {"dashed", 1}, {".", 2}, {"dot", 2}, {"dotted", 2},
};
static_assert(std::size(lineTypeNames) == 8);

// What differs between the shape and the line-type scale.
struct CodeScaleTraits {
    // Numeric values are reduced modulo this, and so is the position used for an unknown name.
    uint32_t cycle; // number of codes
    uint32_t (*fromName)(std::string_view, uint32_t);
    const char* notMap;           // message for a scale that is not a map
    const char* valuesNotVector;  // message for values that are not a vector
    // All keys present are read and the last one wins, so "shapes" replaces "values".
    const char* const* valueKeys; // keys that replace the values, in order
    size_t valueKeyCount;
    const char* const* allowed;
    size_t allowedCount;
};

constexpr const char* shapeValueKeys[] = {"values", "shapes"};
constexpr const char* lineTypeValueKeys[] = {"values", "linetypes", "lineTypes"};
constexpr const char* allowedShape[] = {"values", "shapes", "limits", "type", "title", "name"};
constexpr const char* allowedLineType[] = {"values", "linetypes", "lineTypes", "limits",
                                           "type",   "title",     "name"};
static_assert(std::size(allowedShape) == 6 && std::size(allowedLineType) == 7);

// The cycle of 6 is one more than the highest code in shapeNames, 5. A new code needs a larger
// cycle, or its number would wrap to another shape.
constexpr CodeScaleTraits shapeTraits{6,
                                      shapeFromName,
                                      "shape scale is not a map",
                                      "shape values must be a vector",
                                      shapeValueKeys,
                                      std::size(shapeValueKeys),
                                      allowedShape,
                                      std::size(allowedShape)};
// Codes run from 0 to 2, hence a cycle of 3.
constexpr CodeScaleTraits lineTypeTraits{3,
                                         lineTypeFromName,
                                         "linetype scale is not a map",
                                         "linetype values must be a vector",
                                         lineTypeValueKeys,
                                         std::size(lineTypeValueKeys),
                                         allowedLineType,
                                         std::size(allowedLineType)};

// The result has one code per element, so positions in the list are preserved. An empty vector
// gives an empty list without a diagnostic.
std::vector<uint32_t> parseCodeValues(const CodeScaleTraits& traits, const cvar& value,
                                      Diagnostics* diagnostics, std::string_view path) {
    std::vector<uint32_t> codes;
    if (!value.isVector()) {
        addDiagnostic(diagnostics, 0, std::string(path), traits.valuesNotVector);
        return codes;
    }
    const uint64_t n = value.size();
    const int64_t cycle = traits.cycle;
    for (uint64_t i = 0; i < n; ++i) {
        const cvar& element = value[i].deref();
        if (element.tag() == cvar::Integer || element.tag() == cvar::Float) {
            const double v = numberOr(element, 0);
            // The remainder is taken as a double, before the cast, so huge numbers cannot
            // overflow. For shapes 7 gives 1 and 2.5 rounds to 3; NaN and infinities give 0.
            const double r = std::isfinite(v) ? std::fmod(std::round(v), double(cycle)) : 0;
            // fmod keeps the sign of its first argument, so -1 stays -1 and is shifted to 5 for
            // shapes.
            codes.push_back(uint32_t(r < 0 ? r + double(cycle) : r));
        } else {
            // An unknown name is not reported; it takes the code of its position, so at index 7 of
            // a shape list it gives 1. Numeric text such as "3" is looked up as a name too, not
            // read as a number.
            codes.push_back(traits.fromName(textOr(value[i], ""), uint32_t(i % traits.cycle)));
        }
    }
    return codes;
}

// Scale must have values, limits, type and name. A scale that is not a map returns the base
// unchanged.
template <class Scale>
Scale parseCodeScale(const CodeScaleTraits& traits, const cvar& value, Scale base, Diagnostics* diagnostics,
                     std::string_view path) {
    if (!value.isMap()) {
        addDiagnostic(diagnostics, 0, std::string(path), traits.notMap);
        return base;
    }
    // The traits hold a pointer and a count, so the array overload of warnUnknownKeys cannot
    // deduce a size and the span is built here.
    warnUnknownKeys(value, std::span<const char* const>(traits.allowed, traits.allowedCount), path,
                    diagnostics);
    // Each list replaces the previous one entirely. A key that is not a vector yields an empty
    // list, which clears even the values of the base.
    for (size_t k = 0; k < traits.valueKeyCount; ++k)
        if (const cvar* v = findKey(value, traits.valueKeys[k]))
            base.values = parseCodeValues(traits, *v, diagnostics, joinPath(path, traits.valueKeys[k]));
    if (const cvar* v = findKey(value, "limits"))
        base.limits = parseCategoryLimits(*v, diagnostics, joinPath(path, "limits"));
    if (const cvar* v = findKey(value, "type"))
        base.type = parseScaleType(*v, diagnostics, joinPath(path, "type"));
    // "name" is read last and wins over "title"; if it cannot be read as text, the title stays.
    if (const cvar* v = findKey(value, "title")) base.name = textOr(*v, base.name);
    if (const cvar* v = findKey(value, "name")) base.name = textOr(*v, base.name);
    return base;
}

} // namespace

// The fallback is returned as given, without a range check, so callers pass a valid code.
uint32_t shapeFromName(std::string_view text, uint32_t fallback) {
    return lookupCode(shapeNames, text).value_or(fallback);
}

uint32_t lineTypeFromName(std::string_view text, uint32_t fallback) {
    return lookupCode(lineTypeNames, text).value_or(fallback);
}

std::vector<uint32_t> parseShapeValues(const cvar& value, Diagnostics* diagnostics, std::string_view path) {
    return parseCodeValues(shapeTraits, value, diagnostics, path);
}

std::vector<uint32_t> parseLineTypeValues(const cvar& value, Diagnostics* diagnostics,
                                          std::string_view path) {
    return parseCodeValues(lineTypeTraits, value, diagnostics, path);
}

// Numeric vectors are refused as well. The empty result then replaces the limits of the base in
// parseCodeScale.
std::vector<std::string> parseCategoryLimits(const cvar& value, Diagnostics* diagnostics,
                                             std::string_view path) {
    if (value.isVector() && isTextVector(value)) return textsOf(value);
    addDiagnostic(diagnostics, 0, std::string(path), "limits must be a vector of category names");
    return {};
}

ShapeScaleSpec parseShapeScale(const cvar& value, ShapeScaleSpec base, Diagnostics* diagnostics,
                               std::string_view path) {
    return parseCodeScale(shapeTraits, value, std::move(base), diagnostics, path);
}

LineTypeScaleSpec parseLineTypeScale(const cvar& value, LineTypeScaleSpec base, Diagnostics* diagnostics,
                                     std::string_view path) {
    return parseCodeScale(lineTypeTraits, value, std::move(base), diagnostics, path);
}

} // namespace vx::rk::detail
