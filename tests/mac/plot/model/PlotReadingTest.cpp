// The specification readers through parsePlotSpec: each row is a specification and the record fields
// and diagnostics it must give, both written in KVON. Fields a row does not name are not compared;
// diagnostics are always compared (none when the row names none).
#include "PlotRecord.h"

namespace vx::rk::test {
namespace {

// Both members are borrowed pointers, so the text behind them has to outlive the runRows call.
// String literals do; a text built at run time needs a named string in the test body.
struct ReaderRow {
    const char* spec;
    const char* expect;
};

// Runs the rows independently. Mismatches are reported through ADD_FAILURE, which does not stop
// the test, so one bad row does not hide the rows after it. The trace adds the row's specification
// to each failure, which is how a failing row is found in a long table.
void runRows(std::initializer_list<ReaderRow> rows) {
    for (const ReaderRow& row : rows) {
        SCOPED_TRACE(row.spec);
        const PlotSpec spec = detail::parsePlotSpec(readKVON(row.spec));
        const cvar actual = recordValue(spec);
        // The parsed record already has its whole numbers as integers, so the expected side gets
        // the same treatment before the two are compared. Without it a value written as 2.0 would
        // face an integer 2.
        cvar expected = normalised(readKVON(row.expect));
        // Other unnamed fields are skipped by the comparison. Filling in an empty vector here
        // makes silence part of the test: a row without diagnostics fails if the reader emits one.
        if (!expected.has("diagnostics")) expected["diagnostics"] = cvar(cvar::vector_t{});
        expectMatches(expected, actual, "plot");
    }
}

// Covers defaults and the choice between competing keys. An empty map still yields one point layer
// mapped to x and y, while a specification that is not a map yields no layers, an empty mapping
// and the only level 1 diagnostic in these tables. A single layer map counts as a one-element
// list. With a layer given and no mapping, aes stays empty; the x and y defaults appear only when
// there is no usable layer either.
TEST(SpecReader, TopLevel) {
    // Sizes are read leniently and then clamped: "800px" gives 800, " 12.9" gives 12, 0 and -5
    // become 1, and 1e12 stops at 4294967295. Text with no number in it, or a vector, leaves the
    // default 960. Annotations differ from layers in their defaults: they do not inherit the plot
    // mapping and show no legend unless told otherwise.
    runRows({
        {R"({})", R"({width: 960, height: 640, margin: [24, 24, 44, 56], aes: {x: x, y: y},
                      layers: [{geom: "point", stat: "identity", aes: {x: x, y: y}}], annotations: []})"},
        {R"([1, 2])", R"({diagnostics: ["1 plot: plot spec is not a map"], layers: [], aes: {}})"},
        {R"({size: 3})", R"({width: 960, diagnostics: ["0 plot.size: unknown key ignored"]})"},
        {R"({width: 0, height: -5})", R"({width: 1, height: 1})"},
        {R"({width: "abc", height: 1e12})", R"({width: 960, height: 4294967295})"},
        {R"({width: "800px", height: true})", R"({width: 800, height: 1})"},
        {R"({width: [1], height: " 12.9"})", R"({width: 960, height: 12})"},
        {R"({padding: {top: 10}, margin: 5})", R"({margin: [5, 5, 5, 5]})"},
        {R"({title: "A", labels: {title: "B", x: "X"}})", R"({labels: {title: "B", x: "X", y: ""}})"},
        {R"({title: 2.5})", R"({labels: {title: "2.5"}})"},
        {R"({scales: 3})", R"({diagnostics: ["0 scales: scales must be a map"]})"},
        {R"({scales: {z: 1}})", R"({diagnostics: ["0 scales.z: unknown key ignored"]})"},
        {R"({layers: {geom: "line"}})", R"({layers: [{geom: "line", aes: {}}], aes: {}})"},
        {R"({layers: 3})",
         R"({layers: [{geom: "point"}], diagnostics: ["0 layers: layers must be a map or vector"]})"},
        {R"({layers: []})", R"({layers: [{geom: "point", aes: {x: x, y: y}}]})"},
        {R"({annotations: 5})",
         R"({annotations: [], layers: [{geom: "point"}],
             diagnostics: ["0 annotations: annotations must be a map or vector"]})"},
        {R"({aes: {color: g}, layers: [{}],
             annotations: [{geom: "text"}, {geom: "rule", inheritAes: true}, {inheritAes: false}]})",
         R"({layers: [{aes: {color: g}, showLegend: true}],
             annotations: [{geom: "text", inheritAes: false, showLegend: false, aes: {}},
                           {geom: "rule", inheritAes: true, showLegend: false, aes: {color: g}},
                           {inheritAes: false, showLegend: false, aes: {}}]})"},
        {R"({annotations: {geom: "text"}})",
         R"({annotations: [{geom: "text", inheritAes: false, showLegend: false, aes: {}}],
             layers: [{aes: {x: x, y: y}}]})"},
        {R"({aes: {x: a, color: c}, layers: [{aes: {x: b}}, {inheritAes: false}]})",
         R"({layers: [{aes: {x: b, color: c}}, {aes: {}}]})"},
        {R"({aes: {x: a}})", R"({aes: {x: a}, layers: [{aes: {x: a}}]})"},
        {R"({data: {x: [1, 2, 3], y: x + 1}})", R"({columns: ["x", "y"]})"},
    });
}

