// The record bodies' steps of the declaration path: constructors and destructors named after the
// record, and what follows a member's declared name: data members and bit-fields, qualified and
// templated members, the initializer forms of an indented body, and member functions, conversion
// functions, compile-time functions and friend functions.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationModes.h"

namespace vx {

namespace {

// Compares against a bare symbol, so a flag held as a function node with arguments does not match
// even when its head is the same word.
bool hasFlag(const KXParser_::FlagSet& flags, const char* word) {
    return flags.count(cvar(cvar::csym(word))) != 0;
}

bool isQualifier(unsigned char c, unsigned char d) {
    return c == ':' && d == ':';
}

// The qualifier of a conversion function as written: names joined by "::", template arguments as "<...>".
cstr qualifierText(const cvar& qualifier) {
    // Builds the text recursively, for use in an error message: `Scope(A, Templated(B, ...))`
    // gives "A::B<...>". A node of another kind adds an empty string.
    const cvar& q = qualifier.deref();
    if (q.isSymbol()) return q.sym_->name;
    if (q.isFunc("Scope", 2)) return qualifierText(q.f_->args[0]) + "::" + qualifierText(q.f_->args[1]);
    if (q.isFunc("Templated", 2)) return qualifierText(q.f_->args[0]) + "<...>";
    return cstr();
}

} // namespace

// Returns true when the item is neither constructor nor destructor, with the position unmoved so
// that the caller can read it as an ordinary member; false means the item was read and pushed. In
// a record `A`, `A (` is a constructor, while `A x;` finds `x` where the `(` would be and returns
// true. A destructor has no such way back: a name that differs from the record's is an error.
template <KXParser_::Mode M>
bool KXParser_::specialMemberItem(ScopeState& s, DeclarationItem& d, bool destructor) {
    // A constructor or destructor: the record's name before `(`.
    const uint64_t end = identifierEnd(pos_);
    const cstr word = text(pos_, end);
    const uint64_t paren = pastSpace(end);
    const bool special = !word.empty() && word == s.name && paren < size_ && at(paren) == '(';
    if (destructor) {
        // Checked before the name, since the item is already known to be a destructor. The
        // constructor's check waits until `special` is certain, because an ordinary member that
        // starts with the same word obeys other specifier rules.
        checkModifiers<Destructor>(s.templateHeads, s.requiresClause, s.flags);
        if (!special) error("invalid destructor name: " + word);
    }
    if (!special) return true;
    tokenTo(wordToken, end);
    advanceTo(paren, false);
    expect('(');
    bool defaulted = false;
    cvar::cfunc node("");
    if (destructor) {
        markDeclaredFunction();
        node = dtorDecl<M>(s.name, s.flags);
    } else {
        checkModifiers<Constructor>(s.templateHeads, s.requiresClause, s.flags);
        markDeclaredFunction();
        // `defaulted` is handed to the constructor reader and then to the body step; for a
        // destructor it stays false.
        node = ctorDecl<M>(s.name, s.templateHeads, s.requiresClause, s.flags, defaulted);
    }
    node = specialMemberBody<M>(std::move(node), !destructor, defaulted, d.column, s);
    pushDeclaration(s, cvar(std::move(node)), d.line);
    return false;
}

// The order of the tests decides the reading. Function types and qualified or templated names
// leave first, then whatever `variableEnds` accepts. Of the rest, only a `(` or `<` after the name
// leads to a member function; another character starts an initializer written without `=`.
template <KXParser_::Mode M> void KXParser_::memberTail(ScopeState& s, DeclarationItem& d) {
    nameAttributes(s.flags);
    if (d.declared.isFunc("FunctionType", 3)) return functionItem<M>(s, d);
    if (!d.templateArgs.isNone() || !d.qualifier.isNull()) return qualifiedItem<M>(s, d);
    const unsigned char next = peek();
    if (variableEnds<M>(d, next)) return variableItem<M>(s, d);
    if (next != '(' && next != '<') return indentedInitializer<M>(s, d);
    memberFunction<M>(s, d);
}

// Reads template arguments and the opening `(`, checks the specifiers, lets the mode's row choose
// between the friend-aware reader and the own-member reader, then reads the body. Constructors,
// destructors and deduction guides leave before the general body step.
template <KXParser_::Mode M> void KXParser_::memberFunction(ScopeState& s, DeclarationItem& d) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    // A member function named by the declarator.
    cvar::vector_t arguments;
    // Taken before the steps below can replace the heads in `s`. The copies keep what was written,
    // which the friend tests and the further declarators after a comma need.
    const cvar headCopy = s.templateHeads, requiresCopy = s.requiresClause;
    if (peek() == '<') {
        arguments = templateArguments();
        // Position, line and token count form one restore point. If the compile-time reading
        // fails, all three must go back together; otherwise the same text would be highlighted
        // twice or lines counted twice.
        const uint64_t after = pos_, afterLine = line_;
        const size_t afterTokens = tokens_.size();
        skip();
        if (compileTimeFunction<M>(s, d, arguments)) {
            skipBlanks_();
            return term<M>(0);
        }
        seek(after);
        line_ = afterLine;
        tokens_.resize(afterTokens);
        skipBlanks_();
        // `friend void f<int>(int);` has arguments but no head, so it gets an empty head list,
        // which is not null and so counts as a head. With `::` next, as in `A<int>::f`, the
        // arguments belong to the class and the head stays null.
        if ((d.befriended || explicitInstantiation) && s.templateHeads.isNull() &&
            !isQualifier(peek(), at(pos_ + 1)))
            s.templateHeads = cvar(cvar::vector_t());
        // Accepted, not required: in `A<int>::f(` the list opens only after the rest of the name,
        // and `listOpen` tells `friendMemberFunction` which case it has.
        d.listOpen = accept('(');
    } else {
        expect('(');
    }
    const bool gpu = D.gpuExpressions || gpuDeclaration(s.flags, true);
    checkModifiers<D.functionContext>(s.templateHeads, s.requiresClause, s.flags);

