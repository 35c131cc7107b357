// The one declaration path of the scope kinds: an item that starts with a type or a name is read in the
// same steps everywhere (the item without a type, an alias, the specifiers after the type, the declared
// name, a templated name), each step reading the kind's row for what the kinds do differently; what
// follows the name goes on in the family's tail (NamespaceDeclarations.cpp, RecordMemberDeclarations.cpp,
// StatementDeclarations.cpp).
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationModes.h"

namespace vx {

template <KXParser_::Mode M> void KXParser_::declarationPath(ScopeState& state, cvar&& leadingType) {
    declarationItem<M>(state, std::move(leadingType), false);
}

template <KXParser_::Mode M>
void KXParser_::declarationItem(ScopeState& s, cvar&& leadingType, bool destructor) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    DeclarationItem d(line_, D.record ? lineIndent(pos_) : 0, std::move(leadingType));
    if (d.type.isNull() && !untypedItem<M>(s, d, destructor)) return;
    if (d.type.isFunc("Yields", 2)) return aliasItem<M>(s, d);
    typeSuffix<M>(s, d);
    if constexpr (D.groupedVariable) groupedVariable(s, d);
    if (!declaredName<M>(s, d)) return;
    if (!d.attributes.isNone()) attributeFlags(s.flags, std::move(d.attributes.asVector()));
    if constexpr (D.attributesInGroupFlags) d.flagCopy = s.flags;
    skipBlanks_();
    // A conversion function's name in a record body takes no template arguments.
    if (peek() == '<' && !(D.record && d.conversion) && renamedItem<M>(s, d)) return;
    if constexpr (D.family == detail::Family::Namespace)
        namespaceTail(s, d);
    else if constexpr (D.record)
        memberTail<M>(s, d);
    else
        statementTail<M>(s, d);
}

template <KXParser_::Mode M> bool KXParser_::untypedItem(ScopeState& s, DeclarationItem& d, bool destructor) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    using enum detail::UntypedItem;
    if constexpr (D.untypedItem == LocalDeclaration) {
        // The item is a declaration only when the local declarator reads one; otherwise nothing is
        // consumed and the loop reads the expression statement.
        cvar local;
        if (localDeclarator<M>(local, s.templateHeads, s.requiresClause, s.flags, s.indent))
            s.block.push(std::move(local));
        return false;
    } else if constexpr (D.untypedItem == Binding) {
        if (bindingAhead()) {
            if (!s.templateHeads.isNull() || !s.requiresClause.isNull())
                error("a structured binding cannot be a template");
            cvar bindingType = typeId<false>(true, true, false);
            cvar node(bindingDef<false>(std::move(bindingType), s.flags));
            s.flags.clear();
            pushDeclaration(s, std::move(node), d.line);
            term<M>(s.indent);
            return false;
        }
        d.type = typeId<false>(true, true, false);
    } else {
        if (!specialMemberItem<M>(s, d, destructor)) return false;
        if (bindingAhead()) error("a structured binding cannot be a class member");
        d.type = typeId<D.gpuExpressions>(false, true, false);
    }
    return true;
}

template <KXParser_::Mode M> void KXParser_::typeSuffix(ScopeState& s, DeclarationItem& d) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    // Without it, a line end after the type never joins the next line to this item.
    if constexpr (D.lineEndAfterType)
        skip();
    else
        skipBlanks_();
    specifiersAfterType(s.flags);
    placeholderType(d.type, D.gpuExpressions);
    d.base = declarationBase(d.type);
    if constexpr (!D.attributesInGroupFlags) d.flagCopy = s.flags;
    if constexpr (D.record) d.befriended = d.flagCopy.count(cvar(cvar::csym("friend"))) != 0;
}

