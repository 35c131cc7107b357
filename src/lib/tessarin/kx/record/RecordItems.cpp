// A scope item that starts with `struct`, `class`, `union`, `enum` or `discrete`: a definition with
// the declarators after it, or a declaration whose type names a record by its key.
#include "kx/KXParser_.h"

namespace vx {

template <KXParser_::Mode M> void KXParser_::recordItem(ScopeState& s, const cstr& keyword) {
    const uint64_t line = line_;
    const uint64_t column = lineIndent(pos_);
    if (keyword == "discrete") {
        cvar node(enumDef<M, true>(s.baseColumn, s.flags, true));
        stampItem(node, line);
        s.block.push(std::move(node));
        return;
    }
    const bool enumeration = keyword == "enum", isUnion = keyword == "union";
    skipBlanks_();
    if (!enumeration) recordAttributes(s.flags);
    const uint64_t back = pos_;
    const uint32_t backLine = uint32_t(line_);

    // A name followed by a declarator makes the key part of a type; `final`, a base clause, a body
    // or the end of the declaration make a definition.
    const bool named = enumeration ? nameStartAt(pos_) && !wordAt_(pos_, "class") && !wordAt_(pos_, "struct")
                                   : nameStartAt(pos_) || (!isUnion && peek() == ':' && at(pos_ + 1) == ':');
    if (named) {
        cvar type = typeId<false>(true, true, false);
        skipBlanks_();
        bool finalDefinition = false;
        if (!enumeration && wordAt_(pos_, "final")) {
            uint64_t q = pos_ + 5;
            while (isBlank(at(q)))
                ++q;
            finalDefinition = q < size_ && (at(q) == ':' || at(q) == '{' || at(q) == '\n');
        }
        // A pointer or reference sign after the blanks is a declarator as well (`struct S *p;`); a
        // declarator shares the name's line.
        const bool declarator = nameStartAt(pos_) || peek() == '*' || peek() == '&' ||
                                groupedDeclarator(false) || hasPointerDeclarator(type);
        if (!finalDefinition && declarator && line_ == backLine) {
            cvar leading = recordQualifiedType(elaboratedType(std::move(type), keyword), s.flags);
            declarationPath<M>(s, std::move(leading));
            return;
        }
    }

    seek(back);
    line_ = backLine;
    FlagSet variables = recordVariableFlags(s.flags);
    if (enumeration)
        checkModifiers(Enumeration, s.templateHeads, s.requiresClause, s.flags);
    else if (!isUnion)
        checkModifiers(RecordDefinition, s.templateHeads, s.requiresClause, s.flags);
    cvar::cfunc record =
        enumeration ? enumDef<M, false>(s.baseColumn, s.flags, false)
        : isUnion   ? unionDef(s.baseColumn, s.indent, column, s.templateHeads, s.requiresClause, s.flags)
        : keyword == "class"
            ? structDecl<ClassKey>(s.baseColumn, s.indent, column, s.templateHeads, s.requiresClause, s.flags)
            : structDecl<StructKey>(s.baseColumn, s.indent, column, s.templateHeads, s.requiresClause,
                                    s.flags);
    s.flags.clear();
    cvar node = recordDeclarators<M>(std::move(record), s.indent, std::move(variables));
    stampItem(node, line);
    s.block.push(std::move(node));
}

// The scope kinds whose loops are built.
template void KXParser_::recordItem<KXParser_::NamespaceScope>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::HostStruct>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::GpuStruct>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::HybridStruct>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::HostClass>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::GpuClass>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::HybridClass>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::HostFunction>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::GpuFunction>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::HostBlock>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::HostSwitch>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::GpuBlock>(ScopeState&, const cstr&);
template void KXParser_::recordItem<KXParser_::GpuSwitch>(ScopeState&, const cstr&);

} // namespace vx
