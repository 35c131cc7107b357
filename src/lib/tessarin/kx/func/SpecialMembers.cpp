// Constructor and destructor declarations: the "Ctor" and "Dtor" nodes of a record body, the
// "CtorDef" and "DtorDef" nodes of a definition through a qualified name, and the recognition of
// such a name.
#include "kx/KXParser_.h"
#include "kx/func/FunctionModes.h"

namespace vx {

namespace {

// The symbol's text after its last "::".
cstr lastPart(const cstr& text) {
    // `A::B` gives `B`, and a text without `::` is returned whole.
    const size_t p = text.rfind("::");
    return p == cstr::npos ? text : cstr(text.substr(p + 2));
}

const cvar& target(const cvar& v) {
    return v.deref();
}

} // namespace

// Returns the class name when the last part of a scope names its constructor or destructor, and an
// empty string otherwise, so callers test for empty.
cstr KXParser_::specialClassName(const cvar& name) {
    const cvar& scope = target(name);
    if (!scope.isFunc("Scope", 2) || !target(scope.f_->args[1]).isSymbol()) return cstr();
    const cvar* qualifier = &target(scope.f_->args[0]);
    // Goes down the right side to the innermost class. For `N::S<int>::~S` the qualifier is a
    // scope of `N` and the templated `S`; the walk reaches `S`, and `~S` matches it.
    while (qualifier->isFunc("Scope", 2))
        qualifier = &target(qualifier->f_->args[1]);
    if (qualifier->isFunc("Templated", 2)) qualifier = &target(qualifier->f_->args[0]);
    if (!qualifier->isSymbol()) return cstr();
    // A qualifier symbol may itself contain `::`, so its last part is what gets compared.
    const cstr owner = lastPart(qualifier->sym_->name);
    const cstr& member = target(scope.f_->args[1]).sym_->name;
    return member == owner || member == "~" + owner ? owner : cstr();
}

// Splits a member symbol that still contains `::`. For `A<int>::B::B` the member text is `B::B`;
// it is cut into the scope `A<int>::B` and the member `B`. The split form is returned if it names
// a special member, otherwise the name comes back unchanged.
cvar KXParser_::nestedSpecialMember(cvar name) {
    const cvar& scope = target(name);
    if (!scope.isFunc("Scope", 2) || !target(scope.f_->args[1]).isSymbol()) return name;
    const cstr& member = target(scope.f_->args[1]).sym_->name;
    const size_t p = member.rfind("::");
    if (p == cstr::npos) return name;
    cvar inner(cvar::cfunc("Scope", scope.f_->args[0], cvar(cvar::csym(member.substr(0, p)))));
    cvar split(cvar::cfunc("Scope", std::move(inner), cvar(cvar::csym(member.substr(p + 2)))));
    return specialClassName(split).empty() ? name : split;
}

// `noexcept` or `noexcept(e)` into the flags; blanks only, or white space and comments, between.
void KXParser_::noexceptSpecifier(FlagSet& flags, bool whiteSpace) {
    const auto pass = [&] {
        if (whiteSpace)
            skip();
        else
            skipBlanks_();
    };
    pass();
    // With a condition the flag is a `noexcept` node holding the expression; without one it is a
    // plain symbol.
    if (peek() == '(') {
        step();
        pass();
        cvar condition = expr<false>(false, false, false, false, false, false, false);
        flags.insert(cvar(cvar::cfunc("noexcept", std::move(condition))));
        pass();
        expect(')');
    } else {
        flags.insert(cvar(cvar::csym("noexcept")));
    }
}

// Reads parameters, `noexcept`, a requires clause and `= default` or `= delete`, in that order.
// Flags, heads and constraint move into the node and are reset for the caller; without heads, the
// constraint stays where it was.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::ctorDecl(const cstr& name, cvar& templateHeads, cvar& requiresClause, FlagSet& flags,
                                bool& defaulted) {
    const uint64_t startLine = line_;
    cvar::vector_t parameters = funcParams<M>();
    // What follows the last construct read stays for the initializer list and the body.
    uint64_t endPos = pos_, endLine = line_;
    const auto markEnd = [&] {
        endPos = pos_;
        endLine = line_;
    };
    skip();
    if (noexceptKeyword()) {
        // The `(` may stand on a later line, so it is looked for past white space. If there is
        // none, the end stays right after the keyword and the line end remains unread.
        const uint64_t keywordEnd = pos_, keywordLine = line_;
        skip();
        if (peek() == '(') {
            seek(keywordEnd);
            line_ = keywordLine;
            noexceptSpecifier(flags, true);
            markEnd();
        } else {
            flags.insert(cvar(cvar::csym("noexcept")));
            endPos = keywordEnd;
            endLine = keywordLine;
        }
    }
    skip();
    if (functionKeyword("requires")) {
        flags.insert(cvar(cvar::cfunc("RequiresClause", constraintExpr())));
        markEnd();
        skip();
    }
    if (peek() == '=') {
        step();
        skip();
        if (functionKeyword("default"))
            flags.insert(cvar(cvar::csym("default")));
        else if (functionKeyword("delete"))
            flags.insert(cvar(cvar::csym("delete")));
        else
            error("invalid modifier");
        // Set for `delete` as well as `default`; specialMemberBody then takes a line end for the
        // end of the declaration.
        defaulted = true;
        markEnd();
    }
    // Goes back over the white space skipped in the search for further specifiers.
    // specialMemberBody needs that line end to tell an indented body from a declaration.
    seek(endPos);
    line_ = endLine;

    cvar signature(cvar::cfunc(name, std::move(parameters)));
    // Parameters can span several lines, so the signature gets the line on which they began.
    stampItem(signature, startLine);
    cvar::cfunc node("Ctor", std::move(signature), cvar(std::move(flags)));
    flags = FlagSet();
    if (!templateHeads.deref().isNull()) {
        node.push(std::move(templateHeads));
        node.push(std::move(requiresClause));
        templateHeads = cvar();
        requiresClause = cvar();
    }
    node.rehash();
    return node;
}

