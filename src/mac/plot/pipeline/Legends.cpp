/*
 * Works out which data columns of a plot get a legend, builds their sample rows and draws the
 * block around the panels. buildLegends goes through the aesthetics in turn, looks up the column a
 * layer maps to one, makes its entries and merges them into a legend that already has that column;
 * sorting by scale limits comes last. legendWidth, legendHeight and drawLegends then work from the
 * finished vector and share fixed pixel metrics, so a spacing changed in one must be changed in
 * the others.
 */
#include "plot/pipeline/Legends.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/model/AesMap.h"
#include "plot/model/Data.h"
#include "plot/model/Readers.h"
#include "plot/pipeline/Marks.h"
#include "plot/pipeline/PlotText.h"

namespace vx::rk::detail {
namespace {

// Entries of a text-column legend, and of a numeric one.
constexpr size_t cMaxTextEntries = 8;
// Must stay at least 2, because legendEntries divides by this count minus one.
constexpr int cNumericEntries = 5;

// The flags pick the kind of sample drawn and also which fields of an entry this aesthetic may
// overwrite when two aesthetics share a column.
struct LegendAesthetic {
    const char* name;
    bool GuideSpec::*shown;
    bool color, sizeShape, line;
};

// Order matters: the first shown aesthetic of a column creates the legend and gives it its title,
// and later ones merge into it. With color and fill on one column, the title comes from color and
// matching rows end up with the fill's colour.
constexpr LegendAesthetic cLegendAesthetics[] = {
    {"color", &GuideSpec::color, true, false, false},       {"fill", &GuideSpec::fill, true, false, false},
    {"size", &GuideSpec::size, false, true, false},         {"shape", &GuideSpec::shape, false, true, false},
    {"linetype", &GuideSpec::lineType, false, false, true},
};

// The first layer that is visible, shows its legend and maps the aesthetic to an existing column.
const LayerSpec* legendLayer(const PlotSpec& spec, const char* aesthetic, std::string* column) {
    for (const LayerSpec& layer : spec.layers) {
        if (!layer.visible || !layer.showLegend) continue;
        const cvar* aes = findAesthetic(layer, aesthetic);
        if (!aes) continue;
        const cvar& v = aes->deref();
        // A constant or an expression has no column to describe, so the search moves on to the
        // next layer.
        if (v.tag() != cvar::Symbol || v.sym_->name.empty() || !hasColumn(spec.data, v.sym_->name)) continue;
        // Written on success alone, so a caller's string stays as it was when nullptr is returned.
        if (column) *column = v.sym_->name;
        return &layer;
    }
    return nullptr;
}

std::string name(std::string_view aesthetic) {
    return std::string(aesthetic);
}

// Builds the sample by running the layer's own mappings on one data row, the row where the
// category first occurs. The label is left for the caller to fill in.
LegendEntry textEntry(const PlotSpec& spec, const LayerSpec& layer, std::string_view aesthetic,
                      uint64_t row) {
    const Color text = spec.theme.text;
    LegendEntry e;
    if (aesthetic == "color") {
        e.color = rgba(mapColor(spec, layer, "color", row, cDefaultColor));
    } else if (aesthetic == "fill") {
        e.color = rgba(mapColor(spec, layer, "fill", row, cDefaultFill));
    } else if (aesthetic == "size") {
        e.color = rgba(mapColor(spec, layer, "color", row, text));
        // The upper limit equals the 16 pixel row step of drawLegends, so a mapped size of 40 is
        // shown as 16 and round samples don't run into their neighbours.
        e.size = float(std::clamp(mapSize(spec, layer, row, 6), 4.0, 16.0));
    } else if (aesthetic == "shape") {
        e.color = rgba(mapColor(spec, layer, "color", row, text));
        e.size = float(std::clamp(mapSize(spec, layer, row, 10), 6.0, 14.0));
        e.shape = mapShape(spec, layer, row, 0);
    } else {
        e.color = rgba(mapColor(spec, layer, "color", row, text));
        e.lineType = mapLineType(spec, layer, row, 0);
        e.lineWidth = float(std::clamp(mapSize(spec, layer, row, 2), 1.0, 4.0));
    }
    return e;
}

// Picks a shape or line type code by wrapping the rounded value around the list, or around count
// when the list is empty. The second modulo is for negative values: with count 6, -1 gives -1 + 6
// = 5, and 7 gives 1. Non-finite values count as 0, and count must be positive.
uint32_t codeOf(const std::vector<uint32_t>& values, double v, int32_t count) {
    const int32_t k = roundToInt32(std::isfinite(v) ? v : 0, 0);
    if (!values.empty()) {
        const int64_t n = int64_t(values.size());
        return values[size_t(((int64_t(k) % n) + n) % n)];
    }
    return uint32_t(((k % count) + count) % count);
}

// Here t is the position within the column's range, from 0 to 1, and v the data value at that
// position. Colour and size follow t, while shape and line type codes follow v.
LegendEntry numericEntry(const PlotSpec& spec, std::string_view aesthetic, double t, double v) {
    LegendEntry e;
    e.color = rgba(spec.theme.text);
    if (aesthetic == "color") {
        e.color = rgba(paletteColor(spec.color, t));
    } else if (aesthetic == "fill") {
        e.color = rgba(paletteColor(spec.fill, t));
        e.color[3] = 0.7f;
    } else if (aesthetic == "size") {
        const double lo = spec.size.hasRange ? spec.size.rangeMin : 4;
        const double hi = spec.size.hasRange ? spec.size.rangeMax : 16;
        // Linear between the range ends: with 4 to 16, t = 0.25 gives 4 * 0.75 + 16 * 0.25 = 7.
        e.size = float(lo * (1 - t) + hi * t);
    } else if (aesthetic == "shape") {
        e.shape = codeOf(spec.shape.values, v, 6);
    } else if (aesthetic == "linetype") {
        e.lineType = codeOf(spec.lineType.values, v, 3);
    }
    char text[64];
    // Four significant digits, so 12346 becomes 1.235e+04. Aesthetics on the same column produce
    // the same texts here, which is what lets mergeLegendEntries pair their rows.
    std::snprintf(text, sizeof text, "%.4g", v);
    e.label = text;
    return e;
}

} // namespace

std::string legendKey(const PlotSpec& spec, const char* aesthetic) {
    std::string column;
    return legendLayer(spec, aesthetic, &column) ? column : std::string();
}

std::vector<LegendEntry> legendEntries(const PlotSpec& spec, const char* aesthetic) {
    std::string column;
    const LayerSpec* layer = legendLayer(spec, aesthetic, &column);
    std::vector<LegendEntry> entries;
    if (!layer || spec.data.numeric.empty()) return entries;
    const std::vector<double>& values = columnValues(spec.data, column);
    if (isCategoricalColumn(spec.data, column)) {
        const uint64_t rowCount = defaultLength(spec.data);
        std::vector<double> taken;
        for (uint64_t row = 0; row < rowCount && entries.size() < cMaxTextEntries; ++row) {
            // A column shorter than the row count repeats its last value, which the duplicate test
            // below then drops. An empty column gives NAN and so no entries.
            const double v = values.empty() ? NAN : values[std::min<uint64_t>(row, values.size() - 1)];
            // Keeps categories in order of first appearance: codes 2, 0, 2, 1 give entries from
            // rows 0, 1 and 3. The linear search stays cheap because taken never grows past
            // cMaxTextEntries.
            if (!std::isfinite(v) || std::find(taken.begin(), taken.end(), v) != taken.end()) continue;
            taken.push_back(v);
            LegendEntry e = textEntry(spec, *layer, aesthetic, row);
            e.label = categoryLabel(spec.data, column, v);
            entries.push_back(std::move(e));
        }
        return entries;
    }
    double lo = INFINITY, hi = -INFINITY;
    for (double v : values)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // Reached by a constant column and by one with no finite value, where lo is still above hi;
    // the entries then run from 0 to 1.
    if (!(lo < hi)) lo = 0, hi = 1;
    for (int i = 0; i < cNumericEntries; ++i) {
        const double t = double(i) / (cNumericEntries - 1);
        // A range of 10 to 50 gives 10, 20, 30, 40 and 50. This form of the blend hits both ends
        // exactly at t = 0 and t = 1.
        entries.push_back(numericEntry(spec, aesthetic, t, lo * (1 - t) + hi * t));
    }
    return entries;
}

std::string legendTitle(const PlotSpec& spec, const char* aesthetic, std::string key) {
    const std::string_view a = aesthetic;
    const std::string* candidates[2] = {nullptr, nullptr};
    if (a == "color") candidates[0] = &spec.color.name, candidates[1] = &spec.guides.colorTitle;
    if (a == "fill") candidates[0] = &spec.fill.name, candidates[1] = &spec.guides.fillTitle;
    if (a == "size") candidates[0] = &spec.size.name, candidates[1] = &spec.guides.sizeTitle;
    if (a == "shape") candidates[0] = &spec.shape.name, candidates[1] = &spec.guides.shapeTitle;
    if (a == "linetype") candidates[0] = &spec.lineType.name, candidates[1] = &spec.guides.lineTypeTitle;
    // The scale's own name wins over the guide title, then comes the column name, and last the
    // aesthetic itself.
    for (const std::string* c : candidates)
        if (c && !c->empty()) return *c;
    if (!key.empty()) return key;
    return name(a);
}

// The returned pointer refers into spec, so it is valid no longer than spec is. Shape limits take
// precedence over line type limits when both scales use this column.
const std::vector<std::string>* legendOrder(const PlotSpec& spec, const std::string& key) {
    if (key.empty()) return nullptr;
    if (spec.guides.shape && !spec.shape.limits.empty() && legendKey(spec, "shape") == key)
        return &spec.shape.limits;
    if (spec.guides.lineType && !spec.lineType.limits.empty() && legendKey(spec, "linetype") == key)
        return &spec.lineType.limits;
    return nullptr;
}

void mergeLegendEntries(std::vector<LegendEntry>& existing, const std::vector<LegendEntry>& entries,
                        bool takesColor, bool takesSizeShape, bool takesLine) {
    if (existing.empty()) {
        existing = entries;
        return;
    }
    // Rows are paired by label. If color made a red row "a", merging shape's "a" keeps the red and
    // takes size and shape; a label not seen before is appended whole.
    for (const LegendEntry& e : entries) {
        const auto it = std::find_if(existing.begin(), existing.end(),
                                     [&](const LegendEntry& x) { return x.label == e.label; });
        if (it == existing.end()) {
            existing.push_back(e);
            continue;
        }
        if (takesColor) it->color = e.color;
        if (takesSizeShape) it->size = e.size, it->shape = e.shape;
        if (takesLine) it->lineType = e.lineType, it->lineWidth = e.lineWidth;
    }
}

std::vector<Legend> buildLegends(const PlotSpec& spec) {
    std::vector<Legend> legends;
    if (spec.guides.position == GuidePosition::none) return legends;
    for (const LegendAesthetic& a : cLegendAesthetics) {
        if (!(spec.guides.*a.shown)) continue;
        std::string key = legendKey(spec, a.name);
        if (key.empty()) continue;
        std::vector<LegendEntry> entries = legendEntries(spec, a.name);
        if (entries.empty()) continue;
        const auto it =
            std::find_if(legends.begin(), legends.end(), [&](const Legend& l) { return l.key == key; });
        if (it != legends.end()) {
            it->hasColor = it->hasColor || a.color;
            it->hasPoint = it->hasPoint || a.sizeShape;
            it->hasLine = it->hasLine || a.line;
            mergeLegendEntries(it->entries, entries, a.color, a.sizeShape, a.line);
            continue;
        }
        Legend legend;
        // Has to come before the move below, which empties key.
        legend.title = legendTitle(spec, a.name, key);
        legend.key = std::move(key);
        legend.hasColor = a.color;
        legend.hasPoint = a.sizeShape;
        legend.hasLine = a.line;
        legend.entries = std::move(entries);
        legends.push_back(std::move(legend));
    }
    // Sorting waits until all aesthetics are merged, since a merge can append rows at the end.
    for (Legend& legend : legends) {
        const std::vector<std::string>* order = legendOrder(spec, legend.key);
        if (!order || order->empty()) continue;
        const auto rank = [&](const LegendEntry& e) {
            // A label missing from the limits ranks after all listed ones, and the stable sort
            // keeps such labels in their existing order. Limits b, a turn the rows a, c, b into b,
            // a, c.
            return size_t(std::find(order->begin(), order->end(), e.label) - order->begin());
        };
        std::stable_sort(legend.entries.begin(), legend.entries.end(),
                         [&](const LegendEntry& a, const LegendEntry& b) { return rank(a) < rank(b); });
    }
    return legends;
}

float legendWidth(const std::vector<Legend>& legends) {
    if (legends.empty()) return 0;
    float w = 0;
    for (const Legend& legend : legends) {
        w = std::max(w, textWidth(legend.title, 1.0f));
        // Two pixels more than the label offsets 30 and 16 in drawLegends.
        const float key = legend.hasLine ? 32.0f : 18.0f;
        for (const LegendEntry& e : legend.entries)
            w = std::max(w, key + textWidth(e.label, 1.0f));
    }
    return std::clamp(w + 12, 96.0f, 180.0f);
}

// Adds up the steps drawLegends takes: 14 for the title, 16 per row and 6 below. Three rows need
// 14 + 48 + 6 = 68 pixels.
float legendHeight(const std::vector<Legend>& legends) {
    float h = 0;
    for (const Legend& legend : legends)
        h += 14 + 16 * float(legend.entries.size()) + 6;
    return std::max(h, 18.0f);
}

// The rectangle left, top, width, height is the area the legend is placed around. Positions are
// held 2 pixels inside the scene edge on the side they move towards, so in a tight scene the block
// shifts back over that area.
void drawLegends(PlotScene& scene, const PlotSpec& spec, const std::vector<Legend>& legends, float left,
                 float top, float width, float height) {
    if (legends.empty()) return;
    const float w = legendWidth(legends);
    const float h = legendHeight(legends);
    const float W = float(scene.width), H = float(scene.height);
    float x = left, y = top;
    switch (spec.guides.position) {
    case GuidePosition::left:
        x = std::max(left - w - 14, 2.0f);
        y = top + 8;
        break;
    case GuidePosition::top: y = std::max(top - h - 6, 2.0f); break;
    // With a scene height of 400, the area ending at 340 and a block of 68, this is min(368, 330)
    // = 330.
    case GuidePosition::bottom: y = std::min(top + height + 28, H - h - 2); break;
    default:
        x = std::min(left + width + 14, W - w - 2);
        y = top + 8;
        break;
    }
    const Rgba text = rgba(spec.theme.text);
    VertexList& v = scene.vertices;
    for (const Legend& legend : legends) {
        drawText(v, legend.title, scene.width, scene.height, x, y, 1, text);
        float row = y + 14;
        const float k = legend.hasLine ? 30 : 16;
        for (const LegendEntry& e : legend.entries) {
            // A line sample takes precedence and carries the marker at its middle, x + 11 of 22
            // pixels. A legend with neither line nor marker gets a filled square.
            if (legend.hasLine) {
                drawStyledSegment(v, e.lineType, scene.width, scene.height, x, row + 7, x + 22, row + 7,
                                  e.lineWidth, e.color);
                if (legend.hasPoint)
                    drawPoint(v, e.shape, scene.width, scene.height, x + 11, row + 7, e.size / 2, e.color);
            } else if (legend.hasPoint) {
                drawPoint(v, e.shape, scene.width, scene.height, x + 5, row + 7, e.size / 2, e.color);
            } else {
                fillRect(v, scene.width, scene.height, x, row + 2, x + 10, row + 12, e.color);
            }
            drawText(v, e.label, scene.width, scene.height, x + k, row + 1, 1, text);
            row += 16;
        }
        // The next legend starts below this one, whatever the position setting.
        y = row + 6;
    }
}

} // namespace vx::rk::detail
