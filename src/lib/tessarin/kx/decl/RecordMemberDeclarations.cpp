// The member-declaration path of the record bodies: constructors and destructors named after the
// record, aliases, data members and bit-fields, qualified and templated members, member functions,
// conversion functions, compile-time functions, friend functions, and the initializer forms of an
// indented body.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationModes.h"

namespace vx {

namespace {

bool hasFlag(const KXParser_::FlagSet& flags, const char* word) {
    return flags.count(cvar(cvar::csym(word))) != 0;
}

bool isQualifier(unsigned char c, unsigned char d) {
    return c == ':' && d == ':';
}

// The qualifier of a conversion function as written: names joined by "::", template arguments as "<...>".
cstr qualifierText(const cvar& qualifier) {
    const cvar& q = qualifier.deref();
    if (q.isSymbol()) return q.sym_->name;
    if (q.isFunc("Scope", 2)) return qualifierText(q.f_->args[0]) + "::" + qualifierText(q.f_->args[1]);
    if (q.isFunc("Templated", 2)) return qualifierText(q.f_->args[0]) + "<...>";
    return cstr();
}

} // namespace

template <KXParser_::Mode M>
void KXParser_::recordMember(ScopeState& s, cvar&& leadingType, bool destructor) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    static_assert(D.record, "the member path of the record bodies");
    using enum detail::MemberFunctions;
    // Only host records read friends through another class's qualified names.
    constexpr bool friendSteps = D.memberFunctions == Host;
    const uint64_t line = line_;
    // The indentation of the member's line: an initializer list goes on at it.
    const uint64_t column = lineIndent(pos_);
    const auto push = [&](cvar&& node) {
        if (!node.isFunc("DeclGroup", 1)) stampItem(node, line);
        s.block.push(std::move(node));
    };
    const auto clearPrefix = [&] {
        s.flags.clear();
        s.templateHeads = cvar();
        s.requiresClause = cvar();
    };
    const auto nameToken = [&] {
        if (!tokens_.empty())
            tokens_.back().word = (tokens_.back().word & ~uint32_t(0xFF)) | declaredFunctionToken;
    };
    cvar type = std::move(leadingType);

    // A constructor or destructor: the record's name before `(`.
    if (type.isNull()) {
        const uint64_t end = identifierEnd(pos_);
        const cstr word = text(pos_, end);
        const uint64_t paren = pastSpace(end);
        const bool special = !word.empty() && word == s.name && paren < size_ && at(paren) == '(';
        if (destructor) {
            checkModifiers<Destructor>(s.templateHeads, s.requiresClause, s.flags);
            if (!special) error("invalid destructor name: " + word);
        }
        if (special) {
            tokenTo(wordToken, end);
            advanceTo(paren, false);
            expect('(');
            bool defaulted = false;
            cvar::cfunc node("");
            if (destructor) {
                nameToken();
                node = dtorDecl<M>(s.name, s.flags);
            } else {
                checkModifiers<Constructor>(s.templateHeads, s.requiresClause, s.flags);
                nameToken();
                node = ctorDecl<M>(s.name, s.templateHeads, s.requiresClause, s.flags, defaulted);
            }
            node = specialMemberBody<M>(std::move(node), !destructor, defaulted, column, s);
            push(cvar(std::move(node)));
            return;
        }
    }

    if (type.isNull()) {
        if (bindingAhead()) error("a structured binding cannot be a class member");
        type = typeId<D.gpuExpressions>(false, true, false);
    }
    if (type.isFunc("Yields", 2)) {
        cvar value = yieldsAlias(s, type.asFunction());
        term<M>(s.indent);
        stampItem(value.asFunction().args[0], line);
        push(std::move(value));
        return;
    }
    // Blanks only: a line end after the type never joins the next line to this member.
    skipBlanks_();
    specifiersAfterType(s.flags);
    placeholderType(type, D.gpuExpressions);
    const cvar base = declarationBase(type);
    const FlagSet flagCopy = s.flags;
    const bool befriended = hasFlag(flagCopy, "friend");