// The form with a scope builds the plain node first, then renames it and puts the scope in front.
// All argument positions shift by one, and the hash has to be computed again.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::ctorDecl(cvar& scope, const cstr& name, cvar& templateHeads, cvar& requiresClause,
                                FlagSet& flags) {
    bool defaulted = false;
    cvar::cfunc node = ctorDecl<M>(name, templateHeads, requiresClause, flags, defaulted);
    node.name = "CtorDef";
    node.args.insert(node.args.begin(), std::move(scope));
    scope = cvar();
    node.rehash();
    return node;
}

// Expects a "DtorDef" node, where scope, signature and flags put the set at index 2. The
// constraint goes into that set, whereas ctorDecl gives it an argument of its own.
void KXParser_::destructorTemplate(cvar::cfunc& node, ScopeState& s) {
    if (s.templateHeads.isNull()) return;
    if (!s.requiresClause.isNull()) {
        cvar& flags = node.args[2].deref();
        flags.asSet();
        flags.set_->insert(cvar(cvar::cfunc("TemplateRequires", std::move(s.requiresClause))));
    }
    node.push(std::move(s.templateHeads));
    node.rehash();
    s.templateHeads = cvar();
    s.requiresClause = cvar();
}

// Entered after the `(`. A gpu record takes at most one of `device` and `thread`, chosen at
// compile time from the mode table, and a host one takes `noexcept`.
template <KXParser_::Mode M> cvar::cfunc KXParser_::dtorDecl(const cstr& name, FlagSet& flags) {
    static_assert(M >= HostStruct && M <= HybridClass, "the destructors of the record bodies");
    const uint64_t close = pastSpace(pos_);
    // Moves ahead only if the next visible character is `)`; otherwise the position stays put and
    // the expect below reports the error there.
    if (close < size_ && at(close) == ')') advanceTo(close, false);
    skipBlanks_();
    const uint64_t closeLine = line_;
    expect(')');
    skipBlanks_();
    // A gpu destructor takes one address space where a host one takes `noexcept`.
    if constexpr (detail::functionModes::rows[M].gpu) {
        for (const char* space : {"device", "thread"})
            if (functionKeyword(space)) {
                flags.insert(cvar(cvar::csym(space)));
                break;
            }
    } else if (noexceptKeyword()) {
        noexceptSpecifier(flags, false);
    }
    functionTail(flags, "invalid modifier");
    cvar signature = cvar(cvar::cfunc(name));
    stampItem(signature, closeLine);
    cvar::cfunc node("Dtor", std::move(signature), cvar(std::move(flags)));
    flags = FlagSet();
    node.rehash();
    return node;
}

