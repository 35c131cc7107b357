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

// ---- what the scope loops hand to the declaration layers
// In the statement scopes an item without a leading type is a local declaration when the local
// declarator reads one; otherwise nothing is consumed and the loop reads an expression statement.
template <KXParser_::Mode M> void KXParser_::declarationPath(ScopeState& state, cvar&& leadingType) {
    if constexpr (M == NamespaceScope) return namespaceDeclaration(state, std::move(leadingType));
    if constexpr (M == HostFunction || M == GpuFunction)
        return functionBodyDeclaration<M>(state, std::move(leadingType));
    if constexpr (M > GpuFunction) {
        if (leadingType.isNull()) {
            cvar local;
            if (localDeclarator<M>(local, state.templateHeads, state.requiresClause, state.flags,
                                   state.indent))
                state.block.push(std::move(local));
            return;
        }
    }
    unavailable(*this, "declaration parser");
}
template void KXParser_::declarationPath<KXParser_::NamespaceScope>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::HostFunction>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::GpuFunction>(ScopeState&, cvar&&);
template void KXParser_::declarationPath<KXParser_::HostBlock>(ScopeState&, cvar&&);

// The compound statements and the function try block come with the statement parsers.
void KXParser_::compoundStatementPending(const char* layer) const {
    unavailable(*this, layer);
}
bool KXParser_::beginFunctionTry(uint64_t blockIndent) {
    const uint64_t q = pastSpace(pos_);
    if (!wordAt_(q, "try")) return false;
    bool lineStart = false;
    for (uint64_t r = pos_; r < q; ++r)
        lineStart = lineStart || at(r) == '\n';
    if (lineStart && lineIndent(q) > blockIndent) return false;
    advanceTo(q, false);
    unavailable(*this, "function try block parser");
}
cvar::cfunc KXParser_::tryStmt(uint64_t, bool) {
    unavailable(*this, "try statement parser");
}

// Gpu nested blocks: the one statement of a gpu statement head or one-line body.
template <>
cvar::cfunc KXParser_::scope<KXParser_::GpuBlock, false>(uint64_t, uint64_t, const cstr&, cvar, cvar,
                                                         FlagSet) {
    unavailable(*this, "gpu nested block parser");
}
template <> cvar::cfunc KXParser_::scope<KXParser_::GpuBlock>() {
    unavailable(*this, "gpu nested block parser");
}

void KXParser_::specialMemberPending() const {
    unavailable(*this, "constructor and destructor parser");
}

template <KXParser_::Mode M> void KXParser_::recordItem(ScopeState&, const cstr&) {
    unavailable(*this, "record parser");
}
template void KXParser_::recordItem<KXParser_::NamespaceScope>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::HostFunction>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::GpuFunction>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::HostBlock>(ScopeState&, const cstr&);

// Looks for the shape of a record definition without consuming anything: `const` and `volatile`,
// a class key (`enum class`, `enum struct`), attribute sequences and `alignas(...)`, an optional
// name, then `{`, a base clause or `final`. A definition fails; anything else is the caller's type.
template <KXParser_::Mode M> bool KXParser_::recordTypeDefinition(cvar::cfunc&, FlagSet&, uint64_t) {
    uint64_t q = pos_;
    const auto blanks = [&] {
        while (isBlank(at(q)))
            ++q;
    };
    // The end of the group opened at q, or 0 when the line or the text ends first.
    const auto groupEnd = [&](unsigned char open, unsigned char close) -> uint64_t {
        uint64_t depth = 0;
        for (uint64_t r = q; r < size_ && at(r) != '\n'; ++r) {
            if (at(r) == open) ++depth;
            if (at(r) == close && --depth == 0) return r + 1;
        }
        return 0;
    };
    blanks();
    while (wordAt_(q, "const") || wordAt_(q, "volatile")) {
        q = identifierEnd(q);
        blanks();
    }
    if (!wordAt_(q, "struct") && !wordAt_(q, "class") && !wordAt_(q, "union") && !wordAt_(q, "enum"))
        return false;
    const bool enumeration = wordAt_(q, "enum");
    q = identifierEnd(q);
    blanks();
    if (enumeration && (wordAt_(q, "class") || wordAt_(q, "struct"))) {
        q = identifierEnd(q);
        blanks();
    }
    for (;;) {
        if (at(q) == '[' && at(q + 1) == '[') {
            q = groupEnd('[', ']');
        } else if (wordAt_(q, "alignas")) {
            q = identifierEnd(q);
            blanks();
            q = at(q) == '(' ? groupEnd('(', ')') : 0;
        } else {
            break;
        }
        if (q == 0) return false;
        blanks();
    }
    while (!wordAt_(q, "final")) {
        if (nameStartAt(q)) {
            q = identifierEnd(q);
        } else if (at(q) == ':' && at(q + 1) == ':') {
            q += 2;
        } else if (at(q) == '<') {
            q = groupEnd('<', '>');
            if (q == 0) return false;
        } else {
            break;
        }
        blanks();
    }
    if (at(q) == '{' || (at(q) == ':' && at(q + 1) != ':') || wordAt_(q, "final"))
        unavailable(*this, "record parser");
    return false;
}
template <KXParser_::Mode M> cvar KXParser_::recordDeclarators(cvar::cfunc, uint64_t, FlagSet) {
    unavailable(*this, "record parser");
}
cvar KXParser_::recordQualifiedType(cvar, FlagSet&) {
    unavailable(*this, "record parser");
}
cvar KXParser_::recordGroup(cvar::cfunc, cvar::vector_t) {
    unavailable(*this, "record parser");
}
#define VX_RECORD_TYPE_MODE(M)                                                                               \
    template bool KXParser_::recordTypeDefinition<KXParser_::M>(cvar::cfunc&, FlagSet&, uint64_t);           \
    template cvar KXParser_::recordDeclarators<KXParser_::M>(cvar::cfunc, uint64_t, FlagSet);
VX_KX_EVERY_MODE(VX_RECORD_TYPE_MODE)
#undef VX_RECORD_TYPE_MODE

} // namespace vx