// When two spellings of one setting are present, a fixed one wins: foreground over text, labelSize
// over axisLabelSize, tickSize over tickLabelSize, and theme.background over the top-level
// background. Text sizes are held between 0.4 and 8, so 100 becomes 8 and 0 becomes 0.4. Unusable
// colours and sizes fall back without a diagnostic. The alpha of "#0000ff80" is 128 / 255, which
// reads as 0.5019608 at seven digits.
TEST(SpecReader, ThemeAndMargins) {
    // In the margin vector bottom is the third number and left the fourth, as the partial maps
    // show. A plain number sets all four sides, but the text "10" sets none. Sides that are
    // missing or not numeric keep their defaults, negative values are kept, and the unknown side
    // "front" draws no diagnostic, unlike an unknown theme key.
    runRows({
        {R"({theme: {foreground: "#ff0000", text: "blue"}})", R"({theme: {text: [1, 0, 0, 1]}})"},
        {R"({theme: {titleSize: 100, labelSize: 0, tickSize: "2.5", facetSize: [1]}})",
         R"({theme: {titleSize: 8, labelSize: 0.4, tickLabelSize: 2.5, facetLabelSize: 1}})"},
        {R"({theme: {axisLabelSize: 2, labelSize: 3, tickLabelSize: 5, tickSize: 6, facetLabelSize: 7}})",
         R"({theme: {labelSize: 3, tickLabelSize: 6, facetLabelSize: 7, titleSize: 1.5}})"},
        {R"({background: "black", theme: {background: "white"}})", R"({theme: {background: [1, 1, 1, 1]}})"},
        {R"({background: "black"})", R"({theme: {background: [0, 0, 0, 1]}})"},
        {R"({background: "nope", theme: {axis: "#0000ff80", grid: 7}})",
         R"({theme: {background: [1, 1, 1, 1], axis: [0, 0, 1, 0.5019608], grid: [0.86, 0.88, 0.9, 1]}})"},
        {R"({padding: 10})", R"({margin: [10, 10, 10, 10]})"},
        {R"({padding: {left: 0, front: 3}})", R"({margin: [24, 24, 44, 0]})"},
        {R"({padding: "10"})", R"({margin: [24, 24, 44, 56]})"},
        {R"({margin: {top: "abc", bottom: -3.5}})", R"({margin: [24, 24, -3.5, 56]})"},
        {R"({theme: 3})",
         R"({theme: {titleSize: 1.5, text: [0.08, 0.1, 0.12, 1]}, diagnostics: ["0 theme: theme is not a map"]})"},
        {R"({theme: {font: 1}})", R"({diagnostics: ["0 theme.font: unknown key ignored"]})"},
    });
}

// An axis given as a bare number is its label angle. Among aliases, rotation beats angle,
// tickRotation beats tickAngle, and for visibility axis beats show, which beats visible. The
// winner does not depend on being written last: tickRotation stands before tickAngle in its row
// and still wins.
TEST(SpecReader, LabelsAxesAndGuides) {
    // A guide value can be a switch or a title. "Species" turns the guide on and names it, "none"
    // turns it off, and an empty string leaves it on with an empty title. A map that only gives
    // titles does not switch a guide on, so size stays false while its title becomes "N". Position
    // "none", also reached through "off", overrides the switches and clears them all, even color:
    // true.
    runRows({
        {R"({axes: {x: 45}})",
         R"({xAxis: {labelAngle: 45, tickAngle: 0, visible: true, ticks: true, label: true, grid: true}})"},
        {R"({axes: {x: {angle: 10, rotation: 20}, y: {labelAngle: 5, tickRotation: 30, tickAngle: 10}}})",
         R"({xAxis: {labelAngle: 20}, yAxis: {labelAngle: 5, tickAngle: 30}})"},
        {R"({axes: {x: {show: false, axis: true}, y: {visible: true, show: "hide"}}})",
         R"({xAxis: {visible: true}, yAxis: {visible: false}})"},
        {R"({axes: {y: "big", x: {ticks: "off", label: "no", grid: 0}}})",
         R"({xAxis: {ticks: false, label: false, grid: false}, yAxis: {visible: true},
             diagnostics: ["0 axes.y: axis is not a map"]})"},
        {R"({axes: {x: {tickLabels: false, labels: "on"}, z: 1}})",
         R"({xAxis: {ticks: true}, diagnostics: ["0 axes.z: unknown key ignored"]})"},
        {R"({axes: 1, labels: 5, guides: "x"})",
         R"({diagnostics: ["0 axes: axes is not a map", "0 guides: guides is not a map",
                           "0 labels: labels is not a map"]})"},
        {R"({guides: {color: "Species", fill: false, shape: "none", size: "on"}})",
         R"({guides: {color: true, colorTitle: "Species", fill: false, shape: false, size: true}})"},
        {R"({guides: {color: "", fill: 0}})", R"({guides: {color: true, colorTitle: "", fill: false}})"},
        {R"({guides: {color: true, size: true, position: "none"}})",
         R"({guides: {color: false, fill: false, size: false, shape: false, lineType: false, position: "none"}})"},
        {R"({guides: {position: "bottom"}})",
         R"({guides: {color: true, fill: true, size: false, shape: true, lineType: true, position: "bottom"}})"},
        {R"({guides: {position: "left", placement: "x"}})",
         R"({guides: {position: "right"}, diagnostics: ["0 guides.placement: unknown guide position 'x', using right"]})"},
        {R"({guides: {position: [1]}})", R"({guides: {position: "right"}})"},
        {R"({guides: {placement: "off"}})", R"({guides: {position: "none", color: false}})"},
        {R"({guides: {linetype: false, lineType: true}})", R"({guides: {lineType: true}})"},
        {R"({guides: {size: {title: "S", name: "N", font: 1}}})",
         R"({guides: {size: false, sizeTitle: "N"}, diagnostics: ["0 guides.size.font: unknown key ignored"]})"},
        {R"({guides: {shape: {show: true, visible: false}, colorTitle: "C", linetypeTitle: "L1", lineTypeTitle: "L2"}})",
         R"({guides: {shape: true, colorTitle: "C", lineTypeTitle: "L2"}})"},
    });
}