    cstr name;
    cvar templateArgs = cvar::none(), attributes = cvar::none(), qualifier;
    cvar conversionQualifier;
    bool conversion = false;
    const auto conversionType = [&](cvar&& qualifierOf) {
        conversion = true;
        conversionQualifier = std::move(qualifierOf);
        cvar written = std::move(type);
        type = typeId<false>(false, true, false);
        if (written.isFunc("Type", 3) && type.isFunc("Type", 3) && written[1].isInteger() &&
            type[1].isInteger())
            type.asFunction().args[1] = cvar(int64_t(written[1]) | int64_t(type[1]));
        nextIs('(', true);
    };
    const cvar& first = type.isFunc("Type", 3) ? type[0] : type;
    if (groupedDeclarator(definiteType(type)) || memberPointerEnd(pos_) != 0 || peek() == '*' ||
        peek() == '&') {
        const bool arguments = !s.templateHeads.isNull() || befriended || explicitInstantiation;
        type = declarator(std::move(type), name, false, true, arguments ? &templateArgs : nullptr,
                          &attributes, &qualifier);
    } else if (peek() == '(' && type.isSymbol()) {
        name = cstr(type.deref().sym_->name);
        type = cvar();
    } else if (const cstr owner = befriended && peek() == '(' ? specialClassName(type) : cstr();
               !owner.empty()) {
        const cvar& scope = type.deref().f_->args[1];
        name = owner + "::" + cstr(scope.deref().sym_->name);
        type = cvar();
    } else if (first.isSymbol() && first.isSym("operator")) {
        conversionType(cvar());
    } else if (first.isSymbol() && cstr(first.deref().sym_->name).ends_with("::operator")) {
        const cstr& text = first.deref().sym_->name;
        conversionType(cvar(cvar::csym(text.substr(0, text.size() - 10))));
    } else if (type.isFunc("Scope", 2) && type[1].isSym("operator")) {
        conversionType(cvar(type[0]));
    } else if (peek() == ':' && at(pos_ + 1) != ':') {
        // An unnamed bit-field.
    } else {
        token(wordToken, 0);
        name = this->name<true>(false);
    }
    if (!attributes.isNone()) attributeFlags(s.flags, std::move(attributes.asVector()));
    skipBlanks_();
    if (peek() == '<' && !conversion) {
        cvar fullName = variableName(name, !s.templateHeads.isNull() || explicitInstantiation);
        if (!fullName.isNull()) {
            cvar node = renamedDeclaration<M>(std::move(type), name, std::move(fullName), s);
            push(declarationGroup<M>(std::move(node), base, s.templateHeads, s.requiresClause, flagCopy,
                                     s.indent));
            clearPrefix();
            return;
        }
    }
    nameAttributes(s.flags);

    if (type.isFunc("FunctionType", 3)) {
        const bool gpu = D.memberFunctions == Gpu || hasFlag(s.flags, "gpu") || hasFlag(s.flags, "hybrid");
        const cvar headCopy = s.templateHeads, requiresCopy = s.requiresClause;
        cvar::cfunc node =
            functionDeclarator<M>(std::move(type), std::move(name), s.templateHeads, s.requiresClause,
                                  s.flags, std::move(templateArgs), std::move(qualifier));
        node = functionBody<M>(std::move(node), s.indent, s.baseColumn, gpu);
        cvar value(std::move(node));
        skipBlanks_();
        if (peek() == ',')
            value = declarationGroup<M>(std::move(value), base, headCopy, requiresCopy, flagCopy, s.indent);
        push(std::move(value));
        return;
    }
    if (!templateArgs.isNone() || !qualifier.isNull()) {
        cvar node = renamedDeclaration<M>(std::move(type), name,
                                          scopedName(std::move(qualifier), name, std::move(templateArgs)), s);
        push(declarationGroup<M>(std::move(node), base, s.templateHeads, s.requiresClause, flagCopy,
                                 s.indent));
        clearPrefix();
        return;
    }

