// The declaration path of namespace scope: an item that starts with a type or a name becomes a
// structured binding, an alias, or variables; functions go on to the function layer.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationValues.h"

namespace vx {

namespace {

using detail::symbolValue;

} // namespace

void KXParser_::namespaceDeclaration(ScopeState& s, cvar&& leadingType) {
    const uint64_t line = line_;
    // A declaration group carries no position of its own; its declarations do.
    const auto push = [&](cvar&& node) {
        if (!node.isFunc("DeclGroup", 1)) stampItem(node, line);
        s.block.push(std::move(node));
    };
    const auto clearPrefix = [&] {
        s.flags.clear();
        s.templateHeads = cvar();
        s.requiresClause = cvar();
    };
    cvar type = std::move(leadingType);

    if (type.isNull() && bindingAhead()) {
        if (!s.templateHeads.isNull() || !s.requiresClause.isNull())
            error("a structured binding cannot be a template");
        cvar bindingType = typeId<false>(true, true, false);
        cvar node(bindingDef<false>(std::move(bindingType), s.flags));
        s.flags.clear();
        push(std::move(node));
        term<NamespaceScope>(s.indent);
        return;
    }
    if (type.isNull()) type = typeId<false>(true, true, false);

    if (type.isFunc("Yields", 2)) {
        cvar value = yieldsAlias(s, type.asFunction());
        term<NamespaceScope>(s.indent);
        stampItem(value.asFunction().args[0], line);
        push(std::move(value));
        return;
    }

    skipBlanks_();
    specifiersAfterType(s.flags);
    placeholderType(type);
    const cvar base = declarationBase(type);
    const FlagSet flagCopy = s.flags;

    // `T (name)`: a variable of type T, or the call-like declaration of a function named T.
    bool heldVariable = false, groupedName = false;
    cvar variableReading;
    if (!definiteType(type) && !s.flags.count(symbolValue("gpu")) && !s.flags.count(symbolValue("hybrid")) &&
        groupedDeclarator(true) && !groupedDeclarator(false)) {
        const uint64_t start = pastSpace(pos_ + 1);
        const uint64_t end = identifierEnd(start);
        checkName(text(start, end));
        checkModifiers<NamespaceVariable>(s.templateHeads, s.requiresClause, s.flags);
        uint64_t after = pastSpace(end) + 1;
        while (isBlank(at(after)))
            ++after;
        const unsigned char next = at(after);
        bool declaration = insideMarkedRange() || next == '[';
        if (!declaration && next == '=') {
            uint64_t word = after + 1;
            while (isBlank(at(word)))
                ++word;
            declaration = !wordAt_(word, "default") && !wordAt_(word, "delete");
        }
        if (!declaration) declaration = !type.isSymbol();
        if (!declaration)
            declaration =
                s.flags.count(symbolValue("constinit")) || s.flags.count(symbolValue("thread_local"));
        if (!declaration)
            for (const cvar& flag : s.flags)
                if (flag.isFunc("alignas")) declaration = true;
        heldVariable = !declaration;
        groupedName = declaration;
        if (heldVariable) {
            FlagSet flags = s.flags;
            if (!s.requiresClause.isNull())
                flags.insert(cvar(cvar::cfunc("TemplateRequires", s.requiresClause)));
            variableReading =
                cvar(variableNode("Var", text(start, end), type, s.templateHeads, std::move(flags), cvar()));
        }
    }

    cstr name;
    cvar templateArgs = cvar::none(), attributes = cvar::none(), qualifier = cvar();
    cvar declared, conversionQualifier, nameArguments = cvar::none();
    const auto function = [&] {
        FunctionItem item{std::move(declared),
                          std::move(name),
                          base,
                          flagCopy,
                          std::move(templateArgs),
                          std::move(qualifier),
                          std::move(nameArguments),
                          std::move(conversionQualifier),
                          std::move(variableReading),
                          line};
        namespaceFunction(s, item);
    };
    if (groupedName || (!heldVariable && (groupedDeclarator(definiteType(type)) ||
                                          memberPointerEnd(pos_) != 0 || peek() == '*' || peek() == '&'))) {
        const bool arguments = !s.templateHeads.isNull() || explicitInstantiation;
        declared = declarator(cvar(type), name, false, true, arguments ? &templateArgs : nullptr, &attributes,
                              &qualifier);
    } else if (peek() == '(' && type.isSymbol()) {
        // A function written without a return type; the symbol is its name.
        name = cstr(type.deref().sym_->name);
    } else if (const cstr owner =
                   peek() == '(' ? specialClassName(type = nestedSpecialMember(std::move(type))) : cstr();
               !owner.empty()) {
        // `S<T>::S(`: a constructor or destructor of a class named with template arguments.
        step();
        checkModifiers<FreeFunction>(s.templateHeads, s.requiresClause, s.flags);
        const cvar& member = type.deref().f_->args[1];
        return namespaceSpecialMember(s, cvar(type.deref().f_->args[0]), owner,
                                      member.deref().sym_->name == owner, line);
    } else if (const cvar& word = type.isFunc("Type", 3) ? type[0] : type;
               word.isSymbol() &&
               (word.isSym("operator") || cstr(word.deref().sym_->name).ends_with("::operator"))) {
        // A conversion function: the type after `operator`, and the class before it; qualifiers written
        // before `operator` stay with the conversion type.
        if (!word.isSym("operator")) {
            const cstr& text = word.deref().sym_->name;
            conversionQualifier = cvar(cvar::csym(text.substr(0, text.size() - 10)));
        }
        declared = typeId<false>(true, true, false);
        if (type.isFunc("Type", 3) && declared.isFunc("Type", 3) && type[1].isInteger() &&
            declared[1].isInteger())
            declared.asFunction().args[1] = cvar(int64_t(type[1]) | int64_t(declared[1]));
        nextIs('(', true);
    } else if (type.isFunc("Scope", 2) && type[1].isSym("operator")) {
        conversionQualifier = type[0];
        declared = typeId<false>(true, true, false);
        nextIs('(', true);
    } else {
        token(wordToken, 0);
        name = this->name<true>(false);
        declared = type;
    }
    if (!attributes.isNone()) attributeFlags(s.flags, std::move(attributes.asVector()));
    skipBlanks_();
    // A variable template's specialisation or a member of a class template: the whole name in place
    // of the declared one.
    if (peek() == '<') {
        cvar fullName = variableName(name, !s.templateHeads.isNull() || explicitInstantiation);
        if (!fullName.isNull()) {
            cvar node = renamedDeclaration<NamespaceScope>(std::move(declared), name, std::move(fullName), s);
            push(declarationGroup<NamespaceScope>(std::move(node), base, s.templateHeads, s.requiresClause,
                                                  flagCopy, s.indent));
            clearPrefix();
            return;
        }
    }
    if (peek() == '<') {
        // `type name<arguments> = value`: a compile-time function node. Before "(" the arguments go
        // to the function path; anything else is left for it to refuse, nothing dropped.
        const uint64_t open = pos_, openLine = line_;
        cvar::vector_t arguments = templateArguments();
        const uint64_t afterArguments = pos_, argumentsLine = line_;
        skip();
        if (peek() == '=' && at(pos_ + 1) != '=') {
            step();
            checkModifiers<CompileTimeFunction>(s.templateHeads, s.requiresClause, s.flags);
            cvar value = expr<false>(false, false, false, false, false, false, false);
            cvar node(ctFunc(declared, name, s.templateHeads, s.requiresClause, s.flags, arguments, value));
            stampItem(node, line_);
            s.block.push(std::move(node));
            clearPrefix();
            term<NamespaceScope>(s.indent);
            return;
        }
        seek(afterArguments);
        line_ = argumentsLine;
        uint64_t next = pos_;
        while (isBlank(at(next)))
            ++next;
        if (at(next) == '(') {
            nameArguments = cvar(std::move(arguments));
        } else {
            seek(open);
            line_ = openLine;
        }
    }
    nameAttributes(s.flags);
    if (declared.isFunc("FunctionType", 3)) return function();

    // A qualified variable: its name becomes a Scope node.
    if (!templateArgs.isNone() || !qualifier.isNull()) {
        cvar node = renamedDeclaration<NamespaceScope>(
            std::move(declared), name, scopedName(std::move(qualifier), name, std::move(templateArgs)), s);
        cvar group = declarationGroup<NamespaceScope>(std::move(node), base, s.templateHeads,
                                                      s.requiresClause, flagCopy, s.indent);
        push(std::move(group));
        clearPrefix();
        return;
    }

    const unsigned char next = peek();
    if (atEnd() || next == ',' || next == ';' || next == '=' || next == '[' || next == '{' || next == '\n' ||
        (next == '(' && !name.empty() && functionDeclaratorType(declared))) {
        push(variableGroup<NamespaceScope>(std::move(declared), std::move(name), base, s.templateHeads,
                                           s.requiresClause, s.flags, s.indent, &flagCopy));
        clearPrefix();
        return;
    }
    // `T A<int>::f(`: a member named through a templated scope.
    if (next == ':' && at(pos_ + 1) == ':' && !nameArguments.isNone()) return function();
    if (next == ':') error("a bit-field must be a class member");
    // A list that reads only as values holds a variable's constructor arguments, after a qualified name
    // as after a plain one.
    if (next == '(' && !name.empty() && !declared.isNull() &&
        (name.find("::") == cstr::npos || !parameterListStart(pos_))) {
        const cvar readings = parenthesizedDeclarations();
        if (readings[0].isNone() && !readings[1].isNone()) {
            push(variableGroup<NamespaceScope>(std::move(declared), std::move(name), base, s.templateHeads,
                                               s.requiresClause, s.flags, s.indent, &flagCopy));
            clearPrefix();
            return;
        }
    }
    if (next == '(' || next == '<') return function();
    error("invalid definition");
}

} // namespace vx