template <KXParser_::Mode M> bool KXParser_::declaredName(ScopeState& s, DeclarationItem& d) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    using enum detail::QualifiedConstructor;
    if (d.groupedName ||
        (!d.heldVariable && (groupedDeclarator(definiteType(d.type)) || memberPointerEnd(pos_) != 0 ||
                             peek() == '*' || peek() == '&'))) {
        const bool arguments = !s.templateHeads.isNull() || d.befriended || explicitInstantiation;
        d.declared = declarator(std::move(d.type), d.name, false, true, arguments ? &d.templateArgs : nullptr,
                                &d.attributes, &d.qualifier);
        return true;
    }
    if (D.untypedFunctions && peek() == '(' && d.type.isSymbol()) {
        // A function written without a return type; the symbol is its name.
        d.name = cstr(d.type.deref().sym_->name);
        return true;
    }
    if constexpr (D.qualifiedConstructors == Defined) {
        // `S<T>::S(`: a constructor or destructor of a class named with template arguments.
        if (peek() == '(') d.type = nestedSpecialMember(std::move(d.type));
        if (const cstr owner = peek() == '(' ? specialClassName(d.type) : cstr(); !owner.empty()) {
            step();
            checkModifiers<FreeFunction>(s.templateHeads, s.requiresClause, s.flags);
            const cvar& member = d.type.deref().f_->args[1];
            namespaceSpecialMember(s, cvar(d.type.deref().f_->args[0]), owner,
                                   member.deref().sym_->name == owner, d.line);
            return false;
        }
    } else if constexpr (D.qualifiedConstructors == Befriended) {
        if (const cstr owner = d.befriended && peek() == '(' ? specialClassName(d.type) : cstr();
            !owner.empty()) {
            d.name = owner + "::" + cstr(d.type.deref().f_->args[1].deref().sym_->name);
            return true;
        }
    }
    if (const cvar& word = d.type.isFunc("Type", 3) ? d.type[0] : d.type;
        word.isSymbol() &&
        (word.isSym("operator") || cstr(word.deref().sym_->name).ends_with("::operator"))) {
        // A conversion function: the type after `operator`, and the class before it.
        const cstr& text = word.deref().sym_->name;
        conversionType<M>(d, word.isSym("operator") ? cvar()
                                                    : cvar(cvar::csym(text.substr(0, text.size() - 10))));
    } else if (d.type.isFunc("Scope", 2) && d.type[1].isSym("operator")) {
        conversionType<M>(d, cvar(d.type[0]));
    } else if (D.record && peek() == ':' && at(pos_ + 1) != ':') {
        // An unnamed bit-field.
        d.declared = std::move(d.type);
    } else {
        token(wordToken, 0);
        d.name = this->name<true>(false);
        d.declared = std::move(d.type);
    }
    return true;
}

template <KXParser_::Mode M> void KXParser_::conversionType(DeclarationItem& d, cvar qualifier) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    d.conversion = true;
    (D.conversionScope ? d.qualifier : d.conversionQualifier) = std::move(qualifier);
    d.declared = typeId<false>(D.conversionHead, true, false);
    // The qualifiers written before `operator` stay with the conversion type.
    const cvar& written = d.type;
    if (written.isFunc("Type", 3) && d.declared.isFunc("Type", 3) && written[1].isInteger()) {
        if constexpr (D.conversionScope) {
            if ((int64_t(written[1]) & 16) != 0)
                d.declared.asFunction().args[1] = cvar(int64_t(d.declared[1]) | 1);
        } else if (d.declared[1].isInteger()) {
            d.declared.asFunction().args[1] = cvar(int64_t(written[1]) | int64_t(d.declared[1]));
        }
    }
    if (!D.conversionScope || !written.isFunc("Type", 3)) nextIs('(', true);
}

#define VX_DECLARATION_PATH_MODE(M)                                                                          \
    template void KXParser_::declarationPath<KXParser_::M>(ScopeState&, cvar &&);                            \
    template void KXParser_::declarationItem<KXParser_::M>(ScopeState&, cvar&&, bool);
VX_KX_EVERY_MODE(VX_DECLARATION_PATH_MODE)
#undef VX_DECLARATION_PATH_MODE

} // namespace vx
