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
void KXParser_::newDeletePending() const {
    unavailable(*this, "new and delete expressions");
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

// ---- members of the layers themselves

// Gpu function bodies read their parameters with the gpu parameter parser, which comes with them.
template <> cvar::vector_t KXParser_::funcParams<KXParser_::GpuFunction>() {
    unavailable(*this, "gpu parameter parser");
}

cvar::vector_t KXParser_::funcArgs() {
    unavailable(*this, "function argument parser");
}

// ---- what the scope loops hand to the declaration layers
template <KXParser_::Mode M> void KXParser_::declarationPath(ScopeState& state, cvar&& leadingType) {
    if constexpr (M == NamespaceScope) return namespaceDeclaration(state, std::move(leadingType));
    unavailable(*this, "declaration parser");
}
template void KXParser_::declarationPath<KXParser_::NamespaceScope>(ScopeState&, cvar&&);

// A declaration without a body ends its head with "Decl"; a body of any form is not read yet.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::functionBody(cvar::cfunc node, uint64_t blockIndent, uint64_t, bool) {
    const auto declaration = [&] {
        node.name += "Decl";
        node.rehash();
        return std::move(node);
    };
    skipBlanks_();
    if (accept(';') || peek() == ',') return declaration();
    if (peek() == '\n') {
        uint64_t p = pos_;
        while (isSpace(at(p)))
            ++p;
        if (at(p) != '{') {
            ++pos_;
            ++line_;
            uint64_t spaces = 0;
            while (at(pos_ + spaces) == ' ')
                ++spaces;
            if (at(pos_ + spaces) == '\n') {
                pos_ += uint32_t(spaces + 1);
                ++line_;
                return declaration();
            }
            if (spaces <= blockIndent || pos_ + spaces >= size_) return declaration();
        }
    }
    error("function bodies are not available yet");
}
template cvar::cfunc KXParser_::functionBody<KXParser_::NamespaceScope>(cvar::cfunc, uint64_t, uint64_t,
                                                                        bool);

void KXParser_::specialMemberPending() const {
    unavailable(*this, "constructor and destructor parser");
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::usingDef(uint64_t, cvar&, FlagSet&) {
    unavailable(*this, "using-declaration parser");
}
template cvar::cfunc KXParser_::usingDef<KXParser_::NamespaceScope>(uint64_t, cvar&, FlagSet&);

template <KXParser_::Mode M> cvar KXParser_::typedefDef(uint64_t) {
    unavailable(*this, "typedef parser");
}
template cvar KXParser_::typedefDef<KXParser_::NamespaceScope>(uint64_t);

template <KXParser_::Mode M> void KXParser_::recordItem(ScopeState&, const cstr&) {
    unavailable(*this, "record parser");
}
template void KXParser_::recordItem<KXParser_::NamespaceScope>(ScopeState&, const cstr&);

} // namespace vx
