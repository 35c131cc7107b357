// The namespace-scope steps of the declaration path: `T (name)` as a variable or a grouped declarator
// name, and what follows the declared name: a compile-time function, variables, or a function that goes
// on to the function layer.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationValues.h"

namespace vx {

namespace {

using detail::symbolValue;

} // namespace

void KXParser_::groupedVariable(ScopeState& s, DeclarationItem& d) {
    // `T (name)`: a variable of type T, or the call-like declaration of a function named T.
    if (definiteType(d.type) || s.flags.count(symbolValue("gpu")) || s.flags.count(symbolValue("hybrid")) ||
        !groupedDeclarator(true) || groupedDeclarator(false))
        return;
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
    if (!declaration) declaration = !d.type.isSymbol();
    if (!declaration)
        declaration = s.flags.count(symbolValue("constinit")) || s.flags.count(symbolValue("thread_local"));
    if (!declaration)
        for (const cvar& flag : s.flags)
            if (flag.isFunc("alignas")) declaration = true;
    d.heldVariable = !declaration;
    d.groupedName = declaration;
    if (d.heldVariable) {
        FlagSet flags = s.flags;
        if (!s.requiresClause.isNull()) flags.insert(cvar(cvar::cfunc("TemplateRequires", s.requiresClause)));
        d.variableReading =
            cvar(variableNode("Var", text(start, end), d.type, s.templateHeads, std::move(flags), cvar()));
    }
}

bool KXParser_::namespaceNameArguments(ScopeState& s, DeclarationItem& d) {
    // `type name<arguments> = value`: a compile-time function node. Before "(" the arguments go
    // to the function path; anything else is left for it to refuse, nothing dropped.
    const uint64_t open = pos_, openLine = line_;
    cvar::vector_t arguments = templateArguments();
    const uint64_t afterArguments = pos_, argumentsLine = line_;
    skip();
    if (compileTimeFunction<NamespaceScope>(s, d, arguments)) {
        term<NamespaceScope>(s.indent);
        return true;
    }
    seek(afterArguments);
    line_ = argumentsLine;
    uint64_t next = pos_;
    while (isBlank(at(next)))
        ++next;
    if (at(next) == '(') {
        d.nameArguments = cvar(std::move(arguments));
    } else {
        seek(open);
        line_ = openLine;
    }
    return false;
}

void KXParser_::namespaceTail(ScopeState& s, DeclarationItem& d) {
    if (peek() == '<' && namespaceNameArguments(s, d)) return;
    nameAttributes(s.flags);
    if (d.declared.isFunc("FunctionType", 3)) return functionItem<NamespaceScope>(s, d);
    if (!d.templateArgs.isNone() || !d.qualifier.isNull()) return qualifiedItem<NamespaceScope>(s, d);

    const unsigned char next = peek();
    if (variableEnds<NamespaceScope>(d, next)) return variableItem<NamespaceScope>(s, d);
    // `T A<int>::f(`: a member named through a templated scope.
    if (next == ':' && at(pos_ + 1) == ':' && !d.nameArguments.isNone()) return namespaceFunction(s, d);
    if (next == ':') error("a bit-field must be a class member");
    // A list that reads only as values holds a variable's constructor arguments, after a qualified name
    // as after a plain one.
    if (next == '(' && !d.name.empty() && !d.declared.isNull() &&
        (d.name.find("::") == cstr::npos || !parameterListStart(pos_))) {
        const cvar readings = parenthesizedDeclarations();
        if (readings[0].isNone() && !readings[1].isNone()) return variableItem<NamespaceScope>(s, d);
    }
    if (next == '(' || next == '<') return namespaceFunction(s, d);
    error("invalid definition");
}

} // namespace vx
