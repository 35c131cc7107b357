// The declaration path of the statement scopes (function bodies, nested blocks and switch bodies, host
// and gpu): a local declaration that the local declarator reads, or the declaration that follows a
// leading type (an alias, local variables, local functions, compile-time functions, and the
// initializers of indented bodies written without `=`). The kinds differ by their row: the expression
// instance of their definitions, the checking context of their local variables, and whether `T name :`
// ends a variable.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationModes.h"
#include "kx/decl/DeclarationValues.h"

namespace vx {

namespace {

using detail::symbolValue;

} // namespace

template <KXParser_::Mode M> void KXParser_::statementDeclaration(ScopeState& s, cvar&& leadingType) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    const auto definitionValue = [&] {
        return expr<D.gpuExpressions>(false, false, false, false, false, false, false);
    };
    const uint64_t line = line_;
    const auto clearPrefix = [&] {
        s.flags.clear();
        s.templateHeads = cvar();
        s.requiresClause = cvar();
    };
    // A declaration group carries no position of its own; its declarations do.
    const auto push = [&](cvar&& node) {
        if (!node.isFunc("DeclGroup", 1)) stampItem(node, line);
        s.block.push(std::move(node));
    };
    // A local function of gpu code is gpu code; in host code its specifiers decide.
    const auto gpuFunction = [&] {
        return D.gpuExpressions || s.flags.count(symbolValue("gpu")) ||
               s.flags.count(symbolValue("hybrid")) || s.flags.count(symbolValue("kernel"));
    };
    const auto alias = [&](cvar::cfunc& yields) {
        cvar value = yieldsAlias(s, yields);
        term<M>(s.indent);
        stampItem(value.asFunction().args[0], line);
        push(std::move(value));
    };

    cvar type = std::move(leadingType);
    // Without a leading type the item is a declaration only when the local declarator reads one;
    // otherwise nothing is consumed and the loop reads the expression statement.
    if (type.isNull()) {
        cvar local;
        if (localDeclarator<M>(local, s.templateHeads, s.requiresClause, s.flags, s.indent))
            s.block.push(std::move(local));
        return;
    }

    if (type.isFunc("Yields", 2)) return alias(type.asFunction());
    skip();
    specifiersAfterType(s.flags);
    placeholderType(type, D.gpuExpressions);
    const cvar base = declarationBase(type);

    cstr name;
    cvar templateArgs = cvar::none(), attributes = cvar::none(), qualifier = cvar();
    cvar declared;
    if (groupedDeclarator(definiteType(type)) || memberPointerEnd(pos_) != 0 || peek() == '*' ||
        peek() == '&') {
        const bool arguments = !s.templateHeads.isNull() || explicitInstantiation;
        declared = declarator(cvar(type), name, false, true, arguments ? &templateArgs : nullptr, &attributes,
                              &qualifier);
    } else if (const cvar& word = type.isFunc("Type", 3) ? type[0] : type;
               word.isSymbol() &&
               (word.isSym("operator") || cstr(word.deref().sym_->name).ends_with("::operator"))) {
        // A conversion function: the type after `operator`, the class before it as the qualifier.
        if (!word.isSym("operator")) {
            const cstr& text = word.deref().sym_->name;
            qualifier = cvar(cvar::csym(text.substr(0, text.size() - 10)));
        }
        declared = typeId<false>(false, true, false);
        if (type.isFunc("Type", 3) && declared.isFunc("Type", 3) && type[1].isInteger() &&
            (int64_t(type[1]) & 16) != 0)
            declared.asFunction().args[1] = cvar(int64_t(declared[1]) | 1);
        if (!type.isFunc("Type", 3)) nextIs('(', true);
    } else if (type.isFunc("Scope", 2) && type[1].isSym("operator")) {
        qualifier = type[0];
        declared = typeId<false>(false, true, false);
        nextIs('(', true);
    } else {
        token(wordToken, 0);
        name = this->name<true>(false);
        declared = type;
    }
    if (!attributes.isNone()) attributeFlags(s.flags, std::move(attributes.asVector()));
    const FlagSet flagCopy = s.flags;
    skipBlanks_();

    const auto group = [&](cvar&& node) {
        push(declarationGroup<M>(std::move(node), base, s.templateHeads, s.requiresClause, flagCopy,
                                 s.indent));
        clearPrefix();
    };
    if (peek() == '<') {
        cvar fullName = variableName(name, !s.templateHeads.isNull() || explicitInstantiation);
        if (!fullName.isNull())
            return group(renamedDeclaration<M>(std::move(declared), name, std::move(fullName), s));
    }
    nameAttributes(s.flags);

