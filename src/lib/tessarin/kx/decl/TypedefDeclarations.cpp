// Typedef declarations: a type and its declarators, one Typedef entry per name; a record defined
// as the type goes to the record parsers.
#include "kx/KXParser_.h"

namespace vx {

template <KXParser_::Mode M> cvar KXParser_::typedefDef(uint64_t terminator) {
    skipBlanks_();
    uint64_t entryLine = line_;

    FlagSet recordFlags{cvar(cvar::csym("typedef"))};
    cvar::cfunc definition{cstr()};
    if (recordTypeDefinition<M>(definition, recordFlags, terminator))
        return recordDeclarators<M>(std::move(definition), terminator, std::move(recordFlags));

    cvar type = typeId<false>(true, true, false);
    // Later names start from the base type: `typedef int *P, Q;` makes Q an int.
    const cvar base = declarationBase(type);
    cvar::vector_t entries;
    for (;;) {
        cstr name;
        cvar attributes = cvar::none();
        cvar declared = declarator(std::move(type), name, false, true, nullptr, &attributes, nullptr);
        if (name.find("::") != cstr::npos) error("invalid typedef name");
        cvar entry(cvar::cfunc("Typedef", cvar::csym(std::move(name)), std::move(declared)));
        if (!attributes.isNone())
            entry = attributeDeclaration(std::move(entry), std::move(attributes.asVector()));
        stampItem(entry, entryLine);
        entries.push_back(std::move(entry));
        skipBlanks_();
        if (peek() != ',') break;
        ++pos_;
        skipBlanks_();
        entryLine = line_;
        type = base;
    }
    term<M>(terminator);
    if (entries.size() == 1) return std::move(entries[0]);
    return cvar(cvar::cfunc("DeclGroup", cvar(std::move(entries))));
}

// Namespace scope, the record bodies and the statement scopes, host, gpu and hybrid.
#define VX_TYPEDEF_MODE(M) template cvar KXParser_::typedefDef<KXParser_::M>(uint64_t);
VX_KX_EVERY_MODE(VX_TYPEDEF_MODE)
#undef VX_TYPEDEF_MODE

} // namespace vx
