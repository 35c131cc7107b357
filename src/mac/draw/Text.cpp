// The font of the drawing state and queued texts. Texts keep their place in the queue; their glyphs
// are laid out and drawn at render time.
#include <stdexcept>

#include "draw/CDraw_.h"

namespace vx {

void CDraw::setFont(const cstr& name, double size) {
    if (name.empty()) throw std::invalid_argument("Font name must not be empty");
    if (!(size > 0)) throw std::invalid_argument("Font size must be greater than zero");
    impl_->fontName = name;
    impl_->fontSize = size;
}

void CDraw::text(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                 const CPVector<double, 2>& origin) {
    text(s, position, box, origin, 0);
}

void CDraw::text(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                 const CPVector<double, 2>& origin, double rotation) {
    CDraw_& d = *impl_;
    // The origin is an offset in the layout frame and is not transformed.
    d.textItems.push_back({s, d.transformPoint(position), box, origin, rotation,
                           d.commandColour(d.fillColour), d.fontName, d.fontSize});
    try {
        d.commands.push_back({kText, {}, {}, 0, {1, 1, 1, 1}, 0, 0, 0, true});
    } catch (...) {
        d.textItems.pop_back();
        throw;
    }
}

} // namespace vx
