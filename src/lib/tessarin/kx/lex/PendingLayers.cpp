// Stand-ins for the grammar layers that are not built yet, all in this file. Each fails with a
// positioned parse error naming its layer; a layer replaces its stand-ins here with the real
// definitions in its own files.
#include "kx/KXParser_.h"

namespace vx {

namespace {

[[noreturn]] void unavailable(const KXParser_& parser, const char* layer) {
    parser.error(cstr(layer) + " is not available yet");
}

} // namespace

// ---- points inside the expression parser where another layer takes over
void KXParser_::declaratorPending() const {
    unavailable(*this, "declarator layer");
}
void KXParser_::newDeletePending() const {
    unavailable(*this, "new and delete expressions");
}
void KXParser_::requiresPending() const {
    unavailable(*this, "requires expressions");
}
void KXParser_::designatedInitializerPending() const {
    unavailable(*this, "designated initializers");
}
void KXParser_::foldExpressionPending() const {
    unavailable(*this, "fold expressions");
}
void KXParser_::callBlockPending() const {
    unavailable(*this, "call blocks");
}
void KXParser_::pipeBlockPending() const {
    unavailable(*this, "pipe blocks");
}
void KXParser_::pipeStatementPending() const {
    unavailable(*this, "pipe statements");
}
void KXParser_::databaseAccessPending() const {
    unavailable(*this, "database access syntax");
}
cvar::vector_t KXParser_::templateArguments() {
    unavailable(*this, "template argument parser");
}

// ---- members of the layers themselves

template <KXParser_::Mode M> cvar::vector_t KXParser_::funcParams() {
    unavailable(*this, "function parameter parser");
}
template cvar::vector_t KXParser_::funcParams<KXParser_::NamespaceScope>();

cvar::vector_t KXParser_::funcArgs() {
    unavailable(*this, "function argument parser");
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::scope() {
    unavailable(*this, "namespace scope parser");
}
template cvar::cfunc KXParser_::scope<KXParser_::NamespaceScope>();

} // namespace vx
