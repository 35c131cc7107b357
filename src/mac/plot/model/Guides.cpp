// Labels, axes and legend guides.
#include "plot/model/KeyTable.h"

namespace vx::rk::detail {

namespace {

using LabelRule = KeyRule<LabelSpec>;
// Each rule hands the field's current value to textOr as the fallback, so a label that is already
// set is what remains when the new value yields no text.
constexpr LabelRule labelKeys[] = {
    {"title", [](LabelSpec& l, const cvar& v) { l.title = textOr(v, l.title); }},
    {"x", [](LabelSpec& l, const cvar& v) { l.x = textOr(v, l.x); }},
    {"y", [](LabelSpec& l, const cvar& v) { l.y = textOr(v, l.y); }},
};
// The allowed names are taken from the rule table itself, so the unknown-key check and the rules
// cannot drift apart. The assertion stops the build when a row is added or dropped without the
// count being updated.
constexpr auto allowedLabels = keyNames(labelKeys);
static_assert(allowedLabels.size() == 3);

// parseAxes looks up its two keys by hand instead of through a rule table, so this list has to be
// kept in step with its findKey calls.
constexpr const char* allowedAxes[] = {"x", "y"};

// The current angle is the fallback, so an axis keeps the angle it came in with when the value
// gives no number.
void readAngle(double& field, const cvar& v) {
    field = numberOr(v, field);
}
void readFlag(bool& field, const cvar& v) {
    field = boolOr(v, field);
}

using AxisRule = KeyRule<AxisSpec>;
// Several keys share one field and applyKeys goes by row order, not by the order in the user's
// map: with labelAngle 30 and rotation 45 the label angle ends at 45. Mind the near twins:
// "labels" switches ticks, while "label" switches the label flag.
constexpr AxisRule axisKeys[] = {
    {"labelAngle", [](AxisSpec& a, const cvar& v) { readAngle(a.labelAngle, v); }},
    {"angle", [](AxisSpec& a, const cvar& v) { readAngle(a.labelAngle, v); }},
    {"labelRotation", [](AxisSpec& a, const cvar& v) { readAngle(a.labelAngle, v); }},
    {"rotation", [](AxisSpec& a, const cvar& v) { readAngle(a.labelAngle, v); }},
    {"tickAngle", [](AxisSpec& a, const cvar& v) { readAngle(a.tickAngle, v); }},
    {"tickRotation", [](AxisSpec& a, const cvar& v) { readAngle(a.tickAngle, v); }},
    {"visible", [](AxisSpec& a, const cvar& v) { readFlag(a.visible, v); }},
    {"show", [](AxisSpec& a, const cvar& v) { readFlag(a.visible, v); }},
    {"axis", [](AxisSpec& a, const cvar& v) { readFlag(a.visible, v); }},
    {"ticks", [](AxisSpec& a, const cvar& v) { readFlag(a.ticks, v); }},
    {"tickLabels", [](AxisSpec& a, const cvar& v) { readFlag(a.ticks, v); }},
    {"labels", [](AxisSpec& a, const cvar& v) { readFlag(a.ticks, v); }},
    {"label", [](AxisSpec& a, const cvar& v) { readFlag(a.label, v); }},
    {"grid", [](AxisSpec& a, const cvar& v) { readFlag(a.grid, v); }},
};
constexpr auto allowedAxis = keyNames(axisKeys);
static_assert(allowedAxis.size() == 14);

// Holds references, so the rules below write straight into the caller's flag and title. It must
// not outlive the call that builds it.
struct GuideControlContext {
    bool& shown;
    std::string& title;
};
using GuideControlRule = KeyRule<GuideControlContext>;
// A title given in this map form does not switch the guide on. Size starts hidden in GuideSpec, so
// a size map holding only a title leaves it hidden, whereas a plain title string for size shows
// it.
constexpr GuideControlRule guideControlKeys[] = {
    {"visible", [](GuideControlContext& g, const cvar& v) { g.shown = boolOr(v, g.shown); }},
    {"show", [](GuideControlContext& g, const cvar& v) { g.shown = boolOr(v, g.shown); }},
    {"title", [](GuideControlContext& g, const cvar& v) { g.title = textOr(v, g.title); }},
    {"name", [](GuideControlContext& g, const cvar& v) { g.title = textOr(v, g.title); }},
};
constexpr auto allowedGuideControl = keyNames(guideControlKeys);
static_assert(allowedGuideControl.size() == 4);

// The key is passed as the user spelled it, so a diagnostic for "linetype" and one for "lineType"
// carry different paths although both fill the same fields.
void applyControl(GuideContext& c, const cvar& v, bool& shown, std::string& title, const char* key) {
    parseGuideControl(v, shown, title, c.diagnostics, joinPath(c.path, key));
}

using GuideRule = KeyRule<GuideContext>;
// Row order matters here. The position rows follow the control rows, so a position of "none" also
// hides guides that the same map switched on. The title rows come last: color "Speed" together
// with colorTitle "Velocity" shows the color guide with the title "Velocity". They leave the shown
// flags alone.
constexpr GuideRule guideKeys[] = {
    {"color", [](GuideContext& c,
                 const cvar& v) { applyControl(c, v, c.guides.color, c.guides.colorTitle, "color"); }},
    {"fill",
     [](GuideContext& c, const cvar& v) { applyControl(c, v, c.guides.fill, c.guides.fillTitle, "fill"); }},
    {"size",
     [](GuideContext& c, const cvar& v) { applyControl(c, v, c.guides.size, c.guides.sizeTitle, "size"); }},
    {"shape", [](GuideContext& c,
                 const cvar& v) { applyControl(c, v, c.guides.shape, c.guides.shapeTitle, "shape"); }},
    {"linetype",
     [](GuideContext& c, const cvar& v) {
         applyControl(c, v, c.guides.lineType, c.guides.lineTypeTitle, "linetype");
     }},
    {"lineType",
     [](GuideContext& c, const cvar& v) {
         applyControl(c, v, c.guides.lineType, c.guides.lineTypeTitle, "lineType");
     }},
    {"position", [](GuideContext& c, const cvar& v) { parseGuidePosition(c, v, "position"); }},
    {"placement", [](GuideContext& c, const cvar& v) { parseGuidePosition(c, v, "placement"); }},
    {"colorTitle",
     [](GuideContext& c, const cvar& v) { c.guides.colorTitle = textOr(v, c.guides.colorTitle); }},
    {"fillTitle", [](GuideContext& c, const cvar& v) { c.guides.fillTitle = textOr(v, c.guides.fillTitle); }},
    {"sizeTitle", [](GuideContext& c, const cvar& v) { c.guides.sizeTitle = textOr(v, c.guides.sizeTitle); }},
    {"shapeTitle",
     [](GuideContext& c, const cvar& v) { c.guides.shapeTitle = textOr(v, c.guides.shapeTitle); }},
    {"linetypeTitle",
     [](GuideContext& c, const cvar& v) { c.guides.lineTypeTitle = textOr(v, c.guides.lineTypeTitle); }},
    {"lineTypeTitle",
     [](GuideContext& c, const cvar& v) { c.guides.lineTypeTitle = textOr(v, c.guides.lineTypeTitle); }},
};
constexpr auto allowedGuides = keyNames(guideKeys);
static_assert(allowedGuides.size() == 14);

// Three words share the code of none, so a position of "off" or "false" hides the guides just as
// "none" does. lookupCode compares exactly, so "Right" is not found.
constexpr NamedCode guidePositions[] = {
    {"right", uint32_t(GuidePosition::right)}, {"left", uint32_t(GuidePosition::left)},
    {"top", uint32_t(GuidePosition::top)},     {"bottom", uint32_t(GuidePosition::bottom)},
    {"none", uint32_t(GuidePosition::none)},   {"off", uint32_t(GuidePosition::none)},
    {"false", uint32_t(GuidePosition::none)},
};
static_assert(std::size(guidePositions) == 7);

} // namespace

// Works on its own copy of the incoming labels: keys missing from the map keep their incoming
// values, and a value that is not a map returns them unchanged with a diagnostic.
LabelSpec parseLabels(const cvar& value, LabelSpec start, Diagnostics* diagnostics, std::string_view path) {
    if (oneStep(value).tag() != cvar::Map) {
        addDiagnostic(diagnostics, 0, std::string(path), "labels is not a map");
        return start;
    }
    warnUnknownKeys(value, allowedLabels, path, diagnostics);
    applyKeys(value, labelKeys, start);
    return start;
}

// Updates the spec in place. Each axis starts from its present settings, so a section that names
// only x leaves the y axis as it was.
void parseAxes(const cvar& value, PlotSpec& spec, Diagnostics* diagnostics, std::string_view path) {
    if (oneStep(value).tag() != cvar::Map) {
        addDiagnostic(diagnostics, 0, std::string(path), "axes is not a map");
        return;
    }
    warnUnknownKeys(value, allowedAxes, path, diagnostics);
    if (const cvar* x = findKey(value, "x"))
        spec.xAxis = parseAxis(*x, spec.xAxis, diagnostics, joinPath(path, "x"));
    if (const cvar* y = findKey(value, "y"))
        spec.yAxis = parseAxis(*y, spec.yAxis, diagnostics, joinPath(path, "y"));
}

// Accepts two forms. A bare number is shorthand for the label angle, so x: 45 sets labelAngle to
// 45 and keeps the other settings; a map goes through the axis rules. Anything else is reported
// and the incoming axis is returned unchanged.
AxisSpec parseAxis(const cvar& value, AxisSpec start, Diagnostics* diagnostics, std::string_view path) {
    const cvar& end = value.deref();
    if (end.tag() == cvar::Integer || end.tag() == cvar::Float) {
        start.labelAngle = numberOr(end, start.labelAngle);
    } else if (oneStep(value).tag() == cvar::Map) {
        warnUnknownKeys(value, allowedAxis, path, diagnostics);
        applyKeys(value, axisKeys, start);
    } else {
        addDiagnostic(diagnostics, 0, std::string(path), "axis is not a map");
    }
    return start;
}

GuideSpec parseGuides(const cvar& value, GuideSpec start, Diagnostics* diagnostics, std::string_view path) {
    if (oneStep(value).tag() != cvar::Map) {
        addDiagnostic(diagnostics, 0, std::string(path), "guides is not a map");
        return start;
    }
    warnUnknownKeys(value, allowedGuides, path, diagnostics);
    // The context refers to the local copy, so the rules edit start itself and the return below
    // hands back their result.
    GuideContext context{start, diagnostics, path};
    applyKeys(value, guideKeys, context);
    return start;
}

// Reads one guide from text, a map or a flag, writing through the two references. What the value
// does not mention keeps its earlier setting.
void parseGuideControl(const cvar& value, bool& shown, std::string& title, Diagnostics* diagnostics,
                       std::string_view path) {
    const cvar& v = oneStep(value);
    if (v.tag() == cvar::String || v.tag() == cvar::Symbol) {
        const std::string text = textOr(v, "");
        // These words are matched exactly and act as switches, so they cannot serve as titles in
        // this short form; a map with a title key can still set them. Any other text, "On"
        // included, becomes the title and shows the guide.
        if (text == "on" || text == "true") {
            shown = true;
        } else if (text == "off" || text == "none" || text == "false") {
            shown = false;
        } else {
            shown = true;
            title = text;
        }
    } else if (v.tag() == cvar::Map) {
        warnUnknownKeys(v, allowedGuideControl, path, diagnostics);
        GuideControlContext context{shown, title};
        applyKeys(v, guideControlKeys, context);
    } else {
        shown = boolOr(value, shown);
    }
}

// A value that gives no text is read as "right". An unknown word also ends at right, but with a
// diagnostic under the key the user wrote.
void parseGuidePosition(GuideContext& context, const cvar& value, std::string_view key) {
    const std::string text = textOr(value, "right");
    const auto code = lookupCode(guidePositions, text);
    if (!code) {
        context.guides.position = GuidePosition::right;
        addDiagnostic(context.diagnostics, 0, joinPath(context.path, key),
                      "unknown guide position '" + text + "', using right");
        return;
    }
    context.guides.position = GuidePosition(*code);
    // None clears all five flags and keeps the titles. No later position sets the flags again:
    // position "none" followed by placement "left" ends with left and every guide still hidden.
    if (context.guides.position == GuidePosition::none) {
        GuideSpec& g = context.guides;
        g.color = g.fill = g.size = g.shape = g.lineType = false;
    }
}

} // namespace vx::rk::detail