// An unknown aesthetic such as colour stays in the mapping and only adds a diagnostic. Keys under
// mapping override the same keys under aes one by one. An alias can win with an unusable value:
// row: [1] beats rows: "g" and leaves rows empty. Facet scale words are case sensitive, and an
// explicit freeX: true survives scales: "fixed".
TEST(SpecReader, MappingFacetsAndCoordinates) {
    constexpr const char* unknownAes = "unknown aesthetic ignored by renderer unless custom code consumes it";
    // The message is spliced in at run time, so the row cannot be a literal. The string is a named
    // local because the row keeps only its c_str() pointer, which must stay valid until runRows
    // returns.
    const std::string colour =
        std::string(R"({aes: {colour: c}, diagnostics: ["0 aes.colour: )") + unknownAes + "\"]}";
    // Limits under coord take precedence over the domain of the scale and use the first two
    // values, so [0, 10, 20] gives 0 to 10 and the scale's [5, 6] is dropped. A limit that is not
    // numeric reads as 0, as in ["a", 4].
    runRows({
        {R"({aes: {colour: c}})", colour.c_str()},
        {R"({aes: {x: a}, mapping: {x: b, y: 3}})", R"({aes: {x: b, y: 3}})"},
        {R"({aes: 5})", R"({aes: {x: x, y: y}, diagnostics: ["0 aes: aesthetic mapping is not a map"]})"},
        {R"({facet: {rows: "g", row: [1], col: h}})", R"({facet: {rows: "", cols: "h"}})"},
        {R"({facet: {scales: "free"}})", R"({facet: {freeX: true, freeY: true}})"},
        {R"({facet: {scales: "free_y"}})", R"({facet: {freeX: false, freeY: true}})"},
        {R"({facet: {scales: "Free"}})",
         R"({facet: {freeX: false, freeY: false},
             diagnostics: ["0 facet.scales: unknown facet scales 'Free', using fixed"]})"},
        {R"({facet: {freeX: true, scales: "fixed"}})", R"({facet: {freeX: true, freeY: false}})"},
        {R"({facet: "g"})", R"({facet: {rows: "", cols: ""}, diagnostics: ["0 facet: facet is not a map"]})"},
        {R"({coord: "flip"})", R"({flip: false, diagnostics: ["0 coord: coord is not a map"]})"},
        {R"({coord: {flip: "yes"}})", R"({flip: true})"},
        {R"({coord: {flip: [1], zoom: 2}})",
         R"({flip: false, diagnostics: ["0 coord.zoom: unknown key ignored"]})"},
        {R"({coord: {xlim: [0, 10, 20]}, scales: {x: {domain: [5, 6]}}})",
         R"({x: {hasDomain: true, domain: [0, 10]}})"},
        {R"({coord: {xlim: [3], ylim: ["a", 4]}})",
         R"({x: {hasDomain: false}, y: {hasDomain: true, domain: [0, 4]},
             diagnostics: ["0 coord.xlim: xlim must be a two-value vector"]})"},
    });
}