    cvar::cfunc node("");
    if constexpr (D.memberFunctions == detail::MemberFunctions::Host)
        node = friendMemberFunction<M>(s, d, arguments, gpu, headCopy.isNull());
    else
        node = ownMemberFunction<M>(s, d, arguments);
    // Set by `friendMemberFunction` when the name turns out to be another class's constructor or
    // destructor, as in `friend A::A(int);`.
    if (d.special) {
        node = specialMemberBody<M>(std::move(node), d.constructor, false, d.column, s);
        return pushDeclaration(s, cvar(std::move(node)), d.line);
    }
    // A deduction guide has no body, so only its terminator is read.
    if (node.name == "DeductionGuide") {
        term<M>(s.indent);
        return pushDeclaration(s, cvar(std::move(node)), d.line);
    }
    node = functionBody<M>(std::move(node), s.indent, s.baseColumn, gpu);
    if (d.befriended && headCopy.isNull()) {
        // A friend is no template of its own: the head of an explicit specialisation is dropped.
        const bool method = node.name == "MethodDef" || node.name == "MethodDefDecl";
        // The head sits at index 4 in the two method nodes and at 3 in the others. It is cleared
        // only if at least one more argument follows it: a `MethodDef` needs six arguments. The
        // node is edited in place, so its hash must be renewed.
        const size_t position = method ? 4 : 3;
        if (node.args.size() > position + 1) {
            node.args[position] = cvar();
            node.rehash();
        }
    }
    cvar value(std::move(node));
    skipBlanks_();
    if (peek() == ',')
        value = declarationGroup<M>(std::move(value), d.base, headCopy, requiresCopy, d.flagCopy, s.indent);
    pushDeclaration(s, std::move(value), d.line);
}

