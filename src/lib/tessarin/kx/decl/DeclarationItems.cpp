// The items the declaration path pushes in every family: an alias, a declaration renamed to its full name
// and grouped with its later declarators, variables, a function declarator with its body, a compile-time
// function and an indented body's initializer without `=`; each reads the kind's row.
#include "kx/KXParser_.h"
#include "kx/decl/DeclarationModes.h"

namespace vx {

// Stamps the line where the item began, then hands the node to the block of the scope.
void KXParser_::pushDeclaration(ScopeState& s, cvar&& node, uint64_t line) {
    // A declaration group carries no position of its own; its declarations do.
    if (!node.isFunc("DeclGroup", 1)) stampItem(node, line);
    s.block.push(std::move(node));
}

// Drops what was read ahead of a declaration so that the next item does not inherit it. The head
// and clause return to null, the state that tests such as the one in `declarationGroup` take to
// mean no template.
void KXParser_::clearPendingPrefix(ScopeState& s) {
    s.flags.clear();
    s.templateHeads = cvar();
    s.requiresClause = cvar();
}

// `kernel` counts only if the caller asks for it; `gpu` and `hybrid` always do.
bool KXParser_::gpuDeclaration(const FlagSet& flags, bool kernel) {
    const auto has = [&](const char* word) { return flags.count(cvar(cvar::csym(word))) != 0; };
    return has("gpu") || has("hybrid") || (kernel && has("kernel"));
}

// Reclassifies the token recorded last: the low byte of its word is replaced and the higher bits
// stay. Does nothing if no tokens were recorded.
void KXParser_::markDeclaredFunction() {
    if (!tokens_.empty())
        tokens_.back().word = (tokens_.back().word & ~uint32_t(0xFF)) | declaredFunctionToken;
}

// Splits a qualified name at `last`, the offset of its final `::`. For `a::b::c`, `last` is 4 and
// the result is `c`, the owner `b` and the scope symbol `a::b`. For `::c`, `last` is 0: the owner
// is empty and the scope is `::`, and the search is skipped because `last - 1` would wrap.
KXParser_::MemberName KXParser_::memberName(const cstr& name, size_t last) {
    const size_t before = last == 0 ? cstr::npos : name.rfind("::", last - 1);
    const size_t ownerStart = before == cstr::npos ? 0 : before + 2;
    return {name.substr(last + 2), name.substr(ownerStart, last - ownerStart),
            cvar(cvar::csym(last == 0 ? cstr("::") : name.substr(0, last)))};
}

// The terminator is read before the push, so an alias that is not properly ended does not enter
// the block. Both the first argument and the node get the item's line.
template <KXParser_::Mode M> void KXParser_::aliasItem(ScopeState& s, DeclarationItem& d) {
    cvar value = yieldsAlias(s, d.type.asFunction());
    term<M>(s.indent);
    stampItem(value.asFunction().args[0], d.line);
    pushDeclaration(s, std::move(value), d.line);
}

// The group is read while the template head and requires clause are still pending, and the prefix
// is cleared only afterwards. Later declarators get `flagCopy` instead of the scope's flags.
template <KXParser_::Mode M> void KXParser_::groupItem(ScopeState& s, DeclarationItem& d, cvar&& node) {
    pushDeclaration(
        s,
        declarationGroup<M>(std::move(node), d.base, s.templateHeads, s.requiresClause, d.flagCopy, s.indent),
        d.line);
    clearPendingPrefix(s);
}

// Returns false before anything is moved out of `d`, so the caller can go on with the same item
// when there is no full name.
template <KXParser_::Mode M> bool KXParser_::renamedItem(ScopeState& s, DeclarationItem& d) {
    cvar fullName = variableName(d.name, !s.templateHeads.isNull() || explicitInstantiation);
    if (fullName.isNull()) return false;
    groupItem<M>(s, d, renamedDeclaration<M>(std::move(d.declared), d.name, std::move(fullName), s));
    return true;
}

// The name is passed without a move because two arguments of the same expression read it, and
// their order of evaluation is not fixed.
template <KXParser_::Mode M> void KXParser_::qualifiedItem(ScopeState& s, DeclarationItem& d) {
    // A qualified variable: its name becomes a Scope node.
    groupItem<M>(s, d,
                 renamedDeclaration<M>(std::move(d.declared), d.name,
                                       scopedName(std::move(d.qualifier), d.name, std::move(d.templateArgs)),
                                       s));
}

// Decides whether what follows the name, given in `next`, lets the item be read as a variable. End
// of text and a line end count, as a declaration may stop there without a semicolon.
template <KXParser_::Mode M>
bool KXParser_::variableEnds(const DeclarationItem& d, unsigned char next) const {
    constexpr detail::DeclarationMode D = detail::rows[M];
    if (atEnd() || next == ',' || next == ';' || next == '=' || next == '[' || next == '{' || next == '\n')
        return true;
    // In a record a single colon starts a bit-field width, while `::` continues a name.
    if (D.record && next == ':' && at(pos_ + 1) != ':') return true;
    // The statement scopes read a parenthesized list after a name before they come here.
    if constexpr (D.statementsAllowed) return next == '(';
    // Outside the statement scopes a parenthesis qualifies only after a named declarator whose
    // type passes `functionDeclaratorType`.
    return next == '(' && !d.name.empty() && functionDeclaratorType(d.declared);
}

// The first variable takes the scope's flags; those after a comma take `flagCopy`.
template <KXParser_::Mode M> void KXParser_::variableItem(ScopeState& s, DeclarationItem& d) {
    pushDeclaration(s,
                    variableGroup<M>(std::move(d.declared), std::move(d.name), d.base, s.templateHeads,
                                     s.requiresClause, s.flags, s.indent, &d.flagCopy),
                    d.line);
    clearPendingPrefix(s);
}

// Reads a function declarator and then its body, and joins any declarators that follow a comma
// into one group with it.
template <KXParser_::Mode M> void KXParser_::functionItem(ScopeState& s, DeclarationItem& d) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    using enum detail::DeclaratorGpu;
    // The body is read as GPU code if the mode itself says so or, except under `CodeOnly`, if the
    // flags do. A `kernel` flag alone is enough only under `GpuHybridOrKernel`.
    const bool gpu = D.gpuExpressions || (D.declaratorGpu != CodeOnly &&
                                          gpuDeclaration(s.flags, D.declaratorGpu == GpuHybridOrKernel));
    // Copied up front because `functionDeclarator` is given the scope's own head and clause. Modes
    // that keep the head hand these copies to the group below; the others pass what the scope
    // holds by then.
    const cvar headCopy = D.functionKeepsHead ? s.templateHeads : cvar();
    const cvar requiresCopy = D.functionKeepsHead ? s.requiresClause : cvar();
    cvar::cfunc node = functionDeclarator<M>(std::move(d.declared), std::move(d.name), s.templateHeads,
                                             s.requiresClause, s.flags, std::move(d.templateArgs),
                                             D.functionQualifiers ? std::move(d.qualifier) : cvar());
    node = functionBody<M>(std::move(node), s.indent, s.baseColumn, gpu);
    cvar value(std::move(node));
    skipBlanks_();
    // Further declarators after a comma join the function in one group.
    if (peek() == ',')
        value =
            declarationGroup<M>(std::move(value), d.base, D.functionKeepsHead ? headCopy : s.templateHeads,
                                D.functionKeepsHead ? requiresCopy : s.requiresClause, d.flagCopy, s.indent);
    pushDeclaration(s, std::move(value), d.line);
    // Modes without this setting leave the scope's prefix as the calls above left it.
    if constexpr (D.clearsAfterFunction) clearPendingPrefix(s);
}