// A positional domain takes its first and last values in the order given, so [0, 5, 10] becomes 0
// to 10 and [10, 0] stays reversed. One text value among numbers turns the whole list into
// categories and makes the scale discrete, with hasDomain left false. A null is refused in limits
// but merely dropped from breaks. An empty breaks list still sets hasBreaks, which keeps "no
// breaks wanted" apart from "breaks not given".
TEST(SpecReader, PositionalScales) {
    // Numbers are clamped at the upper end: expand to 1, ticks to 64, precision to 12. At the
    // lower end the outcomes differ. A negative expand becomes 0 silently, whereas ticks below 1
    // and a negative precision are rejected with a diagnostic and leave the earlier value, so
    // tickCount: 3 survives ticks: 0.9. When transform is present it decides over log, even if its
    // word is unknown.
    runRows({
        {R"({scales: {x: {domain: [10, 0]}, y: {domain: [0, 5, 10]}}})",
         R"({x: {hasDomain: true, domain: [10, 0]}, y: {hasDomain: true, domain: [0, 10]}})"},
        {R"({scales: {x: {domain: [0]}, y: {domain: 5}}})",
         R"({x: {hasDomain: false}, diagnostics: ["0 scales.x.domain: domain must be a two-or-more value vector",
                                                  "0 scales.y.domain: domain must be a two-or-more value vector"]})"},
        {R"({scales: {x: {limits: [0, null]}}})",
         R"({x: {hasDomain: false}, diagnostics: ["0 scales.x.limits: limits values must be all numeric or all text"]})"},
        {R"({scales: {x: {domain: ["a", 1]}}})",
         R"({x: {categories: ["a", "1"], discrete: true, type: "categorical", hasDomain: false}})"},
        {R"({scales: {x: {domain: [0, 1], limits: [2, 3]}}})", R"({x: {domain: [2, 3]}})"},
        {R"({scales: {x: {breaks: []}, y: {breaks: [0, "b"]}}})",
         R"({x: {hasBreaks: true, breaks: []}, y: {hasBreaks: false, categoryBreaks: ["0", "b"]}})"},
        {R"({scales: {x: {breaks: [1, 2, null], labels: ["one", 2]}}})",
         R"({x: {hasBreaks: true, breaks: [1, 2], labels: ["one", "2"]}})"},
        {R"({scales: {x: {breaks: 5, labels: 5}}})",
         R"({diagnostics: ["0 scales.x.breaks: breaks must be a vector", "0 scales.x.labels: labels must be a vector"]})"},
        {R"({scales: {x: {type: "log"}, y: {type: "discrete"}}})",
         R"({x: {type: "continuous", log: true}, y: {type: "discrete", discrete: true}})"},
        {R"({scales: {x: {type: "continuous", discrete: true}, y: {type: "category"}}})",
         R"({x: {type: "continuous", discrete: true}, y: {type: "categorical", discrete: true}})"},
        {R"({scales: {x: {log: true, transform: "linear"}, y: {transform: "sqrt", log: true}}})",
         R"({x: {log: false}, y: {log: false},
             diagnostics: ["0 scales.y.transform: unknown scale transform 'sqrt', using identity"]})"},
        {R"({scales: {x: {type: "weird", reverse: "yes", includeZero: 1}}})",
         R"({x: {type: "auto", reverse: true, includeZero: true},
             diagnostics: ["0 scales.x.type: unknown scale type 'weird', using auto"]})"},
        {R"({scales: {x: {expand: [0.5, 9]}, y: {expand: 3}}})", R"({x: {expand: 0.5}, y: {expand: 1}})"},
        {R"({scales: {x: {expand: -1}, y: {expand: 0.5, padding: 0.2}}})",
         R"({x: {expand: 0}, y: {expand: 0.2}})"},
        {R"({scales: {x: {ticks: 100}, y: {ticks: "5"}}})", R"({x: {tickCount: 64}, y: {tickCount: 5}})"},
        {R"({scales: {x: {tickCount: 3, ticks: 0.9}, y: {ticks: "abc"}}})",
         R"({x: {tickCount: 3}, y: {tickCount: 0},
             diagnostics: ["0 scales.x.ticks: tick count must be greater than zero",
                           "0 scales.y.ticks: tick count must be greater than zero"]})"},
        {R"({scales: {x: {precision: 20}, y: {precision: -1, labelPrecision: null}}})",
         R"({x: {labelPrecision: 12}, y: {labelPrecision: -1},
             diagnostics: ["0 scales.y.labelPrecision: label precision must be zero or greater",
                           "0 scales.y.precision: label precision must be zero or greater"]})"},
        {R"({scales: {x: {format: "Percent"}, y: {format: "sci", labelFormat: "percentage"}}})",
         R"({x: {labelFormat: "auto"}, y: {labelFormat: "percent"},
             diagnostics: ["0 scales.x.format: unknown label format 'Percent', using auto"]})"},
        {R"({scales: {x: [1, 2], y: {size: 1}}})",
         R"({x: {hasDomain: false, expand: 0.04, tickCount: 0},
             diagnostics: ["0 scales.x: scale is not a map", "0 scales.y.size: unknown key ignored"]})"},
    });
}

