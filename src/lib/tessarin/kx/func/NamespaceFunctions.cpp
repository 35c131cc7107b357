// The function steps of the namespace-scope declaration path: function declarators, functions named
// after their type, qualified member definitions and conversion functions, and the choice between a
// function and the variable that the same text declares.
#include <vx/KXParser.h>

#include "kx/KXParser_.h"
#include "kx/expr/NestedParse.h"

namespace vx {

namespace {

// The position of a function node's specifier set.
size_t flagPosition(const cvar::cfunc& node) {
    if (node.name.starts_with("MethodDef") || node.name.starts_with("ConvertDef")) return 3;
    if (node.name.starts_with("Convert")) return 1;
    return 2;
}

// The size and set tests come first, so a node without a set at that position compares as
// different.
bool sameFlags(const cvar::cfunc& node, const KXParser_::FlagSet& flags) {
    const size_t k = flagPosition(node);
    return k < node.args.size() && node.args[k].isSet() && node.args[k].asSet() == flags;
}

} // namespace

// Reads the text from `start` to the current position a second time, as an expression. The outer
// position does not move, and a null result means that the text is no expression.
cvar KXParser_::bodyInitializer(uint64_t start, uint64_t firstLine) {
    // Trailing white space and semicolons are cut, so `{1, 2};` is parsed as `{1, 2}`.
    uint64_t end = pos_;
    while (end > start && (isSpace(at(end - 1)) || at(end - 1) == ';'))
        --end;
    const cstr body = text(start, end);
    const CVector<uint32_t> lines = detail::nestedLines(body, firstLine);
    cvar tree;
    try {
        detail::CppTokenContext context(body, text_, start, 0);
        // The nested parser gets the same file id and line comment setting, so its nodes are
        // stamped like those around them. Its line numbers count within the body and are mapped
        // back afterwards.
        KXParser nested;
        nested.setFileId(fileId);
        nested.setLineComments(lineComments);
        tree = nested.parseExpr(body);
    } catch (const CParseError&) {
        // A body that is no expression leaves the function reading alone.
        return cvar();
    }
    remapLines_(tree, lines);
    return tree;
}

// Reads a declarator from its parameter list to the end of its body. The name's form picks the
// path: a conversion function, a scope with template arguments, a plain name, or a name with `::`
// in its text. Names that repeat their class leave early for namespaceSpecialMember, and the rest
// meet again in functionBody and namespaceFunctionEnd.
void KXParser_::namespaceFunction(ScopeState& s, DeclarationItem& item) {
    // The declaration builders take the heads and the constraint by reference and may empty them,
    // while a declaration group after a comma still needs both. The copies must therefore come
    // first.
    const cvar headCopy = s.templateHeads, requiresCopy = s.requiresClause;
    cvar& type = item.declared;
    cstr& name = item.name;

    // Must run before the `(` is consumed, because it tests for that character, and it has to
    // leave the position there for the expect below.
    cvar initializerReading = functionInitializerReading(s, item);

    cvar::vector_t templateArgs;
    const cvar templatedScope = templatedFunctionScope(s, item, templateArgs);
    expect('(');

    const auto specialMember = [&](cvar&& scope, const cstr& owner, bool constructor) {
        namespaceSpecialMember(s, std::move(scope), owner, constructor, item.line);
    };
    // For `A<int>::~A(` the scope is the templated `A` and the name is `~A`, so the owner is `A`
    // and a destructor is read. Template arguments after the last name rule out this reading.
    if (!templatedScope.isNull() && templateArgs.empty()) {
        const cstr owner =
            specialClassName(cvar(cvar::cfunc("Scope", templatedScope, cvar(cvar::csym(name)))));
        if (!owner.empty()) return specialMember(cvar(templatedScope), owner, name == owner);
    }

    // Decided while the flags are still in the state; the result selects the function mode and is
    // passed on to the body.
    const bool gpu = gpuDeclaration(s.flags, true);
    if (name.empty() && item.conversionQualifier.isNull()) error("operator keyword not allowed here");
    checkModifiers<FreeFunction>(s.templateHeads, s.requiresClause, s.flags);

    cvar::cfunc node("");
    if (!item.conversionQualifier.isNull()) {
        node = funcDecl<NamespaceScope, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                              templateArgs, item.conversionQualifier);
    } else if (!templatedScope.isNull()) {
        node = gpu ? funcDecl<GpuFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                 templateArgs, templatedScope)
                   : funcDecl<HostFunction, true>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                  templateArgs, templatedScope);
    } else if (const size_t last = name.rfind("::"); last == cstr::npos) {
        node = gpu ? funcDecl<GpuFunction, false>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                  templateArgs, cvar())
                   : funcDecl<HostFunction, false>(type, name, s.templateHeads, s.requiresClause, s.flags,
                                                   templateArgs, cvar());
    } else {
        // The name is split at its last `::`. In `A::f` the member is `f`, and in `A::A` or
        // `A::~A` the member matches the owner and names a constructor or destructor.
        MemberName parts = memberName(name, last);
        if (parts.member == parts.owner || parts.member == "~" + parts.owner)
            return specialMember(std::move(parts.scope), parts.owner, parts.member == parts.owner);
        node = funcDecl<NamespaceScope, true>(type, parts.member, s.templateHeads, s.requiresClause, s.flags,
                                              templateArgs, parts.scope);
    }

    // A deduction guide has no body, so it needs its terminator here and must not reach
    // functionBody.
    if (node.name == "DeductionGuide") {
        term<NamespaceScope>(s.indent);
        return pushDeclaration(s, cvar(std::move(node)), item.line);
    }
    // Marks where the body begins, since bodyInitializer may have to read the same text again once
    // functionBody has passed it.
    const uint64_t bodyStart = pos_, bodyLine = line_;
    node = functionBody<NamespaceScope>(std::move(node), s.indent, s.baseColumn, gpu);
    namespaceFunctionEnd(s, item, std::move(node), std::move(initializerReading), headCopy, requiresCopy,
                         bodyStart, bodyLine);
}

