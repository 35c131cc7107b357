#pragma once
// The parsed plot description: every section record, the diagnostics and the data columns.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vx/cvar.h"

namespace vx::rk {

// Straight (not premultiplied) RGBA, each component nominally in [0, 1].
struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

struct Diagnostic {
    int32_t level = 0; // 0 warning, 1 error
    std::string path;
    std::string message;
};
using Diagnostics = std::vector<Diagnostic>;

struct Theme {
    Color axis{0.14f, 0.16f, 0.18f, 1};
    Color grid{0.86f, 0.88f, 0.90f, 1};
    Color text{0.08f, 0.10f, 0.12f, 1};
    Color background{1, 1, 1, 1};
    float titleSize = 1.5f;
    float labelSize = 1.2f;
    float tickLabelSize = 1.0f;
    float facetLabelSize = 1.0f;
};

// Top, right, bottom, left in canvas pixels.
using Insets = std::array<float, 4>;

struct LabelSpec {
    std::string title, x, y;
};

struct AxisSpec {
    double labelAngle = 0;
    double tickAngle = 0;
    bool visible = true;
    bool ticks = true;
    bool label = true;
    bool grid = true;
};

enum class GuidePosition : uint32_t { right = 0, left = 1, top = 2, bottom = 3, none = 4 };

struct GuideSpec {
    bool color = true;
    bool fill = true;
    bool size = false;
    bool shape = true;
    bool lineType = true;
    GuidePosition position = GuidePosition::right;
    std::string colorTitle, fillTitle, sizeTitle, shapeTitle, lineTypeTitle;
};

// Aesthetic name to the value the specification gave (a symbol names a column, a string is a literal,
// other kinds are expressions).
using AesMapping = CHashMap<cstr, cvar>;

struct FacetSpec {
    std::string rows, cols;
    bool freeX = false;
    bool freeY = false;
};

struct CoordSpec {
    bool flip = false;
};

enum class ScaleType : uint32_t { automatic = 0, continuous = 1, discrete = 2, categorical = 3 };
enum class LabelFormat : uint32_t { automatic = 0, fixed = 1, scientific = 2, percent = 3 };

struct ScaleSpec {
    bool hasDomain = false;
    bool includeZero = false;
    double domainMin = 0;
    double domainMax = 1;
    bool discrete = false;
    ScaleType type = ScaleType::automatic;
    bool log = false;
    bool reverse = false;
    double expand = 0.04;
    bool hasBreaks = false;
    std::vector<double> breaks;
    std::vector<std::string> categoryBreaks;
    std::vector<std::string> labels;
    std::vector<std::string> categories;
    int32_t tickCount = 0;
    LabelFormat labelFormat = LabelFormat::automatic;
    int32_t labelPrecision = -1;
};

struct AestheticScaleSpec {
    bool hasDomain = false;
    double domainMin = 0;
    double domainMax = 1;
    bool hasRange = false;
    double rangeMin = 4;
    double rangeMax = 16;
    ScaleType type = ScaleType::automatic;
    std::vector<Color> palette;
    std::string name;
};

enum class Shape : uint32_t { circle = 0, square = 1, triangle = 2, diamond = 3, plus = 4, times = 5 };
enum class LineType : uint32_t { solid = 0, dashed = 1, dotted = 2 };

// The shape and line-type scales share one layout; `values` holds Shape or LineType codes.
struct CodeScaleSpec {
    ScaleType type = ScaleType::automatic;
    std::vector<uint32_t> values;
    std::vector<std::string> limits;
    std::string name;
};
struct ShapeScaleSpec : CodeScaleSpec {};
struct LineTypeScaleSpec : CodeScaleSpec {};

enum class Geom : uint32_t {
    point = 0,
    line,
    area,
    bar,
    rect,
    text,
    rule,
    segment,
    ribbon,
    tile,
    errorbar,
    linerange,
    boxplot
};
enum class Stat : uint32_t { identity = 0, bin, mean, count, summary, boxplot };
enum class Position : uint32_t { identity = 0, jitter, dodge, stack, fill, nudge };

struct LayerSpec {
    Geom geom = Geom::point;
    Stat stat = Stat::identity;
    Position position = Position::identity;
    AesMapping aes;
    bool visible = true;
    bool inheritAes = true;
    bool showLegend = true;
    int32_t bins = 30;
    int32_t window = 7;
    std::string summary = "mean";
    double positionWidth = 0.72;
    double jitterWidth = 0.1;
    double jitterHeight = 0;
    double nudgeX = 0;
    double nudgeY = 0;
};

// Named data columns. A text column keeps its level names in `text` and its level codes in `numeric`.
// What the mapping asks of a whole numeric column on every row, worked out once while the column stays
// as it is: the smallest and largest finite value, and the finite values in order of first appearance.
struct ColumnFacts {
    bool anyFinite = false;
    double lo = 0, hi = 0;
    bool hasLevels = false;
    std::vector<double> levels;
    std::unordered_map<double, size_t> levelIndex; // 0 and -0 are one key, as they compare equal
};

// The facts of the columns asked about so far; a copy starts empty, and storing a column forgets them.
class ColumnFactsMemo {
public:
    ColumnFactsMemo() = default;
    ColumnFactsMemo(const ColumnFactsMemo&) {}
    ColumnFactsMemo& operator=(const ColumnFactsMemo&) {
        forget();
        return *this;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        facts_.clear();
    }
    // The facts of `values`, filled by `fill` the first time the column is asked about.
    template <class Fill> const ColumnFacts& get(const std::string& column, Fill&& fill) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<ColumnFacts>& slot = facts_[column];
        if (!slot) {
            slot = std::make_unique<ColumnFacts>();
            fill(*slot);
        }
        return *slot;
    }

private:
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, std::unique_ptr<ColumnFacts>> facts_;
};

struct PlotData {
    CHashMap<std::string, std::vector<double>> numeric;
    CHashMap<std::string, std::vector<std::string>> text;
    std::vector<std::string> order;
    ColumnFactsMemo facts;
};

struct PlotSpec {
    uint32_t width = 960;
    uint32_t height = 640;
    Insets margin{24, 24, 44, 56};
    Theme theme;
    PlotData data;
    AesMapping aes;
    std::vector<LayerSpec> layers;
    std::vector<LayerSpec> annotations;
    ScaleSpec x;
    ScaleSpec y;
    AestheticScaleSpec color;
    AestheticScaleSpec fill;
    AestheticScaleSpec size;
    ShapeScaleSpec shape;
    LineTypeScaleSpec lineType;
    FacetSpec facet;
    CoordSpec coord;
    LabelSpec labels;
    AxisSpec xAxis;
    AxisSpec yAxis;
    GuideSpec guides;
    Diagnostics diagnostics;
};

} // namespace vx::rk
