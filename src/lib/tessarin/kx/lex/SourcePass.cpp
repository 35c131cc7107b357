// The source pass of the dialect modes: the rewrite that the entry points install in place of the
// text when the normaliser had to change something.
#include "kx/KXParser_.h"
#include "kx/lex/CppSourceText.h"

namespace vx {

detail::SourceRewrite KXParser_::sourceRewrite_() const {
    detail::SourceRewrite rewrite;
    detail::CppSourceText pass(rewrite, text_, size_, *this);
    return rewrite;
}

} // namespace vx
