// Variable declarators: what follows a declarator that is no function type (a bit-field width, a
// parenthesized list, `=`, `=>` or a braced list), the specifier check of the declared entity, and
// the variable node.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationModes.h"
#include "kx/decl/DeclarationValues.h"

namespace vx {

namespace {

using detail::symbolValue;

} // namespace

// Arguments are positional: name, type, then flags, template heads and initializer where present.
// `int x = 1` gives VarSet(x, int, 1). Flags are pushed even when empty if heads follow, so that
// the heads stay fourth. A "Var" node drops the initializer.
cvar::cfunc KXParser_::variableNode(const cstr& head, const cstr& name, cvar type, const cvar& templateHeads,
                                    FlagSet flags, cvar initializer) {
    cvar::cfunc node(head, cvar::csym(name), std::move(type));
    if (!flags.empty() || !templateHeads.isNull()) node.push(cvar(std::move(flags)));
    if (!templateHeads.isNull()) node.push(cvar(templateHeads));
    if (head != "Var") node.push(std::move(initializer));
    // The pushes changed the arguments after construction, so the hash has to be computed again.
    node.rehash();
    return node;
}

// The tests run in a fixed order: bit-field, missing name, function reading, and only then a
// variable with its initializer.
template <KXParser_::Mode M>
cvar KXParser_::variableDecl(cvar type, cstr name, const cvar& templateHeads, const cvar& requiresClause,
                             FlagSet flags) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    // A single colon starts a bit-field width, a double one does not. This comes before the name
    // check because a bit-field may be unnamed, as in `int : 3`.
    if (peek() == ':' && at(pos_ + 1) != ':') {
        if constexpr (!D.record)
            error("a bit-field must be a class member");
        else
            return bitField<M>(std::move(type), std::move(name), templateHeads, std::move(flags));
    }
    if (name.empty()) error("expected variable name");
    if constexpr (D.qualifiedNeedsFriend)
        if (name.find("::") != cstr::npos && !flags.count(symbolValue("friend")))
            error("invalid name: " + name);
    // readings[0] is the list read as parameters, readings[1] as arguments. When the first is
    // none, control falls through and the list is read below as constructor arguments.
    if (peek() == '(' && !functionDeclaratorType(type)) {
        const cvar readings = parenthesizedDeclarations();
        if (!readings[0].isNone())
            return functionReading<M>(std::move(type), std::move(name), templateHeads, requiresClause,
                                      std::move(flags), readings);
    }
    uint64_t operatorLength = 1;
    if (peek() == '=' && at(pos_ + 1) == '>') {
        // The check comes before the inserts, so it sees only the flags that were written and not
        // the implied constexpr and static.
        checkModifiers<ArrowConstant>(templateHeads, requiresClause, flags);
        flags.insert(symbolValue("constexpr"));
        flags.insert(symbolValue("static"));
        if constexpr (D.arrowConstant) flags.insert(symbolValue("constant"));
        operatorLength = 2;
    } else {
        checkModifiers<D.variableContext>(templateHeads, requiresClause, flags);
        if constexpr (D.constexprConstant)
            if (flags.count(symbolValue("constexpr"))) flags.insert(symbolValue("constant"));
    }
    // The requires clause is kept as one entry among the flags, since the variable node has no
    // position for it.
    if (!requiresClause.isNull()) flags.insert(cvar(cvar::cfunc("TemplateRequires", requiresClause)));
    if (peek() == '[') type = arraySuffixedType(type);

    const char* head = "Var";
    cvar initializer;
    if (peek() == '{') {
        // A map literal directly after the name counts as an assigned value and gives VarSet, just
        // as with `=`; other braces give VarInit.
        head = isMap(false) ? "VarSet" : "VarInit";
        initializer = expr<D.gpuExpressions>(false, false, false, false, false, false, false);
    } else if (peek() == '=') {
        token(operatorToken, operatorLength);
        head = "VarSet";
        initializer = expr<D.gpuExpressions>(false, false, false, false, false, false, false);
    } else if (accept('(')) {
        head = "VarArgs";
        initializer = cvar(funcArgs());
    }
    return cvar(
        variableNode(head, name, std::move(type), templateHeads, std::move(flags), std::move(initializer)));
}