// Builds the variable reading of a text such as `T x(a);`, where `a` may be a type or a value. It
// returns null for an empty or qualified name, when one of the two readings fails, or when the
// parameters can be nothing else.
cvar KXParser_::functionInitializerReading(ScopeState& s, const DeclarationItem& item) {
    // Parentheses that read as values too: the variable with that initializer is kept beside.
    const cstr& name = item.name;
    if (name.empty() || name.find("::") != cstr::npos || item.declared.isNull() || peek() != '(')
        return cvar();
    const cvar readings = parenthesizedDeclarations();
    if (readings[0].isNone() || readings[1].isNone() || definiteParameters(readings[0])) return cvar();
    // Works on a copy of the flags, because the function reading still needs the originals without
    // the added constraint.
    FlagSet flags = s.flags;
    if (!s.requiresClause.isNull()) flags.insert(cvar(cvar::cfunc("TemplateRequires", s.requiresClause)));
    return cvar(
        variableNode("VarArgs", name, item.declared, s.templateHeads, std::move(flags), cvar(readings[1])));
}

// Returns null when the template arguments belong to the function itself, leaving them in
// `templateArgs`. When `::` follows them, it returns the scope, and `name` becomes the last name
// of the chain.
cvar KXParser_::templatedFunctionScope(ScopeState& s, DeclarationItem& item, cvar::vector_t& templateArgs) {
    cstr& name = item.name;
    if (item.nameArguments.isNone() && peek() != '<') return cvar();
    templateArgs =
        item.nameArguments.isNone() ? templateArguments() : std::move(item.nameArguments.asVector());
    skip();
    // An empty head that is not null marks an explicit instantiation as templated, though no
    // parameter list was written. memberFunctionNode, for one, records template arguments only
    // beside a head that is not null.
    if (explicitInstantiation && s.templateHeads.isNull() && !(peek() == ':' && at(pos_ + 1) == ':'))
        s.templateHeads = cvar(cvar::vector_t());
    // `T A<int>::f(`: the arguments belong to a scope of the name.
    if (!(peek() == ':' && at(pos_ + 1) == ':')) return cvar();
    cvar first(cvar::cfunc("Templated", cvar::csym(name), cvar(std::move(templateArgs))));
    // The arguments have moved into the scope. The list starts empty again, so it ends up holding
    // just those that scopeParts finds after the last name.
    templateArgs = cvar::vector_t();
    return scopeParts(name, std::move(first), templateArgs, true);
}

