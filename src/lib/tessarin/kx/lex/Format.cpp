// The text normaliser of vx::KXParser.
#include <vx/KXParser.h>

#include "value/Respacing.h"

namespace vx {

cstr KXParser::format(const cstr& text) {
    return detail::respaced(text);
}

} // namespace vx
