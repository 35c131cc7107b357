/*
 * Checks how a layer's aesthetics become colours, sizes, shapes, line types and labels for one
 * data row. A test parses a small plot text with specOf and hands the resulting layers, scales and
 * data to the mapping functions. The mappers take the row number and a default, and the expected
 * values show when a column, a literal, an expression or that default decides. The variants ending
 * in WithStat also take a StatValues, whose slot 7 holds the count.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PlotRecord.h"
#include "plot/model/AesMap.h"
#include "plot/model/Data.h"

namespace vx::rk::test {
namespace {

using namespace detail;

// An opaque colour from byte components. The division is done in float, because the results are
// compared with EXPECT_EQ and not within a tolerance.
Color bytes(int r, int g, int b) {
    return Color{float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1};
}

// Pure blue differs from the named colour blue, which is (48, 86, 211), so a literal that fell
// through to the default would show.
const Color fallback{0, 0, 1, 1};

// Parses a plot text and expects no diagnostics from it. The check is not fatal: a text with
// diagnostics fails the test, but the spec is still returned and the later checks run.
PlotSpec specOf(const char* kvon) {
    PlotSpec spec = parsePlotSpec(readKVON(kvon));
    EXPECT_EQ(kvonText(diagnosticsValue(spec.diagnostics)), "[]") << kvon;
    return spec;
}

// The layer sets nothing but its geom, so each mapper has to hand back the default it was given,
// and findAesthetic reports the absence with a null pointer.
TEST(AesMap, UnmappedAestheticsGiveTheDefault) {
    const PlotSpec spec = specOf("{layers: {geom: \"point\"}}");
    EXPECT_EQ(mapColor(spec, spec.layers[0], "color", 0, fallback), fallback);
    EXPECT_EQ(mapColor(spec, spec.layers[0], "fill", 0, fallback), fallback);
    EXPECT_EQ(mapSize(spec, spec.layers[0], 0, 3.5), 3.5);
    EXPECT_EQ(mapShape(spec, spec.layers[0], 0, 2), 2u);
    EXPECT_EQ(mapLineType(spec, spec.layers[0], 0, 1), 1u);
    EXPECT_EQ(mapLabel(spec.layers[0], "label", spec.data, 0, "none"), "none");
    EXPECT_EQ(findAesthetic(spec.layers[0], "color"), nullptr);
}

// The three levels of t take the three stops of the default gradient. In w, row 1 holds 5 in a
// domain of 0 to 10, hence position 0.5. The column v is constant and has no spread to divide by;
// it gets the middle colour, although colorDomain reports 0 to 1 for it. A literal such as blue is
// looked up by name and bypasses the scale's palette.
TEST(AesMap, ColorsFromColumnsAndLiterals) {
    const PlotSpec spec = specOf(R"({data: {v: [3, 3], t: ["a", "b", "c"], w: [0, 5, 10]},
        layers: [{color: v}, {color: t}, {color: "red", fill: blue}, {color: w}],
        scales: {fill: {palette: ["#000000", "#ffffff"]}}})");
    EXPECT_EQ(mapColor(spec, spec.layers[0], "color", 1, fallback), bytes(34, 164, 139));
    EXPECT_EQ(mapColor(spec, spec.layers[1], "color", 0, fallback), bytes(48, 86, 211));
    EXPECT_EQ(mapColor(spec, spec.layers[1], "color", 1, fallback), bytes(34, 164, 139));
    EXPECT_EQ(mapColor(spec, spec.layers[1], "color", 2, fallback), bytes(238, 108, 77));
    EXPECT_EQ(mapColor(spec, spec.layers[2], "color", 0, fallback), bytes(214, 69, 65));
    EXPECT_EQ(mapColor(spec, spec.layers[2], "fill", 0, fallback), bytes(48, 86, 211));
    EXPECT_EQ(mapColor(spec, spec.layers[3], "color", 1, fallback), defaultGradient(0.5));
    EXPECT_EQ(colorDomain(spec.color, spec.data, "w"), std::make_pair(0.0, 10.0));
    EXPECT_EQ(colorDomain(spec.color, spec.data, "nothing"), std::make_pair(0.0, 1.0));
    EXPECT_EQ(colorDomain(spec.color, spec.data, "v"), std::make_pair(0.0, 1.0));
    // Black to white at 0.25 gives 0.25 in each colour channel. A position past the end, such as
    // 7, stays on the last colour.
    EXPECT_EQ(paletteColor(spec.fill, 0.25), (Color{0.25f, 0.25f, 0.25f, 1}));
    EXPECT_EQ(paletteColor(spec.fill, 7), (Color{1, 1, 1, 1}));
}

// With two colours and three levels, level 2 wraps round to index 0 and is red again.
TEST(AesMap, CategoryColorsCycleThePalette) {
    const PlotSpec spec = specOf(R"({data: {t: ["a", "b", "c"]}, layers: {fill: t},
        scales: {fill: {palette: ["#ff0000", "#00ff00"]}}})");
    const Color expected[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}};
    for (uint64_t row = 0; row < 3; ++row)
        EXPECT_EQ(mapColor(spec, spec.layers[0], "fill", row, fallback), expected[row]) << row;
    EXPECT_EQ(categoryColor(spec.fill, 3, -4), (Color{1, 0, 0, 1}));
    // Without a palette the default gradient supplies the colours, and a NaN category lands on its
    // start instead of carrying NaN into the colour.
    EXPECT_EQ(categoryColor(AestheticScaleSpec{}, 1, 0.5), defaultGradient(0.5));
    EXPECT_EQ(categoryColor(AestheticScaleSpec{}, 5, NAN), defaultGradient(0));
}

// mapColor does not apply the scale's domain to a computed value: 2 + 3 gives 5, which lies past
// the gradient's end and takes its last colour. mapColorWithStat does apply it, so 5 in 0 to 10 is
// position 0.5 and a count of 2.5 is position 0.25. An expression that yields NaN, including
// stat(count) where no stat values are given, keeps the fallback.
TEST(AesMap, ExpressionColorsAndTheStatDomain) {
    const PlotSpec spec = specOf(R"({layers: [{color: 2 + 3}, {color: sqrt(-1)}, {color: stat(count)}],
        scales: {color: {domain: [0, 10]}}})");
    StatValues stat;
    stat.values[7] = 2.5;
    EXPECT_EQ(mapColor(spec, spec.layers[0], "color", 0, fallback), defaultGradient(1));
    EXPECT_EQ(mapColorWithStat(spec, spec.layers[0], "color", 0, stat, fallback), defaultGradient(0.5));
    EXPECT_EQ(mapColor(spec, spec.layers[1], "color", 0, fallback), fallback);
    EXPECT_EQ(mapColor(spec, spec.layers[2], "color", 0, fallback), fallback);
    EXPECT_EQ(mapColorWithStat(spec, spec.layers[2], "color", 0, stat, fallback), defaultGradient(0.25));
}

// A component the record leaves out comes from the fallback, here blue and alpha, both 1. Numeric
// text is read as a number and true counts as 1.
TEST(AesMap, ColorRecords) {
    const PlotSpec spec =
        specOf(R"({layers: [{color: {r: 1, g: "0.5"}}, {color: {r: true, g: "abc", a: [1]}}]})");
    EXPECT_EQ(mapColor(spec, spec.layers[0], "color", 0, fallback), (Color{1, 0.5f, 1, 1}));
    EXPECT_EQ(mapColor(spec, spec.layers[1], "color", 0, fallback), (Color{1, 0, 1, 1}));
}

// Without a size scale the column value is the size itself. A scale with a range spreads the
// column's own 2 to 8 over it, and one with just a domain uses sizes 4 to 16, so 2 in 0 to 10
// gives 4 + 0.2 * 12 = 6.4. The literal 7 is left unscaled by each of the three specs.
TEST(AesMap, Sizes) {
    const char* layers = R"(layers: [{size: v}, {size: 7}, {size: stat(count)}, {size: missing}])";
    const std::string data = std::string("data: {v: [2, 5, 8, null]}, ") + layers;
    const PlotSpec plain = specOf(("{" + data + "}").c_str());
    const PlotSpec ranged = specOf(("{" + data + ", scales: {size: {range: [2, 8]}}}").c_str());
    const PlotSpec domained = specOf(("{" + data + ", scales: {size: {domain: [0, 10]}}}").c_str());
    StatValues stat;
    stat.values[7] = 5;
    // The last row is the subtle one: the null in v is replaced by the default 1.5 before scaling,
    // so the result is position 0.15 between 4 and 16, which is 5.8, and not 1.5.
    const struct {
        const PlotSpec* spec;
        size_t layer;
        uint64_t row;
        double expected;
    } rows[] = {
        {&plain, 0, 1, 5},      {&plain, 0, 3, 1.5},  {&plain, 1, 0, 7},
        {&plain, 3, 0, 1.5},    {&ranged, 0, 0, 2},   {&ranged, 0, 2, 8},
        {&ranged, 0, 1, 5},     {&ranged, 1, 0, 7},   {&domained, 0, 1, 10},
        {&domained, 0, 0, 6.4}, {&domained, 1, 0, 7}, {&domained, 0, 3, 4 * 0.85 + 16 * 0.15},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.layer) + " at " + std::to_string(row.row));
        EXPECT_DOUBLE_EQ(mapSize(*row.spec, row.spec->layers[row.layer], row.row, 1.5), row.expected);
    }
    EXPECT_EQ(mapSizeWithStat(plain, plain.layers[2], 0, stat, 1.5), 5);
    EXPECT_EQ(mapSizeWithStat(domained, domained.layers[2], 0, stat, 1.5), 10);
    // A stat value of 5 lands on the range's upper end, whereas the column value 5 above maps to
    // 5, since the column's own extent sets its domain.
    EXPECT_EQ(mapSizeWithStat(ranged, ranged.layers[2], 0, stat, 1.5), 8);
}

// Shapes repeat after six and line types after three. The default 9 lies outside both cycles, so a
// 9 in the results can come from nothing but the default.
TEST(AesMap, ShapesAndLineTypesCycle) {
    const PlotSpec spec = specOf(R"({data: {t: ["a", "b", "c", "d", "e", "f", "g", "h"]},
        layers: [{shape: t, linetype: t}, {shape: -1, linetype: "dotted"}, {shape: "square", linetype: "wavy"},
                 {shape: nothing, linetype: 2.5}, {shape: sqrt(-1)}]})");
    const uint32_t shapes[] = {0, 1, 2, 3, 4, 5, 0, 1};
    const uint32_t lineTypes[] = {0, 1, 2, 0, 1, 2, 0, 1};
    for (uint64_t row = 0; row < 8; ++row) {
        EXPECT_EQ(mapShape(spec, spec.layers[0], row, 9), shapes[row]) << row;
        EXPECT_EQ(mapLineType(spec, spec.layers[0], row, 9), lineTypes[row]) << row;
    }
    // Numbers wrap in both directions: shape -1 becomes 5. Line type 2.5 rounds to 3 before
    // wrapping, which gives 0. Known names map to their index, while an unknown name or a NaN
    // keeps the default.
    EXPECT_EQ(mapShape(spec, spec.layers[1], 0, 9), 5u);
    EXPECT_EQ(mapLineType(spec, spec.layers[1], 0, 9), 2u);
    EXPECT_EQ(mapShape(spec, spec.layers[2], 0, 9), 1u);
    EXPECT_EQ(mapLineType(spec, spec.layers[2], 0, 9), 9u);
    EXPECT_EQ(mapShape(spec, spec.layers[3], 0, 9), 9u);
    EXPECT_EQ(mapLineType(spec, spec.layers[3], 0, 9), 0u);
    EXPECT_EQ(mapShape(spec, spec.layers[4], 0, 9), 9u);
}

// The levels of t are numbered by first appearance: b 0, a 1, c 2. The limits move c to the front
// and the others follow in their old order, giving c 0, b 1, a 2. The scale's values are then
// picked by this new place, so row 2, which holds c, takes 3.
TEST(AesMap, ScaleValuesAndLimitsOrderTheLevels) {
    const PlotSpec spec = specOf(R"({data: {t: [b, a, c]}, layers: {shape: t},
        scales: {shape: {limits: ["c"], values: [3, 4, 1]}}})");
    EXPECT_EQ(orderedCategoryIndex(spec.data, "t", spec.shape.limits, 2), 0);
    EXPECT_EQ(orderedCategoryIndex(spec.data, "t", spec.shape.limits, 0), 1);
    EXPECT_EQ(orderedCategoryIndex(spec.data, "t", spec.shape.limits, 1), 2);
    // A level number the column does not have is still shifted past the one limit, from 5 to 6,
    // and is not rejected.
    EXPECT_EQ(orderedCategoryIndex(spec.data, "t", spec.shape.limits, 5), 6);
    EXPECT_EQ(orderedCategoryIndex(spec.data, "t", {}, 1), 1);
    EXPECT_EQ(orderedCategoryIndex(spec.data, "", spec.shape.limits, 1), 1);
    EXPECT_EQ(mapShape(spec, spec.layers[0], 2, 9), 3u);
    EXPECT_EQ(mapShape(spec, spec.layers[0], 0, 9), 4u);
    EXPECT_EQ(mapShape(spec, spec.layers[0], 1, 9), 1u);
}

// Column numbers are written with six significant digits and literals or expressions with four, so
// 1234567 reads differently in the two layers. A symbol that names no column becomes its own text,
// and a NaN result gives the default.
TEST(AesMap, Labels) {
    const PlotSpec spec = specOf(R"({data: {v: [2.5, 1234567], t: ["p", "q"]},
        layers: [{label: v, text: t}, {label: 2.5, text: 1234567}, {label: "hi", text: nothing}, {label: sqrt(-1)}]})");
    const LayerSpec* l = spec.layers.data();
    EXPECT_EQ(mapLabel(l[0], "label", spec.data, 0, ""), "2.5");
    EXPECT_EQ(mapLabel(l[0], "label", spec.data, 1, ""), "1.23457e+06");
    EXPECT_EQ(mapLabel(l[0], "text", spec.data, 1, ""), "q");
    EXPECT_EQ(mapLabel(l[1], "label", spec.data, 0, ""), "2.5");
    EXPECT_EQ(mapLabel(l[1], "text", spec.data, 0, ""), "1.235e+06");
    EXPECT_EQ(mapLabel(l[2], "label", spec.data, 0, ""), "hi");
    EXPECT_EQ(mapLabel(l[2], "text", spec.data, 0, ""), "nothing");
    EXPECT_EQ(mapLabel(l[3], "label", spec.data, 0, "dflt"), "dflt");
    StatValues stat;
    stat.values[7] = 12;
    const LayerSpec counted = parseLayer(readKVON("{label: stat(count) / 7}"), nullptr, "l");
    // 12 / 7 is 1.7142..., cut to four significant digits.
    EXPECT_EQ(mapLabelWithStat(counted, "label", spec.data, 0, stat, ""), "1.714");
    // Level numbers outside the column give an empty label, but NaN is taken as level 0. A numeric
    // column has no levels, so its value is printed, and asking for its levels throws.
    EXPECT_EQ(categoryLabel(spec.data, "t", 2), "");
    EXPECT_EQ(categoryLabel(spec.data, "t", -1), "");
    EXPECT_EQ(categoryLabel(spec.data, "t", NAN), "p");
    EXPECT_EQ(categoryLabel(spec.data, "v", NAN), "nan");
    EXPECT_EQ(runtimeErrorOf([&] { categoryLevels(spec.data, "v"); }),
              "Plot2 categorical column not found: v");
    EXPECT_TRUE(isCategoricalColumn(spec.data, "t"));
    EXPECT_FALSE(isCategoricalColumn(spec.data, "v"));
}

// The search goes down through vectors and call arguments, and a call with a matching head is what
// counts: the bare symbol and quoted text do not. The spelling matters, as Stat is accepted and
// AfterStat is not.
TEST(AesMap, AfterStatReferences) {
    const struct {
        const char* value;
        bool expected;
    } rows[] = {
        {"after_stat(count)", true},
        {"[1, stat(x)]", true},
        {"[1, Stat(x)]", true},
        {"afterStat(n)", true},
        {"AfterStat(count)", false},
        {"f(1, g([2, stat(n)]))", true},
        {"stat", false},
        {"\"stat(count)\"", false},
        {"x + 1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(isAfterStat(readKVON(row.value)), row.expected);
    }
}

} // namespace
} // namespace vx::rk::test