// Unlike a positional domain, this one uses the first two values: [0, 10, 20] gives 0 to 10, not 0
// to 20. Text that is not a number counts as 0. The range reads 4 to 16 while hasRange is false,
// so rows check the flag as well as the numbers. For the legend heading, name beats title.
TEST(SpecReader, AestheticScales) {
    runRows({
        {R"({scales: {color: {domain: [0, 10, 20]}, fill: {domain: [5]}, size: {domain: 5}}})",
         R"({color: {hasDomain: true, domain: [0, 10]}, fill: {hasDomain: false}, size: {hasDomain: false},
             diagnostics: ["0 scales.fill.domain: domain must be a two-value vector",
                           "0 scales.size.domain: domain must be a two-value vector"]})"},
        {R"({scales: {color: {domain: ["abc", 3]}}})", R"({color: {hasDomain: true, domain: [0, 3]}})"},
        {R"({scales: {size: {range: [2, 8]}, color: {range: 1}}})",
         R"({size: {hasRange: true, range: [2, 8]}, color: {hasRange: false, range: [4, 16]},
             diagnostics: ["0 scales.color.range: range must be a two-value vector"]})"},
        {R"({scales: {color: {palette: ["#00ff00", "#000"]}}})",
         R"({color: {palette: [[0, 1, 0, 1], [0, 0, 0, 1]]}})"},
        {R"({scales: {fill: {palette: "red"}}})",
         R"({fill: {palette: []}, diagnostics: ["0 scales.fill.palette: palette must be a vector of colors"]})"},
        {R"({scales: {fill: {title: "T", name: "N", type: "discrete"}, color: {title: "T"}}})",
         R"({fill: {name: "N", type: "discrete"}, color: {name: "T"}})"},
        {R"({scales: {size: "big", color: {shade: 1}}})",
         R"({size: {hasRange: false}, diagnostics: ["0 scales.color.shade: unknown key ignored",
                                                    "0 scales.size: aesthetic scale is not a map"]})"},
    });
}

