// Using-declarations (`using a::x, typename B::t;`) and alias declarations (`using V = T;`), with
// alias templates and aliases that define a record in place.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationValues.h"

namespace vx {

namespace {

using detail::symbolValue;

} // namespace

// Reads the comma-separated names after `using` up to the terminator. One name returns its Using
// node directly; `using a::x, typename B::t;` returns a DeclGroup of two, the second carrying a
// typename flag.
template <KXParser_::Mode M> cvar::cfunc KXParser_::usingDeclarations(uint64_t terminator) {
    cvar::vector_t declarators;
    for (;;) {
        // Taken anew for each item, so names spread over several lines are stamped with their own
        // line.
        const uint64_t itemLine = line_;
        const bool typenameWord = wordAt_(pos_, "typename");
        if (typenameWord) tokenTo(keywordToken, pos_ + 8);
        skipBlanks_();
        cvar target = expr<false>(false, false, false, false, false, false, false);
        cvar node(typenameWord
                      ? cvar::cfunc("Using", std::move(target), cvar(FlagSet{symbolValue("typename")}))
                      : cvar::cfunc("Using", std::move(target)));
        stampItem(node, itemLine);
        declarators.push_back(std::move(node));
        skipBlanks_();
        if (peek() != ',') break;
        ++pos_;
        skipBlanks_();
    }
    term<M>(terminator);
    if (declarators.size() == 1) return std::move(declarators[0].asFunction());
    return cvar::cfunc("DeclGroup", cvar(std::move(declarators)));
}

// Reads qualifiers written after the closing brace of a record. They collect in a set, so order
// and repetition make no difference.
void KXParser_::recordTypeQualifiers(FlagSet& qualifiers) {
    while (!atEnd()) {
        const char* word = wordAt_(pos_, "const")      ? "const"
                           : wordAt_(pos_, "volatile") ? "volatile"
                                                       : nullptr;
        if (!word) break;
        tokenTo(keywordToken, identifierEnd(pos_));
        qualifiers.insert(symbolValue(word));
        skipBlanks_();
    }
}

// `templateHeads` and `flags` are consumed: when an alias has been read, both are left empty for
// the caller. A plain using-declaration accepts neither.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::usingDef(uint64_t terminator, cvar& templateHeads, FlagSet& flags) {
    skipBlanks_();
    const uint64_t line = line_;

    // An identifier followed by `=`, `[[` or a GNU attribute group on the same line makes an alias.
    uint64_t q = identifierEnd(pos_);
    // Only `q` moves here, so both forms still start reading at the name. In `using a::x;` the
    // scan stops at the colon and the alias test fails.
    while (isBlank(at(q)))
        ++q;
    const bool alias =
        q < size_ && (at(q) == '=' || (at(q) == '[' && at(q + 1) == '[') || gnuAttributeEnd(q) != 0);

    if (!alias) {
        if (!templateHeads.isNull()) error("template parameters not allowed here");
        if (!flags.empty()) error("flags not allowed on a using declaration");
        return usingDeclarations<M>(terminator);
    }

    token(typeWordToken, 0);
    cstr aliasName = name<true>(false);
    skipBlanks_();
    if (peek() == '[' && at(pos_ + 1) == '[') {
        attributeFlags(flags, attributeSeq());
        skipBlanks_();
    }
    // GNU groups stand there too: `using T __attribute__((deprecated)) = U;`.
    if (cvar::vector_t gnu; gnuAttributes(gnu)) {
        attributeFlags(flags, std::move(gnu));
        skipBlanks_();
    }
    expect('=');
    skipBlanks_();

    cvar::cfunc definition{cstr()};
    FlagSet qualifiers;
    // A record defined in place has to be tried before typeId, and its definition is kept aside
    // for the group built at the end.
    const bool record = recordTypeDefinition<M>(definition, qualifiers, terminator);
    cvar type;
    if (record) {
        if (!templateHeads.isNull()) error("a type cannot be defined in an alias template");
        skipBlanks_();
        recordTypeQualifiers(qualifiers);
        // The alias refers to the record through an empty RecordType node plus the qualifiers; the
        // body itself is not repeated in the type.
        type = recordQualifiedType(cvar(cvar::cfunc("RecordType")), qualifiers);
    } else {
        type = typeId<false>(true, true, false);
    }
    cstr declared;
    // The declarator reads what follows the base type. It must not yield a name, so `using V = int
    // x;` is an error.
    type = declarator(std::move(type), declared, true, true, nullptr, nullptr, nullptr);
    if (!declared.empty()) error("a type alias cannot declare another name");
    // Only the alias naming itself is caught; a type that merely contains the name passes.
    if (type == cvar(aliasName)) error("circular definition");
    skipBlanks_();
    term<M>(terminator);

    cvar nameSymbol(cvar::csym(std::move(aliasName)));
    stampItem(nameSymbol, line);
    cvar flagValue(std::move(flags));
    // Clearing gives the caller a definitely empty set, whatever the move left behind.
    flags.clear();
    // Without template heads the node is (name, type, flags). With them the heads come third and
    // the flags fourth, so a reader has to go by the argument count.
    if (templateHeads.isNull()) {
        cvar::cfunc node("Using", std::move(nameSymbol), std::move(type), std::move(flagValue));
        if (!record) return node;
        cvar::vector_t declarations;
        declarations.push_back(cvar(std::move(node)));
        // The definition and the alias that names it travel together in one group.
        cvar group = recordGroup(std::move(definition), std::move(declarations));
        return std::move(group.asFunction());
    }
    // Heads held by reference are copied, leaving the referenced value intact; heads held directly
    // are moved out.
    cvar head = templateHeads.isReference() ? templateHeads.deref() : std::move(templateHeads);
    templateHeads = cvar();
    return cvar::cfunc("Using", std::move(nameSymbol), std::move(type), std::move(head),
                       std::move(flagValue));
}

// Namespace scope, the record bodies and the statement scopes, host, gpu and hybrid.
#define VX_USING_MODE(M) template cvar::cfunc KXParser_::usingDef<KXParser_::M>(uint64_t, cvar&, FlagSet&);
// The template bodies are visible only in this file, so each mode has to be instantiated here;
// usingDeclarations follows through the call in usingDef.
VX_KX_EVERY_MODE(VX_USING_MODE)
#undef VX_USING_MODE

} // namespace vx