// Call with the position on `::`. For `A<int>::B<2>::f(` the first turn adds the templated `B` to
// the scope, since `::` follows it; the second reads `f`, finds no `::` and stops. The result is
// the scope of `A<int>` and `B<2>`, with `name` set to `f` and no last arguments.
cvar KXParser_::scopeParts(cstr& name, cvar scope, cvar::vector_t& lastArguments, bool destructorName) {
    for (;;) {
        token(operatorToken, 2);
        skipBlanks_();
        if (functionKeyword("template")) skipBlanks_();
        token(wordToken, 0);
        // `S<T>::~S`: a destructor's name.
        const bool tilde = destructorName && accept('~');
        if (tilde) skipBlanks_();
        name = this->name<false>(false);
        if (tilde) name = "~" + name;
        skipBlanks_();
        cvar part = cvar(cvar::csym(name));
        if (peek() == '<') {
            cvar::vector_t arguments = templateArguments();
            skipBlanks_();
            // Arguments without a following `::` belong to the last name, so they go to the caller
            // and not into the scope.
            if (!(peek() == ':' && at(pos_ + 1) == ':')) {
                lastArguments = std::move(arguments);
                break;
            }
            part = cvar(cvar::cfunc("Templated", cvar::csym(name), cvar(std::move(arguments))));
        } else if (!(peek() == ':' && at(pos_ + 1) == ':')) {
            break;
        }
        scope = cvar(cvar::cfunc("Scope", std::move(scope), std::move(part)));
    }
    return scope;
}

// Settles which readings survive and pushes the result. The flag comparisons matter because a
// specifier that belongs to the function alone makes the sets differ, and the text can then no
// longer be a variable.
void KXParser_::namespaceFunctionEnd(ScopeState& s, DeclarationItem& item, cvar::cfunc&& node,
                                     cvar&& initializerReading, const cvar& headCopy,
                                     const cvar& requiresCopy, uint64_t bodyStart, uint64_t bodyLine) {
    // With a body, the variable reading holds only when the body reads as its initializer.
    if (!item.variableReading.isNull() && (node.name == "Func" || node.name == "MethodDef") &&
        sameFlags(node, item.flagCopy)) {
        cvar initializer = bodyInitializer(bodyStart, bodyLine);
        // A body such as `{1, 2}` gives an "Initializer" and turns the reading into a "VarInit".
        // Any other expression, or the null of a failed parse, drops the variable reading.
        if (initializer.isFunc("Initializer")) {
            cvar::cfunc& reading = item.variableReading.asFunction();
            reading.name = "VarInit";
            reading.push(std::move(initializer));
            reading.rehash();
        } else {
            item.variableReading = cvar();
        }
    }

    cvar value;
    // Without a usable variable reading, a bodiless "FuncDecl" may still pair with the
    // parenthesized initializer as "DeclOrInit". With one, both readings are kept in "DeclOrExpr",
    // together with the base type.
    if (item.variableReading.isNull() || !sameFlags(node, item.flagCopy)) {
        if (node.name == "FuncDecl" && !initializerReading.isNull() && sameFlags(node, item.flagCopy))
            value = cvar(cvar::cfunc("DeclOrInit", std::move(node), std::move(initializerReading)));
        else
            value = cvar(std::move(node));
    } else {
        stampItem(item.variableReading, item.line);
        value = cvar(cvar::cfunc("DeclOrExpr", item.base, std::move(item.variableReading), std::move(node)));
    }
    // Further declarators after a comma join the function in one group.
    skipBlanks_();
    // In `int f(), x;` the rest of the list is read with the saved heads, constraint and flags,
    // since the function has taken those of the state.
    if (peek() == ',')
        value = declarationGroup<NamespaceScope>(std::move(value), item.base, headCopy, requiresCopy,
                                                 item.flagCopy, s.indent);
    pushDeclaration(s, std::move(value), item.line);
}

} // namespace vx