// Shape codes wrap at 6 and line type codes at 3. So 7 gives shape 1, -1 gives shape 5, and line
// type 4 gives 1. Fractions are rounded first, which takes 2.5 to 3.
TEST(SpecReader, ShapeAndLineTypeScales) {
    // An entry that is neither a number nor a known word takes its own index as the code, wrapped
    // the same way: "d" at index 6 becomes shape 0 and "unknown" at index 7 becomes 1. The words
    // are case sensitive, so "DOT" at index 0 gives 0 while "." gives 2. Limits need at least one
    // text value; [1, 2] is refused, but ["b", 1] is read as two names.
    runRows({
        {R"({scales: {shape: {values: [7, -1, 2.5, null]}}})", R"({shape: {values: [1, 5, 3, 3]}})"},
        {R"({scales: {shape: {shapes: ["cross", "x", "circle", "a", "b", "c", "d", "unknown"]}}})",
         R"({shape: {values: [4, 5, 0, 3, 4, 5, 0, 1]}})"},
        {R"({scales: {linetype: {values: [4, "dotted", "dash-dot", true]}}})",
         R"({lineType: {values: [1, 2, 2, 0]}})"},
        {R"({scales: {shape: {values: [1], shapes: "square"}}})",
         R"({shape: {values: []}, diagnostics: ["0 scales.shape.shapes: shape values must be a vector"]})"},
        {R"({scales: {shape: {limits: [1, 2]}, linetype: {limits: ["b", 1]}}})",
         R"({shape: {limits: []}, lineType: {limits: ["b", "1"]},
             diagnostics: ["0 scales.shape.limits: limits must be a vector of category names"]})"},
        {R"({scales: {linetype: {name: "A", values: [1]}, lineType: {name: "B", lineTypes: ["--"]}}})",
         R"({lineType: {name: "B", values: [1]}})"},
        {R"({scales: {shape: {values: ["Circle", "tri"]}, linetype: {linetypes: ["DOT", "."]}}})",
         R"({shape: {values: [0, 2]}, lineType: {values: [0, 2]}})"},
        {R"({scales: {shape: 5, linetype: "x"}})",
         R"({diagnostics: ["0 scales.linetype: linetype scale is not a map", "0 scales.shape: shape scale is not a map"]})"},
        {R"({scales: {lineType: {values: 1, type: "x"}}})",
         R"({diagnostics: ["0 scales.lineType.type: unknown scale type 'x', using auto",
                           "0 scales.lineType.values: linetype values must be a vector"]})"},
    });
}

