// The statement scopes' steps of the declaration path (function bodies, nested blocks and switch bodies,
// host and gpu): what follows the declared name of an item with a leading type, a local function, local
// variables, a compile-time function or a variable with call arguments after template arguments, a
// variable that ends at `:`, and the initializer of an indented body written without `=`.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationModes.h"

namespace vx {

template <KXParser_::Mode M> void KXParser_::statementTail(ScopeState& s, DeclarationItem& d) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    nameAttributes(s.flags);
    if (d.declared.isFunc("FunctionType", 3)) return functionItem<M>(s, d);
    if (!d.qualifier.isNull()) return qualifiedItem<M>(s, d);

    skipBlanks_();
    const unsigned char next = peek();
    if (next == '(' && !d.name.empty()) {
        cvar node =
            declarationNode<M>(std::move(d.declared), d.name, s.templateHeads, s.requiresClause, s.flags);
        const uint64_t brace = pastSpace(pos_);
        if (!node.isFunc("FuncDecl") || brace >= size_ || at(brace) != '{')
            return groupItem<M>(s, d, std::move(node));
        // The parameter list is followed by a body: a local function definition. A local function of gpu
        // code is gpu code; in host code its specifiers decide.
        cvar::cfunc& function = node.asFunction();
        function.name = "Func";
        const bool gpu = D.gpuExpressions || gpuDeclaration(s.flags, true);
        pushDeclaration(s, cvar(functionBody<M>(std::move(function), s.indent, s.baseColumn, gpu)), d.line);
        return clearPendingPrefix(s);
    }
    if (variableEnds<M>(d, next)) return variableItem<M>(s, d);
    if (next == '<') return statementCall<M>(s, d);
    if (next == ':') {
        if constexpr (!D.colonVariable) error("a bit-field must be a class member");
        // The `:` stays for the caller; the statement ends here.
        cvar::cfunc node =
            variableNode("Var", d.name, std::move(d.declared), s.templateHeads, std::move(s.flags), cvar());
        stampItem(node.args[0], d.line);
        s.block.push(cvar(std::move(node)));
        return clearPendingPrefix(s);
    }
    indentedInitializer<M>(s, d);
}

template <KXParser_::Mode M> void KXParser_::statementCall(ScopeState& s, DeclarationItem& d) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    cvar::vector_t arguments = templateArguments();
    skip();
    if (compileTimeFunction<M>(s, d, arguments)) {
        skip();
        return term<M>(0);
    }
    accept('(');
    if (d.name.empty()) error("operator keyword not allowed here");
    if (!arguments.empty()) error("specialization parameters not allowed here");
    checkModifiers<KeywordConstruct>(s.templateHeads, s.requiresClause, s.flags);
    cvar::vector_t callArguments = funcArgs();
    if (peek() == '{' && isMap(false))
        callArguments.push_back(expr<D.gpuValues>(false, false, false, false, false, false, false));
    cvar::cfunc node("VarArgs", cvar::csym(d.name), std::move(d.declared), cvar(std::move(callArguments)));
    stampItem(node.args[0], d.line);
    s.block.push(cvar(std::move(node)));
    term<M>(s.indent);
}

#define VX_STATEMENT_DECLARATION_MODE(M)                                                                     \
    template void KXParser_::statementTail<KXParser_::M>(ScopeState&, DeclarationItem&);
VX_KX_STATEMENT_MODES(VX_STATEMENT_DECLARATION_MODE)
#undef VX_STATEMENT_DECLARATION_MODE

} // namespace vx
