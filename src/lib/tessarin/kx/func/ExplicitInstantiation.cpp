// Explicit instantiations: what follows `template` when no parameter list does. A class, struct or
// union named alone is read here; any other declaration by the namespace-scope parser.
#include <string_view>

#include "kx/KXParser_.h"

namespace vx {

namespace {

// The explicit-instantiation flag, set for as long as one instantiation is read.
struct InstantiationFlag {
    uint8_t& flag;
    explicit InstantiationFlag(uint8_t& f) : flag(f) { flag = 1; }
    ~InstantiationFlag() { flag = 0; }
};

struct RecordForm {
    std::string_view keyword;
    const char* head;
};
constexpr RecordForm recordForms[] = {
    {"class", "ClassDecl"},
    {"struct", "StructDecl"},
    {"union", "UnionDecl"},
};

// The position of the template-parameter argument in a function declaration's node, or 0 for none.
size_t templateSlot(const cvar& declaration) {
    if (declaration.isFunc("FuncDecl", 6)) return 3;
    if (declaration.isFunc("MethodDefDecl", 7)) return 4;
    return 0;
}

} // namespace

cvar::cfunc KXParser_::instantiationDef(uint64_t baseColumn, uint64_t indent, FlagSet& flags) {
    InstantiationFlag instantiating(explicitInstantiation);
    const uint64_t start = pos_, startLine = line_;
    const uint64_t end = identifierEnd(pos_);
    const std::string_view word(text_ + pos_, end - pos_);
    for (const RecordForm& form : recordForms) {
        if (word != form.keyword) continue;
        tokenTo(keywordToken, end);
        skipBlanks_();
        cvar type = typeId<false>(false, true, false);
        skipBlanks_();
        if (nameStartAt(pos_)) {
            // Something of the class type is declared (a function returning it): the general form.
            seek(start);
            line_ = startLine;
            break;
        }
        term<NamespaceScope>(indent);
        return cvar::cfunc("Instantiate", cvar(cvar::cfunc(form.head, std::move(type))),
                           cvar(FlagSet(flags)));
    }

    cvar::cfunc read = scope<NamespaceScope, true>(baseColumn, 0, cstr(), cvar(), cvar(), FlagSet());
    // An empty statement declares nothing.
    if (read.args.size() != 1 || read.args[0].isFunc("Pass", 0))
        error("expected an explicit instantiation declaration");
    cvar declaration = std::move(read.args[0]);
    if (declaration.isFunc("DeclOrInit", 2)) {
        cvar first = std::move(declaration.asFunction().args[0]);
        declaration = std::move(first);
    }
    // An instantiated function carries no template parameters.
    if (const size_t slot = templateSlot(declaration)) declaration.asFunction().args[slot] = cvar();
    return cvar::cfunc("Instantiate", std::move(declaration), cvar(FlagSet(flags)));
}

} // namespace vx
