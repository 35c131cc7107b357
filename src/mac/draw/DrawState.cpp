// The drawing state: colours and their checks, HSVA conversions, setters, the point transform and
// the state stack.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "draw/CDraw_.h"

namespace vx {

// The test is negated so that NaN fails as well, since a comparison with NaN is false. The bounds
// 0 and 1 themselves pass.
void CDraw_::checkColour(const Colour4& c, const char* label) {
    for (size_t i = 0; i < 4; ++i)
        if (!(c[i] >= 0.0 && c[i] <= 1.0))
            throw std::invalid_argument(std::string(label) + " components must be in range [0.0, 1.0]");
}

// Hue is a fraction of a turn, and the six branches each cover 60 degrees. For {0.5, 1, 1, 1}, H
// is 180, C and X are both 1 and m is 0, so the H < 240 branch gives {0, 1, 1, 1}, which is cyan.
Colour4 CDraw_::hsvaToRGBA(const Colour4& hsva) {
    // Taking away the floor wraps the hue: 1.0 lands on 0, and -0.25 would land on 0.75, or 270
    // degrees.
    const double H = (hsva[0] - std::floor(hsva[0])) * 360.0;
    const double C = hsva[1] * hsva[2];
    const double X = C * (1.0 - std::fabs(std::fmod(H / 60.0, 2.0) - 1.0));
    // m lifts all three channels so that the largest equals the value: saturation 0.5 and value
    // 0.8 give C = 0.4 and m = 0.4.
    const double m = hsva[2] - C;
    double r, g, b;
    if (H < 60)
        r = C, g = X, b = 0;
    else if (H < 120)
        r = X, g = C, b = 0;
    else if (H < 180)
        r = 0, g = C, b = X;
    else if (H < 240)
        r = 0, g = X, b = C;
    else if (H < 300)
        r = X, g = 0, b = C;
    else
        r = C, g = 0, b = X;
    return {r + m, g + m, b + m, hsva[3]};
}

Colour4 CDraw_::rgbaToHSVA(const Colour4& rgba) {
    const double r = rgba[0], g = rgba[1], b = rgba[2];
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double d = mx - mn;
    double h = 0;
    // A grey has no spread between channels, so the divisions by d are skipped and its hue stays
    // 0.
    if (d > 0) {
        if (mx == r)
            h = std::fmod((g - b) / d, 6.0) / 6.0;
        else if (mx == g)
            h = ((b - r) / d + 2.0) / 6.0;
        else
            h = ((r - g) / d + 4.0) / 6.0;
        // Only the red case can go negative, when blue exceeds green: {1, 0, 0.5} gives -0.5 / 6,
        // which becomes about 0.917.
        if (h < 0) h += 1.0;
    }
    return {h, mx > 0 ? d / mx : 0.0, mx, rgba[3]};
}

// The matrix is read row by row: m[2] and m[5] hold the translation, and the last row yields the
// divisor w.
Point2 CDraw_::transformPoint(const Point2& p) const {
    const Matrix9& m = transform;
    const double w = m[6] * p[0] + m[7] * p[1] + m[8];
    double X = m[0] * p[0] + m[1] * p[1] + m[2];
    double Y = m[3] * p[0] + m[4] * p[1] + m[5];
    // When w is almost zero the division is skipped and the undivided X and Y are returned.
    if (std::fabs(w) > 1e-12) {
        X /= w;
        Y /= w;
    }
    return {X, Y};
}

// Global alpha is multiplied in when a command is built, so a later setGlobalAlpha leaves commands
// already queued as they are.
Colour4 CDraw_::commandColour(const Colour4& c) const {
    return {c[0], c[1], c[2], std::clamp(c[3] * globalAlpha, 0.0, 1.0)};
}

// The check runs before the store, so a rejected colour leaves the previous one in place.
void CDraw::setFillColor(const CPVector<double, 4>& rgba) {
    CDraw_::checkColour(rgba, "Fill RGBA");
    impl_->fillColour = rgba;
}

void CDraw::setStrokeColor(const CPVector<double, 4>& rgba) {
    CDraw_::checkColour(rgba, "Stroke RGBA");
    impl_->strokeColour = rgba;
}

// The colour is kept as RGBA, the one form the drawing state holds; the HSVA input is not
// retained.
void CDraw::setFillHSVA(const CPVector<double, 4>& hsva) {
    CDraw_::checkColour(hsva, "Fill HSVA");
    impl_->fillColour = CDraw_::hsvaToRGBA(hsva);
}

void CDraw::setStrokeHSVA(const CPVector<double, 4>& hsva) {
    CDraw_::checkColour(hsva, "Stroke HSVA");
    impl_->strokeColour = CDraw_::hsvaToRGBA(hsva);
}

CPVector<double, 4> CDraw::toRGBA(const CPVector<double, 4>& hsva) {
    CDraw_::checkColour(hsva, "HSVA");
    return CDraw_::hsvaToRGBA(hsva);
}

CPVector<double, 4> CDraw::toHSVA(const CPVector<double, 4>& rgba) {
    CDraw_::checkColour(rgba, "RGBA");
    return CDraw_::rgbaToHSVA(rgba);
}

void CDraw::setLineWidth(double width) {
    if (width < 0) throw std::invalid_argument("Line width must be non-negative");
    impl_->lineWidth = width;
}

void CDraw::setGlobalAlpha(double alpha) {
    // NaN is not clamped by std::clamp; it stores as 0 like any value below the range.
    impl_->globalAlpha = std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0);
}