// The form for a qualified name allows white space and comments between its parts. Its argument
// order of scope, signature and flags is what destructorTemplate counts on.
template <KXParser_::Mode M> cvar::cfunc KXParser_::dtorDecl(cvar& scope, const cstr& name, FlagSet& flags) {
    static_assert(M == NamespaceScope || M == HostStruct || M == HostClass,
                  "destructors are defined through a qualified name at namespace scope and by friends");
    skip();
    expect(')');
    skip();
    if (noexceptKeyword()) noexceptSpecifier(flags, true);
    functionTail(flags, "invalid modifier");
    cvar::cfunc node("DtorDef", std::move(scope), cvar(cvar::cfunc(name, cvar::vector_t())),
                     cvar(std::move(flags)));
    scope = cvar();
    flags = FlagSet();
    node.rehash();
    return node;
}

// A constructor's member initializer list, or an empty vector for none, into the node; the list may
// stand on a later line, after comments, and without one nothing is consumed.
bool KXParser_::memberInitializers_(cvar::cfunc& node, uint64_t column) {
    const uint64_t before = pos_, beforeLine = line_;
    const size_t beforeTokens = tokens_.size();
    skip();
    // A single `:` opens the list, while `::` would start a qualified name.
    if (peek() == ':' && at(pos_ + 1) != ':') {
        token(operatorToken, 1);
        node.push(cvar(ctorInit(column)));
        return true;
    }
    seek(before);
    line_ = beforeLine;
    // The skip may have recorded tokens for comments, and these would appear twice when the text
    // is read again.
    tokens_.resize(beforeTokens);
    // The empty vector keeps the body at the same argument position with and without a list.
    // specialMemberBody removes it again if the text turns out to be a declaration.
    node.push(cvar(cvar::vector_t()));
    return false;
}

// Decides by what follows the signature. A `;`, or a line end after `= default`, gives a
// declaration; then come a function try block, a braced body on this or a later line, an indented
// body, and last a single statement on the same line.
template <KXParser_::Mode M>
cvar::cfunc KXParser_::specialMemberBody(cvar::cfunc node, bool constructor, bool defaulted, uint64_t column,
                                         ScopeState& s) {
    constexpr Mode B = detail::functionModes::rows[M].specialMemberBodies;
    const auto finish = [&] {
        node.rehash();
        return std::move(node);
    };
    skipBlanks_();
    const auto declaration = [&] {
        // Appends to the name, so "Ctor" becomes "CtorDecl" and "DtorDef" becomes "DtorDefDecl".
        node.name += "Decl";
        return finish();
    };
    if (accept(';')) return declaration();
    if (defaulted && !atEnd() && peek() == '\n') {
        step();
        ++line_;
        return declaration();
    }
    // Tested before the initializers, because in `try : a(1) {` the keyword stands ahead of the
    // colon.
    const bool functionTry = beginFunctionTry(s.indent);
    // The short circuit keeps destructors from getting an initializer argument.
    const bool initializers = constructor && memberInitializers_(node, column);
    skipBlanks_();
    // An indented body below the line; a base column of 0 takes its indentation for the rest of
    // the enclosing scope.
    const auto indentedBody = [&] {
        uint64_t spaces = 0;
        while (at(pos_ + spaces) == ' ' && pos_ + spaces < size_)
            ++spaces;
        if (s.baseColumn == 0) s.baseColumn = spaces;
        node.push(cvar(scope<B, false>(s.baseColumn, spaces, cstr(), cvar(), cvar(), FlagSet())));
        return finish();
    };
    if (functionTry) {
        node.push(cvar(tryStmt<B>(s.baseColumn, true)));
        return finish();
    }
    if (!atEnd() && peek() == '{') {
        node.push(cvar(scope<B>()));
        return finish();
    }
    if (!atEnd() && peek() == '\n') {
        // The brace is looked for before the line end is consumed, since bracedBlock starts from
        // the end of the signature line.
        const uint64_t brace = pastSpace(pos_);
        if (brace < size_ && at(brace) == '{') {
            node.push(cvar(bracedBlock<B>(s.baseColumn)));
            return finish();
        }
        step();
        ++line_;
        // Without an initializer list, a next line no deeper than the enclosing body, or a blank one,
        // ends a declaration.
        uint64_t spaces = 0;
        while (pos_ + spaces < size_ && at(pos_ + spaces) == ' ')
            ++spaces;
        // With an enclosing indentation of 0, a next line with 4 spaces is a body and one with 0
        // spaces ends a declaration. After an initializer list a body must follow, so the depth is
        // not tested.
        if (!initializers && (pos_ + spaces >= size_ || at(pos_ + spaces) == '\n' || spaces <= s.indent)) {
            // Drops the empty vector that memberInitializers_ added, so this node has the same
            // arguments as a declaration ended by `;`.
            if (constructor) node.args.pop_back();
            return declaration();
        }
        return indentedBody();
    }
    // A `;` directly before the line end may close an initializer list, with the indented body on
    // the next line. Both characters are passed and the line is counted.
    if (initializers && peek() == ';' && at(pos_ + 1) == '\n') {
        advance(2);
        ++line_;
        return indentedBody();
    }
    // A lone statement is wrapped in a "Block", so readers find a block here too, and its
    // semicolon is optional.
    node.push(cvar(cvar::cfunc("Block", stmt<M>())));
    skip();
    accept(';');
    return finish();
}