    const unsigned char next = peek();
    if (atEnd() || next == ',' || next == ';' || next == '=' || next == '[' || next == '{' || next == '\n' ||
        (next == ':' && at(pos_ + 1) != ':') ||
        (next == '(' && !name.empty() && functionDeclaratorType(type))) {
        push(variableGroup<M>(std::move(type), std::move(name), base, s.templateHeads, s.requiresClause,
                              s.flags, s.indent, &flagCopy));
        clearPrefix();
        return;
    }
    if (next != '(' && next != '<') {
        if (s.indent == 0) error("invalid definition");
        // An indented body writes an initializer without `=`: `Type name value`.
        if (name.empty()) error("operator keyword not allowed here");
        checkModifiers<D.variableContext>(s.templateHeads, s.requiresClause, s.flags);
        const bool map = isMap(false);
        cvar value = expr<false>(false, false, false, false, false, false, false);
        FlagSet flags = std::move(s.flags);
        if (!s.requiresClause.isNull()) flags.insert(cvar(cvar::cfunc("TemplateRequires", s.requiresClause)));
        // The pending template head is the initializer's own; nothing stays pending.
        push(cvar(variableNode(map ? "VarSet" : "VarInit", name, std::move(type), s.templateHeads,
                               std::move(flags), std::move(value))));
        clearPrefix();
        term<M>(s.indent);
        return;
    }

    // A member function named by the declarator.
    cvar::vector_t arguments;
    const cvar headCopy = s.templateHeads, requiresCopy = s.requiresClause;
    // Whether the parameter list is open: a `::` after it starts a parameter, not more of the name.
    bool listOpen = true;
    if (peek() == '<') {
        arguments = templateArguments();
        const uint64_t after = pos_, afterLine = line_;
        const size_t afterTokens = tokens_.size();
        skip();
        if (peek() == '=' && at(pos_ + 1) != '=') {
            step();
            checkModifiers<CompileTimeFunction>(s.templateHeads, s.requiresClause, s.flags);
            cvar value = expr<false>(false, false, false, false, false, false, false);
            cvar node(ctFunc(type, name, s.templateHeads, s.requiresClause, s.flags, arguments, value));
            stampItem(node, line_);
            s.block.push(std::move(node));
            clearPrefix();
            skipBlanks_();
            term<M>(0);
            return;
        }
        seek(after);
        line_ = afterLine;
        tokens_.resize(afterTokens);
        skipBlanks_();
        if ((befriended || explicitInstantiation) && s.templateHeads.isNull() &&
            !isQualifier(peek(), at(pos_ + 1)))
            s.templateHeads = cvar(cvar::vector_t());
        listOpen = accept('(');
    } else {
        expect('(');
    }
    const bool gpu = D.memberFunctions == Gpu || hasFlag(s.flags, "gpu") || hasFlag(s.flags, "hybrid") ||
                     hasFlag(s.flags, "kernel");
    checkModifiers<D.functionContext>(s.templateHeads, s.requiresClause, s.flags);