// Handles a function given by `= value`. Returns false with nothing consumed if no `=` follows or
// if it is the start of `==`.
template <KXParser_::Mode M>
bool KXParser_::compileTimeFunction(ScopeState& s, DeclarationItem& d, cvar::vector_t& arguments) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    if (peek() != '=' || at(pos_ + 1) == '=') return false;
    step();
    // Runs before the value is parsed, so an unfit prefix is reported first.
    checkModifiers<CompileTimeFunction>(s.templateHeads, s.requiresClause, s.flags);
    cvar value = expr<D.gpuValues>(false, false, false, false, false, false, false);
    cvar node(ctFunc(d.declared, d.name, s.templateHeads, s.requiresClause, s.flags, arguments, value));
    stampItem(node, D.constantOnItemLine ? d.line : line_);
    s.block.push(std::move(node));
    clearPendingPrefix(s);
    return true;
}

// Reads `Type name value` and gives a `VarSet` node if the value is a map, otherwise `VarInit`. It
// is rejected at indent 0, so it applies to indented bodies only.
template <KXParser_::Mode M> void KXParser_::indentedInitializer(ScopeState& s, DeclarationItem& d) {
    constexpr detail::DeclarationMode D = detail::rows[M];
    if (s.indent == 0) error("invalid definition");
    // An indented body writes an initializer without `=`: `Type name value`.
    if (d.name.empty()) error("operator keyword not allowed here");
    checkModifiers<D.variableContext>(s.templateHeads, s.requiresClause, s.flags);
    // A record's initializer takes the pending template head and requires clause; nothing stays pending.
    const bool map = (D.record || peek() == '{') && isMap(false);
    cvar value = expr<D.gpuValues>(false, false, false, false, false, false, false);
    // A moved-from set has no guaranteed content, so the scope gets a new empty one explicitly.
    FlagSet flags = std::move(s.flags);
    s.flags = FlagSet();
    // A record's requires clause travels inside the flag set, as a `TemplateRequires` entry.
    if (D.record && !s.requiresClause.isNull())
        flags.insert(cvar(cvar::cfunc("TemplateRequires", s.requiresClause)));
    // Only records pass the pending template head to the node; the other modes pass null.
    pushDeclaration(
        s,
        cvar(variableNode(map ? "VarSet" : "VarInit", d.name, std::move(d.declared),
                          D.record ? s.templateHeads : cnull, std::move(flags), std::move(value))),
        d.line);
    // The flags are already empty at this point; in records this also drops the head and clause
    // that the node has taken.
    if constexpr (D.record) clearPendingPrefix(s);
    term<M>(s.indent);
}