// Reads the width and an optional initializer, given either with `=` or in braces. Flags are
// stored even when empty and the fourth argument is null, so the width is always fifth and an
// initializer sixth.
template <KXParser_::Mode M>
cvar KXParser_::bitField(cvar type, cstr name, const cvar& templateHeads, FlagSet flags) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    checkModifiers<MemberVariable>(templateHeads, cvar(), flags);
    if (!templateHeads.isNull()) error("bit-fields cannot be templates");
    if (name.find("::") != cstr::npos) error("invalid bit-field name");
    ++pos_;
    cvar width = expr<D.gpuExpressions>(false, false, false, false, true, false, false);
    cvar initializer = cvar::none();
    // The width expression also takes in a following `=`: `int f : 3 = 1` arrives as Set(3, 1) and
    // is split into width 3 and initializer 1.
    if (width.isFunc("Set", 2)) {
        cvar::cfunc& set = width.asFunction();
        initializer = std::move(set.args[1]);
        // The left side lives inside `width`, so it is moved to a temporary first; assigning it
        // directly would overwrite the node that still owns it.
        cvar w = std::move(set.args[0]);
        width = std::move(w);
    }
    skipBlanks_();
    if (initializer.isNone() && peek() == '{')
        initializer = expr<D.gpuExpressions>(false, false, false, false, false, false, false);
    cvar::cfunc node("BitFieldVar", cvar::csym(name), std::move(type), cvar(std::move(flags)), cvar(),
                     std::move(width));
    if (!initializer.isNone()) {
        node.push(std::move(initializer));
        node.rehash();
    }
    return cvar(std::move(node));
}

// Handles a list that can be read as parameters. Where the mode allows a call reading and the
// parameters are not definite, `T x(a);` stays ambiguous and both readings are returned in a
// DeclOrInit node.
template <KXParser_::Mode M>
cvar KXParser_::functionReading(cvar type, cstr name, const cvar& templateHeads, const cvar& requiresClause,
                                FlagSet flags, const cvar& readings) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    cvar alternative;
    // Built before the function is parsed, from the flags as they were passed in; copies are used
    // because the function reading still needs the name and type.
    if constexpr (D.callReading)
        if (!readings[1].isNone() && !definiteParameters(readings[0]))
            alternative = cvar(variableNode("VarArgs", name, type, templateHeads, flags, readings[1]));
    const FlagSet before = flags;
    checkModifiers<D.functionContext>(templateHeads, requiresClause, flags);
    ++pos_;
    cvar heads = templateHeads, clause = requiresClause;
    cvar::vector_t noArguments;
    cvar node(funcDecl<M, D.record>(type, name, heads, clause, flags, noArguments, cvar()));
    cvar::cfunc& function = node.asFunction();
    function.name += "Decl";
    function.rehash();
    // A third argument that differs from the incoming flags means the declaration holds something
    // a variable could not, so the variable reading is dropped.
    if (function.args.size() > 2 && !(function.args[2].isSet() && function.args[2].asSet() == before))
        alternative = cvar();
    if (alternative.isNull()) return node;
    return cvar(cvar::cfunc("DeclOrInit", std::move(node), std::move(alternative)));
}

#define VX_DECLARATION_MODE(M)                                                                               \
    template cvar KXParser_::variableDecl<KXParser_::M>(cvar, cstr, const cvar&, const cvar&, FlagSet);      \
    template cvar KXParser_::bitField<KXParser_::M>(cvar, cstr, const cvar&, FlagSet);                       \
    template cvar KXParser_::functionReading<KXParser_::M>(cvar, cstr, const cvar&, const cvar&, FlagSet,    \
                                                           const cvar&);
// Instantiates the three templates for each mode, since their bodies are visible only here.
VX_KX_EVERY_MODE(VX_DECLARATION_MODE)
#undef VX_DECLARATION_MODE

} // namespace vx