    cvar::cfunc node("");
    bool special = false, constructor = false;
    if constexpr (!friendSteps) {
        // Every member function is the record's own: a qualified name, a conversion's included, names
        // another class's member.
        if (name.find("::") != cstr::npos) error("invalid name: " + name);
        if (!conversionQualifier.isNull())
            error("invalid name: " + qualifierText(conversionQualifier) + "::operator");
        nameToken();
        cvar owner;
        if constexpr (D.memberFunctions == Gpu) {
            s.flags.insert(cvar(cvar::csym("gpu")));
            node =
                funcDecl<M, true>(type, name, s.templateHeads, s.requiresClause, s.flags, arguments, owner);
        } else if (hasFlag(s.flags, "gpu")) {
            node = funcDecl<GpuFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                               arguments, owner);
        } else {
            node = funcDecl<HostFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                arguments, owner);
        }
    } else if (nameToken(); !befriended) {
        if (name.find("::") != cstr::npos) error("invalid name: " + name);
        node = funcDecl<M, true>(type, name, s.templateHeads, s.requiresClause, s.flags, arguments,
                                 conversionQualifier);
    } else if (!conversionQualifier.isNull()) {
        node = funcDecl<M, true>(type, name, s.templateHeads, s.requiresClause, s.flags, arguments,
                                 conversionQualifier);
    } else if (!listOpen && isQualifier(peek(), at(pos_ + 1)) && headCopy.isNull()) {
        // `friend T A<int>::f(`: the rest of the name through another class, part by part.
        cvar scope = arguments.empty()
                         ? cvar(cvar::csym(name))
                         : cvar(cvar::cfunc("Templated", cvar::csym(name), cvar(std::move(arguments))));
        arguments = cvar::vector_t();
        s.templateHeads = cvar();
        for (;;) {
            token(operatorToken, 2);
            skipBlanks_();
            if (functionKeyword("template")) skipBlanks_();
            token(wordToken, 0);
            name = this->name<false>(false);
            skipBlanks_();
            if (peek() == '<') {
                cvar::vector_t partArguments = templateArguments();
                skipBlanks_();
                if (!isQualifier(peek(), at(pos_ + 1))) {
                    arguments = std::move(partArguments);
                    break;
                }
                scope = cvar(cvar::cfunc(
                    "Scope", std::move(scope),
                    cvar(cvar::cfunc("Templated", cvar::csym(name), cvar(std::move(partArguments))))));
                continue;
            }
            if (!isQualifier(peek(), at(pos_ + 1))) break;
            scope = cvar(cvar::cfunc("Scope", std::move(scope), cvar(cvar::csym(name))));
        }
        expect('(');
        node = gpu ? funcDecl<GpuFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                 arguments, scope)
                   : funcDecl<HostFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                  arguments, scope);
    } else if (const size_t last = name.rfind("::"); last == cstr::npos) {
        node = funcDecl<M, true>(type, name, s.templateHeads, s.requiresClause, s.flags, arguments, cvar());
    } else {
        const cstr member = name.substr(last + 2);
        const size_t before = last == 0 ? cstr::npos : name.rfind("::", last - 1);
        const size_t ownerStart = before == cstr::npos ? 0 : before + 2;
        const cstr owner = name.substr(ownerStart, last - ownerStart);
        cvar scope(cvar::csym(last == 0 ? cstr("::") : name.substr(0, last)));
        if (member == owner) {
            special = constructor = true;
            node = ctorDecl<M>(scope, owner, s.templateHeads, s.requiresClause, s.flags);
        } else if (member == "~" + owner) {
            special = true;
            node = dtorDecl<M>(scope, owner, s.flags);
            destructorTemplate(node, s);
        } else {
            cstr memberName = member;
            node = funcDecl<M, true>(type, memberName, s.templateHeads, s.requiresClause, s.flags, arguments,
                                     scope);
        }
    }
    if (special) {
        node = specialMemberBody<M>(std::move(node), constructor, false, column, s);
        push(cvar(std::move(node)));
        return;
    }
    if (node.name == "DeductionGuide") {
        term<M>(s.indent);
        push(cvar(std::move(node)));
        return;
    }
    node = functionBody<M>(std::move(node), s.indent, s.baseColumn, gpu);
    if (befriended && headCopy.isNull()) {
        // A friend is no template of its own: the head of an explicit specialisation is dropped.
        const bool method = node.name == "MethodDef" || node.name == "MethodDefDecl";
        const size_t position = method ? 4 : 3;
        if (node.args.size() > position + 1) {
            node.args[position] = cvar();
            node.rehash();
        }
    }
    cvar value(std::move(node));
    skipBlanks_();
    if (peek() == ',')
        value = declarationGroup<M>(std::move(value), base, headCopy, requiresCopy, flagCopy, s.indent);
    push(std::move(value));
}

template void KXParser_::recordMember<KXParser_::HostStruct>(ScopeState&, cvar&&, bool);
template void KXParser_::recordMember<KXParser_::GpuStruct>(ScopeState&, cvar&&, bool);
template void KXParser_::recordMember<KXParser_::HybridStruct>(ScopeState&, cvar&&, bool);
template void KXParser_::recordMember<KXParser_::HostClass>(ScopeState&, cvar&&, bool);
template void KXParser_::recordMember<KXParser_::GpuClass>(ScopeState&, cvar&&, bool);
template void KXParser_::recordMember<KXParser_::HybridClass>(ScopeState&, cvar&&, bool);

} // namespace vx