// Geom and stat fill each other in when one is missing: count and histogram imply bars, smooth
// implies a line, and a box geom implies the boxplot stat. An explicit partner is kept, as in box
// with identity. A geom that is present but unusable still counts as given, so {a: 1} with count
// yields a point rather than a bar.
TEST(SpecReader, Layers) {
    // Counts are rounded and kept between 1 and 65536: 12.5 bins become 13, -2.5 become 1, and
    // only the upper limit is reported. A mapping key written directly on the layer beats the same
    // key in its aes. Diagnostic paths carry an index only when layers is a vector:
    // layers[0].geom, but layers.bins for a single map.
    runRows({
        {R"({layers: [{stat: "count"}, {stat: "count", geom: "point"}, {stat: "histogram"}]})",
         R"({layers: [{geom: "bar", stat: "count"}, {geom: "point", stat: "count"}, {geom: "bar", stat: "bin"}]})"},
        {R"({layers: [{stat: "smooth"}, {geom: "box"}, {stat: "box"}, {geom: "box", stat: "identity"}]})",
         R"({layers: [{geom: "line", stat: "mean"}, {geom: "boxplot", stat: "boxplot"},
                      {geom: "boxplot", stat: "boxplot"}, {geom: "boxplot", stat: "identity"}]})"},
        {R"({layers: [{geom: 5}, {geom: true, stat: "x"}]})",
         R"({layers: [{geom: "point"}, {geom: "point", stat: "identity"}],
             diagnostics: ["0 layers[0].geom: unknown geom '5', using point",
                           "0 layers[1].geom: unknown geom 'true', using point",
                           "0 layers[1].stat: unknown stat 'x', using identity"]})"},
        {R"({layers: {geom: {a: 1}, stat: "count"}})", R"({layers: [{geom: "point", stat: "count"}]})"},
        {R"({layers: [{bins: 0}, {bins: -5}, {bins: 12.5}, {bins: -2.5}, {window: "abc"}, {window: 2.5}]})",
         R"({layers: [{bins: 1}, {bins: 1}, {bins: 13}, {bins: 1}, {window: 7}, {window: 3}]})"},
        {R"({layers: {bins: 1e12, window: 70000}})",
         R"({layers: [{bins: 65536, window: 65536}],
             diagnostics: ["0 layers.bins: bins limited to 65536", "0 layers.window: window limited to 65536"]})"},
        {R"({layers: {dodgeWidth: -1, positionWidth: 2, jitterHeight: 0.3, jitterWidth: "x", nudgeX: -2, yNudge: 4}})",
         R"({layers: [{positionWidth: 0, jitterHeight: 0.3, jitterWidth: 0.1, nudgeX: -2, nudgeY: 4}]})"},
        {R"({layers: {legend: false, showLegend: true, visible: "off", inheritAes: "no"}})",
         R"({layers: [{showLegend: true, visible: false, inheritAes: false}]})"},
        {R"({layers: {aes: {x: a, y: c}, x: b, mapping: {y: d}}})", R"({layers: [{aes: {x: b, y: d}}]})"},
        {R"({layers: [{fun: "median", function: "max"}, {summary: "sum"}, {funY: 3}]})",
         R"({layers: [{summary: "max"}, {summary: "sum"}, {summary: "3"}]})"},
        {R"({layers: [[1], 5]})",
         R"({layers: [{geom: "point", aes: {}}, {geom: "point", aes: {}}],
             diagnostics: ["0 layers[0]: layer is not a map; using an empty point layer",
                           "0 layers[1]: layer is not a map; using an empty point layer"]})"},
        {R"({layers: {foo: 1, position: "wiggle"}})",
         R"({layers: [{position: "identity"}],
             diagnostics: ["0 layers.foo: unknown key ignored",
                           "0 layers.position: unknown position 'wiggle', using identity"]})"},
        {R"({layers: [{position: "normalized"}, {position: "nudge"}]})",
         R"({layers: [{position: "fill"}, {position: "nudge"}]})"},
    });
}

} // namespace
} // namespace vx::rk::test
