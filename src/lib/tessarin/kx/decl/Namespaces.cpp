// Namespace definitions and aliases, and using-directives.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationModes.h"

namespace vx {

template <KXParser_::Mode M> cvar::cfunc KXParser_::namespaceDef(FlagSet& flags) {
    constexpr bool definitions = M == NamespaceScope;
    // Record bodies refuse aliases; namespace scope and the statement scopes read them.
    constexpr bool aliases = !detail::rows[M].record;
    auto attributesInto = [this](FlagSet& set) {
        if (peek() == '[' && at(pos_ + 1) == '[') {
            attributeFlags(set, attributeSeq());
            skip();
        }
        if (cvar::vector_t gnu; gnuAttributes(gnu)) {
            attributeFlags(set, std::move(gnu));
            skip();
        }
    };
    skip();
    attributesInto(flags);
    const uint64_t line = line_;

    CVector<NamespaceName> names;
    bool firstFlagged = false;
    if (peek() != '{') {
        token(wordToken, 0);
        cstr first = name<false>(false);
        skip();
        attributesInto(flags);
        names.push_back(NamespaceName{std::move(first), flags});
        firstFlagged = !flags.empty();
        skip();
        if (peek() == '=') {
            if (!aliases) error("namespace aliases cannot be class members");
            ++pos_;
            if (firstFlagged) error("a namespace alias cannot be inline");
            skip();
            token(wordToken, 0);
            cstr target = name<true>(false);
            while (isBlank(peek()))
                ++pos_;
            expect(';');
            return cvar::cfunc("NamespaceAlias", cvar::csym(std::move(names[0].name)),
                               cvar::csym(std::move(target)));
        }
        nestedNamespaceNames(names);
        if (names.size() >= 2 && firstFlagged)
            error("inline must follow :: in a nested namespace definition");
    }
    if constexpr (!definitions) {
        error("invalid namespace definition");
    } else {
        expect('{');
        cvar body(scope<NamespaceScope>());
        skip();
        if (std::string_view(text_ + pos_, size_ - pos_).starts_with("end") && !nameByteAt(pos_ + 3)) {
            tokenTo(keywordToken, pos_ + 3);
            const int64_t end = handleEnd(pos_);
            if (end < 0) error("invalid end");
            seek(uint64_t(end));
        } else {
            expect('}');
        }

        return namespaceNode(names, flags, std::move(body), line);
    }
}

void KXParser_::nestedNamespaceNames(CVector<NamespaceName>& names) {
    while (peek() == ':' && at(pos_ + 1) == ':') {
        token(operatorToken, 2);
        skip();
        NamespaceName next;
        if (std::string_view(text_ + pos_, size_ - pos_).starts_with("inline") && !nameByteAt(pos_ + 6)) {
            tokenTo(keywordToken, pos_ + 6);
            next.flags.insert(cvar(cvar::csym("inline")));
            while (isBlank(peek()))
                ++pos_;
        }
        token(wordToken, 0);
        next.name = name<false>(false);
        names.push_back(std::move(next));
        skip();
    }
}

cvar::cfunc KXParser_::namespaceNode(CVector<NamespaceName>& names, FlagSet& flags, cvar body,
                                     uint64_t line) {
    auto stamp = [&](cvar& v) {
        if (lineComments) return;
        v.deref().line_ = uint32_t(line);
        v.deref().fileId_ = fileId;
    };
    cvar::cfunc node("Namespace");
    if (names.empty()) {
        node = flags.empty() ? cvar::cfunc("Namespace", std::move(body))
                             : cvar::cfunc("Namespace", cvar(), cvar(std::move(flags)), std::move(body));
    } else {
        bool anyFlags = false;
        for (const NamespaceName& n : names)
            anyFlags |= !n.flags.empty();
        if (!anyFlags) {
            cstr joined;
            for (const NamespaceName& n : names)
                joined += (joined.empty() ? "" : "::") + n.name;
            node = cvar::cfunc("Namespace", cvar::csym(std::move(joined)), std::move(body));
        } else {
            for (size_t i = names.size(); i-- > 0;) {
                NamespaceName& n = names[i];
                cvar inner = std::move(body);
                if (i + 1 < names.size()) {
                    stamp(inner);
                    inner = cvar(cvar::cfunc("Block", std::move(inner)));
                }
                node = n.flags.empty()
                           ? cvar::cfunc("Namespace", cvar::csym(std::move(n.name)), std::move(inner))
                           : cvar::cfunc("Namespace", cvar::csym(std::move(n.name)), cvar(std::move(n.flags)),
                                         std::move(inner));
                if (i > 0) body = cvar(std::move(node));
            }
        }
    }
    flags.clear();
    stamp(node.args[0]);
    return node;
}

template <KXParser_::Mode M> cvar::cfunc KXParser_::usingNamespaceDef(unsigned long terminator) {
    skip();
    token(wordToken, 0);
    cstr target = name<true>(false);
    while (isBlank(peek()))
        ++pos_;
    term<M>(terminator);
    return cvar::cfunc("UsingNamespace", cvar::csym(std::move(target)));
}

// Namespace scope, the record bodies and the statement scopes, host, gpu and hybrid.
#define VX_NAMESPACE_MODE(M)                                                                                 \
    template cvar::cfunc KXParser_::namespaceDef<KXParser_::M>(FlagSet&);                                    \
    template cvar::cfunc KXParser_::usingNamespaceDef<KXParser_::M>(unsigned long);
VX_KX_EVERY_MODE(VX_NAMESPACE_MODE)
#undef VX_NAMESPACE_MODE

} // namespace vx
