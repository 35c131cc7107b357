// The text formatter of vx::XVParser.
#include <vx/XVParser.h>

#include "value/Respacing.h"

namespace vx {

cstr XVParser::format(const cstr& text) {
    return detail::respaced(text);
}

} // namespace vx