// `indentedInitializer` is not in this list: it is instantiated separately below, for the
// statement modes and the struct and class modes only.
#define VX_DECLARATION_ITEM_MODE(M)                                                                          \
    template void KXParser_::aliasItem<KXParser_::M>(ScopeState&, DeclarationItem&);                         \
    template bool KXParser_::renamedItem<KXParser_::M>(ScopeState&, DeclarationItem&);                       \
    template void KXParser_::qualifiedItem<KXParser_::M>(ScopeState&, DeclarationItem&);                     \
    template bool KXParser_::variableEnds<KXParser_::M>(const DeclarationItem&, unsigned char) const;        \
    template void KXParser_::variableItem<KXParser_::M>(ScopeState&, DeclarationItem&);                      \
    template void KXParser_::functionItem<KXParser_::M>(ScopeState&, DeclarationItem&);                      \
    template bool KXParser_::compileTimeFunction<KXParser_::M>(ScopeState&, DeclarationItem&,                \
                                                               cvar::vector_t&);
VX_KX_EVERY_MODE(VX_DECLARATION_ITEM_MODE)
#undef VX_DECLARATION_ITEM_MODE

#define VX_INITIALIZER_MODE(M)                                                                               \
    template void KXParser_::indentedInitializer<KXParser_::M>(ScopeState&, DeclarationItem&);
VX_KX_STATEMENT_MODES(VX_INITIALIZER_MODE)
VX_INITIALIZER_MODE(HostStruct)
VX_INITIALIZER_MODE(GpuStruct)
VX_INITIALIZER_MODE(HybridStruct)
VX_INITIALIZER_MODE(HostClass)
VX_INITIALIZER_MODE(GpuClass)
VX_INITIALIZER_MODE(HybridClass)
#undef VX_INITIALIZER_MODE

} // namespace vx