    if (declared.isFunc("FunctionType", 3)) {
        cvar::cfunc function = functionDeclarator<M>(std::move(declared), name, s.templateHeads,
                                                     s.requiresClause, s.flags, templateArgs, cvar());
        cvar node(functionBody<M>(std::move(function), s.indent, s.baseColumn, gpuFunction()));
        skipBlanks_();
        if (peek() == ',') return group(std::move(node));
        push(std::move(node));
        clearPrefix();
        return;
    }

    if (!qualifier.isNull()) {
        return group(renamedDeclaration<M>(
            std::move(declared), name, scopedName(std::move(qualifier), name, std::move(templateArgs)), s));
    }

    skipBlanks_();
    const unsigned char next = peek();
    if (next == '(' && !name.empty()) {
        cvar node = declarationNode<M>(std::move(declared), name, s.templateHeads, s.requiresClause, s.flags);
        const uint64_t brace = pastSpace(pos_);
        if (node.isFunc("FuncDecl") && brace < size_ && at(brace) == '{') {
            // The parameter list is followed by a body: a local function definition.
            cvar::cfunc& function = node.asFunction();
            function.name = "Func";
            push(cvar(functionBody<M>(std::move(function), s.indent, s.baseColumn, gpuFunction())));
            clearPrefix();
            return;
        }
        push(declarationGroup<M>(std::move(node), base, s.templateHeads, s.requiresClause, flagCopy,
                                 s.indent));
        clearPrefix();
        return;
    }
    if (atEnd() || next == '\n' || next == ',' || next == ';' || next == '=' || next == '{' || next == '[' ||
        next == '(') {
        push(variableGroup<M>(std::move(declared), std::move(name), base, s.templateHeads, s.requiresClause,
                              s.flags, s.indent, &flagCopy));
        clearPrefix();
        return;
    }
    if (next == '<') {
        cvar::vector_t arguments = templateArguments();
        skip();
        if (peek() == '=' && at(pos_ + 1) != '=') {
            step();
            checkModifiers<CompileTimeFunction>(s.templateHeads, s.requiresClause, s.flags);
            cvar constant = definitionValue();
            cvar node(
                ctFunc(declared, name, s.templateHeads, s.requiresClause, s.flags, arguments, constant));
            push(std::move(node));
            clearPrefix();
            skip();
            term<M>(0);
            return;
        }
        accept('(');
        if (name.empty()) error("operator keyword not allowed here");
        if (!arguments.empty()) error("specialization parameters not allowed here");
        checkModifiers<KeywordConstruct>(s.templateHeads, s.requiresClause, s.flags);
        cvar::vector_t callArguments = funcArgs();
        if (peek() == '{' && isMap(false)) callArguments.push_back(definitionValue());
        cvar::cfunc node("VarArgs", cvar::csym(name), std::move(declared), cvar(std::move(callArguments)));
        stampItem(node.args[0], line);
        s.block.push(cvar(std::move(node)));
        term<M>(s.indent);
        return;
    }
    if (next == ':') {
        if constexpr (!D.colonVariable) error("a bit-field must be a class member");
        // The `:` stays for the caller; the statement ends here.
        cvar::cfunc node("Var", cvar::csym(name), std::move(declared));
        if (!s.templateHeads.isNull() || !s.flags.empty()) node.push(cvar(std::move(s.flags)));
        if (!s.templateHeads.isNull()) node.push(std::move(s.templateHeads));
        node.rehash();
        stampItem(node.args[0], line);
        s.block.push(cvar(std::move(node)));
        clearPrefix();
        return;
    }
    if (s.indent == 0) error("invalid definition");

    // An indented body: a value after the declarator without `=`.
    if (name.empty()) error("operator keyword not allowed here");
    checkModifiers<D.variableContext>(s.templateHeads, s.requiresClause, s.flags);
    const char* head = peek() == '{' && isMap(false) ? "VarSet" : "VarInit";
    cvar initial = definitionValue();
    cvar::cfunc node(head, cvar::csym(name), std::move(declared));
    if (!s.flags.empty()) node.push(cvar(std::move(s.flags)));
    s.flags = FlagSet();
    node.push(std::move(initial));
    node.rehash();
    push(cvar(std::move(node)));
    term<M>(s.indent);
}

#define VX_STATEMENT_DECLARATION_MODE(M)                                                                     \
    template void KXParser_::statementDeclaration<KXParser_::M>(ScopeState&, cvar &&);
VX_STATEMENT_DECLARATION_MODE(HostFunction)
VX_STATEMENT_DECLARATION_MODE(GpuFunction)
VX_STATEMENT_DECLARATION_MODE(HostBlock)
VX_STATEMENT_DECLARATION_MODE(HostSwitch)
VX_STATEMENT_DECLARATION_MODE(GpuBlock)
VX_STATEMENT_DECLARATION_MODE(GpuSwitch)
#undef VX_STATEMENT_DECLARATION_MODE

} // namespace vx
