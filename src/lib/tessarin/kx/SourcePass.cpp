// The seam between the entry points and the source pass (UTF-8 and identifier checks, digraphs, byte
// order mark, universal character names). Until that pass is built, every text is read as it is.
#include "kx/KXParser_.h"

namespace vx {

detail::SourceRewrite KXParser_::sourceRewrite_() const { return {}; }

} // namespace vx
