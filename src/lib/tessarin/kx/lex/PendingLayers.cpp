// Stand-ins for the grammar layers that are not built yet. Each fails with a positioned parse error
// naming its layer; a layer replaces its stand-ins here with the real definitions in its own files.
#include "kx/KXParser_.h"

namespace vx {

void KXParser_::unavailable(const char* layer) const {
    error(cstr(layer) + " is not available yet");
}

bool KXParser_::typeCandidate(const cvar&) const {
    unavailable("declarator layer");
}
bool KXParser_::definiteType(const cvar&) const {
    unavailable("declarator layer");
}
cvar KXParser_::declarator(cvar, cstr&, bool, bool, cvar*, cvar*, cvar*) {
    unavailable("declarator layer");
}
cvar KXParser_::declarationBase(const cvar&) const {
    unavailable("declarator layer");
}
bool KXParser_::groupedDeclarator(bool) {
    unavailable("declarator layer");
}
uint64_t KXParser_::memberPointerEnd(uint64_t) const {
    unavailable("declarator layer");
}
bool KXParser_::placeholderAhead() const {
    unavailable("declarator layer");
}
void KXParser_::constrainPlaceholder(cvar&, cvar&) {
    unavailable("declarator layer");
}

template <KXParser_::Mode M> cvar::vector_t KXParser_::funcParams() {
    unavailable("function parameter parser");
}
template cvar::vector_t KXParser_::funcParams<KXParser_::NamespaceScope>();

cvar::vector_t KXParser_::funcArgs() {
    unavailable("function argument parser");
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::scope() {
    unavailable("namespace scope parser");
}
template cvar::cfunc KXParser_::scope<KXParser_::NamespaceScope>();

} // namespace vx