// Refuses qualified names, then picks the function mode: the body of a gpu record forces gpu,
// otherwise the `gpu` flag decides.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::ownMemberFunction(ScopeState& s, DeclarationItem& d, cvar::vector_t& arguments) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    // Every member function is the record's own: a qualified name, a conversion's included, names
    // another class's member.
    if (d.name.find("::") != cstr::npos) error("invalid name: " + d.name);
    if (!d.conversionQualifier.isNull())
        error("invalid name: " + qualifierText(d.conversionQualifier) + "::operator");
    markDeclaredFunction();
    cvar owner;
    // The flag is added even if the source does not write it; as `flags` is a set, a written `gpu`
    // is not doubled.
    if constexpr (D.memberFunctions == detail::MemberFunctions::Gpu) {
        s.flags.insert(cvar(cvar::csym("gpu")));
        return funcDecl<M, true>(d.declared, d.name, s.templateHeads, s.requiresClause, s.flags, arguments,
                                 owner);
    }
    if (hasFlag(s.flags, "gpu"))
        return funcDecl<GpuFunction, true>(d.declared, d.name, s.templateHeads, s.requiresClause, s.flags,
                                           arguments, owner);
    return funcDecl<HostFunction, true>(d.declared, d.name, s.templateHeads, s.requiresClause, s.flags,
                                        arguments, owner);
}

// Cases run from the plainest to the most specific name: no friend, conversion function,
// template-qualified name, unqualified name, then constructor, destructor or method of the class
// named before the last `::`.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::friendMemberFunction(ScopeState& s, DeclarationItem& d, cvar::vector_t& arguments,
                                            bool gpu, bool headless) {
    markDeclaredFunction();
    cvar& type = d.declared;
    cstr& name = d.name;
    if (!d.befriended) {
        if (name.find("::") != cstr::npos) error("invalid name: " + name);
        return funcDecl<M, true>(type, name, s.templateHeads, s.requiresClause, s.flags, arguments,
                                 d.conversionQualifier);
    }
    if (!d.conversionQualifier.isNull())
        return funcDecl<M, true>(type, name, s.templateHeads, s.requiresClause, s.flags, arguments,
                                 d.conversionQualifier);
    if (!d.listOpen && isQualifier(peek(), at(pos_ + 1)) && headless) {
        // `friend T A<int>::f(`: the rest of the name through another class.
        s.templateHeads = cvar();
        cvar first = arguments.empty()
                         ? cvar(cvar::csym(name))
                         : cvar(cvar::cfunc("Templated", cvar::csym(name), cvar(std::move(arguments))));
        // The arguments were moved into `first`; the vector is set back to empty so that it can
        // serve for the last part of the name.
        arguments = cvar::vector_t();
        cvar scope = scopeParts(name, std::move(first), arguments, false);
        expect('(');
        return gpu ? funcDecl<GpuFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                 arguments, scope)
                   : funcDecl<HostFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                  arguments, scope);
    }
    // Splits at the last separator: for `A::B::f` that is index 4, leaving `f` as the member.
    const size_t last = name.rfind("::");
    if (last == cstr::npos)
        return funcDecl<M, true>(type, name, s.templateHeads, s.requiresClause, s.flags, arguments, cvar());
    MemberName parts = memberName(name, last);
    if (parts.member == parts.owner) {
        // These marks send `memberFunction` to the special member body instead of the general one;
        // a destructor sets only `special`.
        d.special = d.constructor = true;
        return ctorDecl<M>(parts.scope, parts.owner, s.templateHeads, s.requiresClause, s.flags);
    }
    if (parts.member == "~" + parts.owner) {
        d.special = true;
        cvar::cfunc node = dtorDecl<M>(parts.scope, parts.owner, s.flags);
        destructorTemplate(node, s);
        return node;
    }
    return funcDecl<M, true>(type, parts.member, s.templateHeads, s.requiresClause, s.flags, arguments,
                             parts.scope);
}

// The template definitions live in a source file, so both entry points are instantiated for each
// record mode; the helpers they call follow implicitly.
#define VX_RECORD_MEMBER_MODE(M)                                                                             \
    template bool KXParser_::specialMemberItem<KXParser_::M>(ScopeState&, DeclarationItem&, bool);           \
    template void KXParser_::memberTail<KXParser_::M>(ScopeState&, DeclarationItem&);
VX_RECORD_MEMBER_MODE(HostStruct)
VX_RECORD_MEMBER_MODE(GpuStruct)
VX_RECORD_MEMBER_MODE(HybridStruct)
VX_RECORD_MEMBER_MODE(HostClass)
VX_RECORD_MEMBER_MODE(GpuClass)
VX_RECORD_MEMBER_MODE(HybridClass)
#undef VX_RECORD_MEMBER_MODE

} // namespace vx
