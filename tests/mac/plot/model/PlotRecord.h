/*
 * Turns a parsed PlotSpec into a nested cvar map and compares it with an expected map written as
 * KVON text. A test reads both texts with the same parser, passes the specification through the
 * reader and recordValue, passes the expectation through normalised, and hands the pair to
 * expectMatches. Both sides must follow one number convention, whole numbers as integers, or equal
 * values could differ in kind. The comparison is driven by the expected side, so a record may hold
 * more fields than a row names.
 */
#pragma once
// The parsed plot record as a value, so that table rows can state expected fields as KVON maps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include <vx/KVONWriter.h>
#include <vx/KXParser.h>

#include "plot/model/Readers.h"

namespace vx::rk::test {

inline cvar readKVON(const std::string& text) {
    KVONParser parser;
    return parser.parse(cstr(text), false);
}

// The message of the std::runtime_error that `f` throws, or "<no error>".
template <class F> std::string runtimeErrorOf(F&& f) {
    // Only std::runtime_error and types derived from it are turned into text; any other exception
    // passes through to the caller.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Here the text only serves failure messages, so its layout has no influence on whether values
// match.
inline std::string kvonText(const cvar& v) {
    std::ostringstream os;
    kvonWriter(os, v, "", 0, false);
    return os.str();
}

// Integral numbers become integers, others floats; float32 fields are read to seven digits.
inline cvar number(double v) {
    // The finite test comes first because converting NaN or infinity to an integer is undefined.
    // The 1e15 bound keeps the cast well inside int64_t, so 4294967295 becomes an integer while
    // 1e20 stays a float.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return cvar(int64_t(v));
    return cvar(v);
}
inline cvar number(float v) {
    // A float32 0.4 widens to about 0.400000006, which would never equal the 0.4 a row states.
    // Going through seven-digit text and back yields the nearest double to 0.4. Integer arguments
    // would be ambiguous between the two overloads, hence the double(...) casts at the calls
    // below.
    return number(std::strtod(detail::formatNumber(double(v), 7).c_str(), nullptr));
}

inline cvar colorValue(const Color& c) {
    return cvar{number(c.r), number(c.g), number(c.b), number(c.a)};
}

inline cvar texts(const std::vector<std::string>& list) {
    cvar::vector_t out;
    for (const std::string& s : list)
        out.push_back(cvar(cstr(s)));
    return cvar(std::move(out));
}

// Widening to double picks the first overload, so the elements do not get the seven-digit rounding
// that single float fields get.
template <class T> cvar numbers(const std::vector<T>& list) {
    cvar::vector_t out;
    for (const T& x : list)
        out.push_back(number(double(x)));
    return cvar(std::move(out));
}

// These tables are indexed by the numeric value of the matching enum, so word order must equal
// enumerator order: a geom of value 3 prints as "bar". A new enumerator needs its word at the same
// position, otherwise later words shift or the index runs past the end.
inline const char* const geomWords[] = {"point",    "line",      "area",    "bar",    "rect",
                                        "text",     "rule",      "segment", "ribbon", "tile",
                                        "errorbar", "linerange", "boxplot"};
inline const char* const statWords[] = {"identity", "bin", "mean", "count", "summary", "boxplot"};
inline const char* const positionWords[] = {"identity", "jitter", "dodge", "stack", "fill", "nudge"};
inline const char* const scaleTypeWords[] = {"auto", "continuous", "discrete", "categorical"};
inline const char* const formatWords[] = {"auto", "fixed", "scientific", "percent"};
inline const char* const guidePositionWords[] = {"right", "left", "top", "bottom", "none"};

// Mapping values are copied as the reader stored them and do not pass through number().
inline cvar mappingValue(const AesMapping& aes) {
    cvar::map_t out;
    for (const auto& [k, v] : aes)
        out.emplace(k, v);
    return cvar(std::move(out));
}

// Serves layers and annotations alike. The keys name the parsed field, not the alias used in a
// specification: dodgeWidth shows up as positionWidth and yNudge as nudgeY.
inline cvar layerValue(const LayerSpec& l) {
    cvar::map_t m;
    m.emplace("geom", geomWords[uint32_t(l.geom)]);
    m.emplace("stat", statWords[uint32_t(l.stat)]);
    m.emplace("position", positionWords[uint32_t(l.position)]);
    m.emplace("aes", mappingValue(l.aes));
    m.emplace("visible", cvar(l.visible));
    m.emplace("inheritAes", cvar(l.inheritAes));
    m.emplace("showLegend", cvar(l.showLegend));
    m.emplace("bins", number(double(l.bins)));
    m.emplace("window", number(double(l.window)));
    m.emplace("summary", cvar(cstr(l.summary)));
    m.emplace("positionWidth", number(l.positionWidth));
    m.emplace("jitterWidth", number(l.jitterWidth));
    m.emplace("jitterHeight", number(l.jitterHeight));
    m.emplace("nudgeX", number(l.nudgeX));
    m.emplace("nudgeY", number(l.nudgeY));
    return cvar(std::move(m));
}

// The domain is written even when hasDomain is false, so a row that cares whether a domain was
// given has to name the flag too.
inline cvar scaleValue(const ScaleSpec& s) {
    cvar::map_t m;
    m.emplace("hasDomain", cvar(s.hasDomain));
    m.emplace("includeZero", cvar(s.includeZero));
    m.emplace("domain", cvar{number(s.domainMin), number(s.domainMax)});
    m.emplace("discrete", cvar(s.discrete));
    m.emplace("type", scaleTypeWords[uint32_t(s.type)]);
    m.emplace("log", cvar(s.log));
    m.emplace("reverse", cvar(s.reverse));
    m.emplace("expand", number(s.expand));
    m.emplace("hasBreaks", cvar(s.hasBreaks));
    m.emplace("breaks", numbers(s.breaks));
    m.emplace("categoryBreaks", texts(s.categoryBreaks));
    m.emplace("labels", texts(s.labels));
    m.emplace("categories", texts(s.categories));
    m.emplace("tickCount", number(double(s.tickCount)));
    m.emplace("labelFormat", formatWords[uint32_t(s.labelFormat)]);
    m.emplace("labelPrecision", number(double(s.labelPrecision)));
    return cvar(std::move(m));
}

inline cvar aestheticScaleValue(const AestheticScaleSpec& s) {
    cvar::map_t m;
    m.emplace("hasDomain", cvar(s.hasDomain));
    m.emplace("domain", cvar{number(s.domainMin), number(s.domainMax)});
    m.emplace("hasRange", cvar(s.hasRange));
    m.emplace("range", cvar{number(s.rangeMin), number(s.rangeMax)});
    m.emplace("type", scaleTypeWords[uint32_t(s.type)]);
    cvar::vector_t palette;
    for (const Color& c : s.palette)
        palette.push_back(colorValue(c));
    m.emplace("palette", cvar(std::move(palette)));
    m.emplace("name", cvar(cstr(s.name)));
    return cvar(std::move(m));
}

inline cvar codeScaleValue(const CodeScaleSpec& s) {
    cvar::map_t m;
    m.emplace("type", scaleTypeWords[uint32_t(s.type)]);
    m.emplace("values", numbers(s.values));
    m.emplace("limits", texts(s.limits));
    m.emplace("name", cvar(cstr(s.name)));
    return cvar(std::move(m));
}

inline cvar axisValue(const AxisSpec& a) {
    cvar::map_t m;
    m.emplace("labelAngle", number(a.labelAngle));
    m.emplace("tickAngle", number(a.tickAngle));
    m.emplace("visible", cvar(a.visible));
    m.emplace("ticks", cvar(a.ticks));
    m.emplace("label", cvar(a.label));
    m.emplace("grid", cvar(a.grid));
    return cvar(std::move(m));
}

// Diagnostics as "level path: message", sorted so that map order never shows.
inline cvar diagnosticsValue(const Diagnostics& list) {
    std::vector<std::string> lines;
    for (const Diagnostic& d : list)
        lines.push_back(std::to_string(d.level) + " " + d.path + ": " + d.message);
    std::sort(lines.begin(), lines.end());
    return texts(lines);
}

// A PlotSpec field can be tested only once it has an entry here; naming a missing one in a row
// fails with "no field". The layout mostly follows the record, but coord.flip is lifted to a
// top-level flip and the data table is reduced to its column names.
inline cvar recordValue(const PlotSpec& s) {
    cvar::map_t m;
    m.emplace("width", number(double(s.width)));
    m.emplace("height", number(double(s.height)));
    m.emplace("margin",
              cvar{number(s.margin[0]), number(s.margin[1]), number(s.margin[2]), number(s.margin[3])});
    cvar::map_t theme;
    theme.emplace("axis", colorValue(s.theme.axis));
    theme.emplace("grid", colorValue(s.theme.grid));
    theme.emplace("text", colorValue(s.theme.text));
    theme.emplace("background", colorValue(s.theme.background));
    theme.emplace("titleSize", number(s.theme.titleSize));
    theme.emplace("labelSize", number(s.theme.labelSize));
    theme.emplace("tickLabelSize", number(s.theme.tickLabelSize));
    theme.emplace("facetLabelSize", number(s.theme.facetLabelSize));
    m.emplace("theme", cvar(std::move(theme)));
    m.emplace("aes", mappingValue(s.aes));
    cvar::vector_t layers, annotations;
    for (const LayerSpec& l : s.layers)
        layers.push_back(layerValue(l));
    for (const LayerSpec& l : s.annotations)
        annotations.push_back(layerValue(l));
    m.emplace("layers", cvar(std::move(layers)));
    m.emplace("annotations", cvar(std::move(annotations)));
    m.emplace("x", scaleValue(s.x));
    m.emplace("y", scaleValue(s.y));
    m.emplace("color", aestheticScaleValue(s.color));
    m.emplace("fill", aestheticScaleValue(s.fill));
    m.emplace("size", aestheticScaleValue(s.size));
    m.emplace("shape", codeScaleValue(s.shape));
    m.emplace("lineType", codeScaleValue(s.lineType));
    cvar::map_t facet;
    facet.emplace("rows", cvar(cstr(s.facet.rows)));
    facet.emplace("cols", cvar(cstr(s.facet.cols)));
    facet.emplace("freeX", cvar(s.facet.freeX));
    facet.emplace("freeY", cvar(s.facet.freeY));
    m.emplace("facet", cvar(std::move(facet)));
    m.emplace("flip", cvar(s.coord.flip));
    cvar::map_t labels;
    labels.emplace("title", cvar(cstr(s.labels.title)));
    labels.emplace("x", cvar(cstr(s.labels.x)));
    labels.emplace("y", cvar(cstr(s.labels.y)));
    m.emplace("labels", cvar(std::move(labels)));
    m.emplace("xAxis", axisValue(s.xAxis));
    m.emplace("yAxis", axisValue(s.yAxis));
    cvar::map_t g;
    g.emplace("color", cvar(s.guides.color));
    g.emplace("fill", cvar(s.guides.fill));
    g.emplace("size", cvar(s.guides.size));
    g.emplace("shape", cvar(s.guides.shape));
    g.emplace("lineType", cvar(s.guides.lineType));
    g.emplace("position", guidePositionWords[uint32_t(s.guides.position)]);
    g.emplace("colorTitle", cvar(cstr(s.guides.colorTitle)));
    g.emplace("fillTitle", cvar(cstr(s.guides.fillTitle)));
    g.emplace("sizeTitle", cvar(cstr(s.guides.sizeTitle)));
    g.emplace("shapeTitle", cvar(cstr(s.guides.shapeTitle)));
    g.emplace("lineTypeTitle", cvar(cstr(s.guides.lineTypeTitle)));
    m.emplace("guides", cvar(std::move(g)));
    // Sorts a copy of the names, so the record stays untouched and rows state columns
    // alphabetically whatever order the reader stored.
    m.emplace("columns", texts([&] {
                  std::vector<std::string> names = s.data.order;
                  std::sort(names.begin(), names.end());
                  return names;
              }()));
    m.emplace("diagnostics", diagnosticsValue(s.diagnostics));
    return cvar(std::move(m));
}

// Integral floats of an expected value become integers, as in the record value.
inline cvar normalised(const cvar& v) {
    // Uses the double overload, so a decimal in a row keeps its written value; only the record
    // side is rounded to seven digits.
    if (v.isFloat()) return number(double(v));
    if (v.isVector()) {
        cvar::vector_t out;
        for (const cvar& e : v.asVector())
            out.push_back(normalised(e));
        return cvar(std::move(out));
    }
    if (v.isMap()) {
        cvar::map_t out;
        for (const auto& [k, e] : *v.m_)
            out.emplace(k, normalised(e));
        return cvar(std::move(out));
    }
    return v;
}

// Maps match when every expected key matches (a mapping "aes" must match whole); vectors match element
// by element; anything else by equality.
inline void expectMatches(const cvar& expected, const cvar& actual, const std::string& path) {
    // Matches paths such as "plot.aes" and "plot.layers[0].aes". The test is case sensitive, so
    // "inheritAes" does not qualify. Comparing the mapping whole is what lets aes: {} demand an
    // empty mapping instead of matching anything.
    const bool wholeMapping = path.size() >= 3 && path.compare(path.size() - 3, 3, "aes") == 0;
    if (!wholeMapping) {
        if (expected.isMap() && actual.isMap()) {
            for (const auto& [k, e] : *expected.m_) {
                const auto it = actual.m_->find(k);
                // A misspelt key in a row ends up here as a failure rather than being skipped, and
                // the remaining keys are still checked.
                if (it == actual.m_->end()) {
                    ADD_FAILURE() << "no field " << path << "." << k;
                    continue;
                }
                expectMatches(e, it->second, path + "." + k);
            }
            return;
        }
        // Vectors of different length fall through to the equality below, which reports both in
        // full instead of element by element. The same happens when only one side is a map or
        // vector.
        if (expected.isVector() && actual.isVector() && expected.size() == actual.size()) {
            for (uint64_t i = 0; i < expected.size(); ++i)
                expectMatches(expected[i], actual[i], path + "[" + std::to_string(i) + "]");
            return;
        }
    }
    if (!(expected == actual))
        ADD_FAILURE() << path << ": expected " << kvonText(expected) << ", got " << kvonText(actual);
}

} // namespace vx::rk::test