// Reads a constructor or destructor definition from its parameters to its body and pushes it
// straight into the block of the state.
void KXParser_::namespaceSpecialMember(ScopeState& s, cvar scope, const cstr& owner, bool constructor,
                                       uint64_t line) {
    // Changes the kind in the low eight bits of the latest token to that of a declared function.
    // This has to happen before the parameter list adds tokens of its own.
    if (!tokens_.empty())
        tokens_.back().word = (tokens_.back().word & ~uint32_t(0xFF)) | declaredFunctionToken;
    cvar::cfunc node =
        constructor ? ctorDecl<NamespaceScope>(scope, owner, s.templateHeads, s.requiresClause, s.flags)
                    : dtorDecl<NamespaceScope>(scope, owner, s.flags);
    // ctorDecl takes the template heads itself, but dtorDecl has no parameter for them, so they
    // are added here before the body is appended.
    if (!constructor) destructorTemplate(node, s);
    // The indentation of the current line is the column at which further lines continue an
    // initializer list.
    node = specialMemberBody<NamespaceScope>(std::move(node), constructor, false, lineIndent(pos_), s);
    cvar value(std::move(node));
    stampItem(value, line);
    s.block.push(std::move(value));
}

// The definitions stay in this source file, so each mode used elsewhere must be instantiated here.
#define VX_SPECIAL_MEMBER_MODE(M)                                                                            \
    template cvar::cfunc KXParser_::ctorDecl<KXParser_::M>(const cstr&, cvar&, cvar&, FlagSet&, bool&);      \
    template cvar::cfunc KXParser_::ctorDecl<KXParser_::M>(cvar&, const cstr&, cvar&, cvar&, FlagSet&);      \
    template cvar::cfunc KXParser_::dtorDecl<KXParser_::M>(cvar&, const cstr&, FlagSet&);                    \
    template cvar::cfunc KXParser_::specialMemberBody<KXParser_::M>(cvar::cfunc, bool, bool, uint64_t,       \
                                                                    ScopeState&);
// These three modes are the ones that the static_assert of the qualified dtorDecl admits. The
// unqualified form rejects namespace scope, so it is instantiated separately for the record modes
// below.
VX_SPECIAL_MEMBER_MODE(NamespaceScope)
VX_SPECIAL_MEMBER_MODE(HostStruct)
VX_SPECIAL_MEMBER_MODE(HostClass)
#undef VX_SPECIAL_MEMBER_MODE
// The members named after the record, in every record body.
#define VX_RECORD_SPECIAL_MEMBER_MODE(M)                                                                     \
    template cvar::cfunc KXParser_::dtorDecl<KXParser_::M>(const cstr&, FlagSet&);
#define VX_GPU_HYBRID_SPECIAL_MEMBER_MODE(M)                                                                 \
    VX_RECORD_SPECIAL_MEMBER_MODE(M)                                                                         \
    template cvar::cfunc KXParser_::ctorDecl<KXParser_::M>(const cstr&, cvar&, cvar&, FlagSet&, bool&);      \
    template cvar::cfunc KXParser_::specialMemberBody<KXParser_::M>(cvar::cfunc, bool, bool, uint64_t,       \
                                                                    ScopeState&);
VX_RECORD_SPECIAL_MEMBER_MODE(HostStruct)
VX_RECORD_SPECIAL_MEMBER_MODE(HostClass)
VX_GPU_HYBRID_SPECIAL_MEMBER_MODE(GpuStruct)
VX_GPU_HYBRID_SPECIAL_MEMBER_MODE(HybridStruct)
VX_GPU_HYBRID_SPECIAL_MEMBER_MODE(GpuClass)
VX_GPU_HYBRID_SPECIAL_MEMBER_MODE(HybridClass)
#undef VX_GPU_HYBRID_SPECIAL_MEMBER_MODE
#undef VX_RECORD_SPECIAL_MEMBER_MODE

} // namespace vx
