// Until the specifier checks are merged in: the attribute name reader.
#include "kx/KXParser_.h"

namespace vx {

cstr KXParser_::attributeName() {
    const uint64_t start = pos_;
    const uint64_t end = identifierEnd(start);
    if (end == start) error("expected an attribute name");
    token(wordToken, end - start);
    return text(start, end);
}

} // namespace vx