void CDraw::setBlendMode(BlendMode mode) {
    impl_->blendMode = mode;
}
void CDraw::setTextAlign(TextAlign align) {
    impl_->textAlign = align;
}
void CDraw::setTextBaseline(TextBaseline baseline) {
    impl_->textBaseline = baseline;
}
void CDraw::setAntialiasing(bool on) {
    impl_->antialiasing = on;
}
void CDraw::setImageSmoothing(bool on) {
    impl_->imageSmoothing = on;
}

void CDraw::setClipRect(const CPVector<double, 2>& origin, const CPVector<double, 2>& size) {
    impl_->clipOrigin = origin;
    impl_->clipSize = size;
    impl_->clipEnabled = true;
}

// Only the flag is dropped; the origin and size keep their last values.
void CDraw::clearClip() {
    impl_->clipEnabled = false;
}

// The matrix replaces the current one and is not multiplied into it. Shapes and segments already
// queued had their points transformed at that time.
void CDraw::setTransform(const CPVector<double, 9>& m) {
    impl_->transform = m;
}

void CDraw::resetTransform() {
    impl_->transform = {1, 0, 0, 0, 1, 0, 0, 0, 1};
}

// The values are matched to SavedState by position, so a new field must be added at the same place
// here and there, and also copied back in restoreState. The current point is saved, but the path
// points and their flags are not.
void CDraw::saveState() {
    const CDraw_& d = *impl_;
    impl_->savedStates.push_back({d.fillColour, d.strokeColour, d.lineWidth, d.fontName, d.fontSize,
                                  d.currentPoint, d.hasCurrentPoint, d.globalAlpha, d.blendMode, d.textAlign,
                                  d.textBaseline, d.dashPattern, d.dashOffset, d.transform, d.clipEnabled,
                                  d.clipOrigin, d.clipSize, d.imageSmoothing, d.antialiasing});
}

void CDraw::restoreState() {
    CDraw_& d = *impl_;
    // A restore without a matching save changes nothing.
    if (d.savedStates.empty()) return;
    SavedState& s = d.savedStates.back();
    d.fillColour = s.fillColour;
    d.strokeColour = s.strokeColour;
    d.lineWidth = s.lineWidth;
    // The name and the dash pattern can be moved out because the entry is discarded at the end of
    // this method.
    d.fontName = std::move(s.fontName);
    d.fontSize = s.fontSize;
    d.currentPoint = s.currentPoint;
    d.hasCurrentPoint = s.hasCurrentPoint;
    d.globalAlpha = s.globalAlpha;
    d.blendMode = s.blendMode;
    d.textAlign = s.textAlign;
    d.textBaseline = s.textBaseline;
    d.dashPattern = std::move(s.dashPattern);
    d.dashOffset = s.dashOffset;
    d.transform = s.transform;
    d.clipEnabled = s.clipEnabled;
    d.clipOrigin = s.clipOrigin;
    d.clipSize = s.clipSize;
    d.imageSmoothing = s.imageSmoothing;
    d.antialiasing = s.antialiasing;
    // The pop has to come last, since s refers to the entry it destroys.
    d.savedStates.pop_back();
}

} // namespace vx
